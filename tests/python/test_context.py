import inspect
import io
import logging
import warnings

import pytest

from norvane.analysis.context import analysis_context as ctx


class TtyStream(io.StringIO):
    def isatty(self):
        return True


class NoTtyStream(io.StringIO):
    def isatty(self):
        return False


@pytest.fixture(autouse=True)
def closed_context():
    assert not ctx._scopes
    yield
    assert not ctx._scopes


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {"progress_count": 4, "name": "bond_factor_analysis"}),
        ((7, "campisi"), {"analysis_id": None}),
        ((7, "campisi"), {"analysis_id": "a-1"}),
        ((7, "campisi"), {}),
    ],
)
def test_do_opens_a_run_for_its_body(args, kwargs):
    assert not ctx
    with ctx.do(*args, **kwargs):
        assert ctx
    assert not ctx


def test_wrapped_entry_alone_is_not_a_run():
    seen = []
    ctx.analysis_func(7, "campisi")(lambda: seen.append(bool(ctx)))()
    assert seen == [False]


def test_exceptions_pass_through_do_and_entry():
    entry = ctx.analysis_func(7, "m")(lambda: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        entry()
    with pytest.raises(KeyError):
        with ctx.do(4, "run"):
            ctx.set_data("k", 1)
            raise KeyError("x")
    assert not ctx and ctx.get_data("k") is None
    cm = ctx.do(4, "run")
    cm.__enter__()
    assert not cm.__exit__(ValueError, ValueError("v"), None)
    assert not ctx


def test_entry_keeps_signature_and_result():
    def entry(a, b=2, *, c):
        """Doc."""
        return (a, b, c)

    wrapped = ctx.analysis_func(7, "m")(entry)
    assert wrapped(1, c=3) == (1, 2, 3)
    assert wrapped.__name__ == "entry" and wrapped.__doc__ == "Doc."
    assert inspect.signature(wrapped) == inspect.signature(entry)
    # entries implemented in an extension module are builtins
    assert ctx.analysis_func(7, "m")(len)([1, 2]) == 2


def test_data_outside_every_scope_is_not_kept():
    ctx.set_data("fundview", "stale")
    assert ctx.get_data("fundview") is None


def test_entry_data_visible_in_nested_calls_and_runs_then_dropped():
    seen = []

    @ctx.analysis_func(7, "m")
    def inner():
        seen.append(("inner", ctx.get_data("fundview")))

    @ctx.analysis_func(7, "m")
    def outer(value):
        seen.append(("before", ctx.get_data("fundview")))
        ctx.set_data("fundview", value)
        inner()
        with ctx.do(7, "m"):
            seen.append(("run", ctx.get_data("fundview")))
            ctx.set_data("gainsplit", value)
        seen.append(("after run", ctx.get_data("gainsplit")))

    outer("first")
    assert ctx.get_data("fundview") is None
    outer("second")
    assert seen == [
        ("before", None), ("inner", "first"), ("run", "first"), ("after run", "first"),
        ("before", None), ("inner", "second"), ("run", "second"), ("after run", "second"),
    ]


def test_run_data_dropped_when_run_ends():
    with ctx.do(4, "a"):
        ctx.set_data("k", 1)
        with ctx.do(2, "sub"):
            assert ctx.get_data("k") == 1
            ctx.set_data("k2", 2)
        assert ctx and ctx.get_data("k2") == 2
    assert ctx.get_data("k") is None
    with ctx.do(4, "b"):
        assert ctx.get_data("k") is None


def test_progress_logged_when_stderr_not_a_tty(monkeypatch, caplog):
    monkeypatch.setattr("sys.stderr", NoTtyStream())
    caplog.set_level(logging.INFO, logger="norvane.analysis")
    with ctx.do(7, "campisi"):
        for text in ("CAMPISI 分析", "大类资产收益拆解", "收集结果"):
            ctx.report_progress(text)
    ctx.report_progress("outside")
    infos = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert infos == ["[campisi] 1/7 CAMPISI 分析", "[campisi] 2/7 大类资产收益拆解",
                     "[campisi] 3/7 收集结果", "outside"]
    assert all(r.name == "norvane.analysis" for r in caplog.records)


def test_progress_shown_on_tty(monkeypatch, caplog):
    stream = TtyStream()
    monkeypatch.setattr("sys.stderr", stream)
    caplog.set_level(logging.INFO, logger="norvane.analysis")
    with ctx.do(progress_count=4, name="bond_factor_analysis"):
        ctx.report_progress("组合分析")
        ctx.report_progress("x")
    out = stream.getvalue()
    assert out.startswith("\r[bond_factor_analysis] 1/4 组合分析\r[bond_factor_analysis] 2/4 x")
    assert out.endswith("\n")
    assert not [r for r in caplog.records if r.levelno >= logging.INFO]


def test_logger_levels_and_warn_without_deprecation(caplog):
    caplog.set_level(logging.DEBUG, logger="norvane.analysis")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ctx.logger.debug("d")
        ctx.logger.info("i")
        ctx.logger.warning("w")
        ctx.logger.warn("no valuation at date 2024-01-02 with ['b']")
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.DEBUG, "d"), (logging.INFO, "i"), (logging.WARNING, "w"),
        (logging.WARNING, "no valuation at date 2024-01-02 with ['b']"),
    ]
