"""help() of the package: every public function and class shows a signature and a docstring."""

import functools
import importlib
import inspect
import pkgutil
import re

import pytest

import norvane

# Not a Python module: the shared library the extension modules link.
NOT_MODULES = {"norvane.libnorvane_bridge"}

# Its contract gives no function, method or class of the module a docstring of
# its own (the module docstring is fixed, the timed entries copy nothing of
# what they time): only signatures are asked of it.
NO_DOCSTRINGS = {"norvane.analysis.bond_factor.attribution"}

# A public callable whose help text is still being written elsewhere; empty
# once every module is done.
PENDING = set()


def modules():
    names = [info.name for info in pkgutil.walk_packages(norvane.__path__, "norvane.")]
    return [importlib.import_module(name) for name in sorted(set(names) - NOT_MODULES)]


def owned(module, obj):
    # A name another module defines is documented there; a closure made at
    # import may carry no module at all.
    return getattr(obj, "__module__", None) in (module.__name__, None)


def public_callables():
    """(qualified name, object, module name) of every public function, class and method."""
    found = []
    for module in modules():
        for name, obj in vars(module).items():
            if name.startswith("_") or inspect.ismodule(obj) or not callable(obj) or not owned(module, obj):
                continue
            found.append((f"{module.__name__}.{name}", obj, module.__name__))
            if not isinstance(obj, type):
                continue
            for member in vars(obj):
                value = getattr(obj, member)
                shown = callable(value) or isinstance(value, (property, functools.cached_property))
                if shown and (member == "__init__" or not member.startswith("_")):
                    found.append((f"{module.__name__}.{name}.{member}", value, module.__name__))
    return found


def faults(name, obj, module_name):
    """What help() lacks for this object: a signature, a docstring."""
    missing = []
    # A class shows the signature of its __init__, checked as a member; a
    # property has none.
    if not isinstance(obj, (type, property, functools.cached_property)):
        try:
            inspect.signature(obj)
        except (TypeError, ValueError):
            missing.append("signature")
    # An __init__ is described by its class's docstring.
    if module_name not in NO_DOCSTRINGS and not name.endswith(".__init__"):
        doc = vars(obj).get("__doc__") if isinstance(obj, type) else obj.__doc__
        if not (doc or "").strip():
            missing.append("docstring")
    return missing


CALLABLES = public_callables()


def test_every_public_callable_has_a_signature_and_a_docstring():
    lacking = {name: faults(name, obj, module) for name, obj, module in CALLABLES if name not in PENDING}
    assert {name: what for name, what in lacking.items() if what} == {}


def test_the_pending_entries_exist_and_still_lack_something():
    by_name = {name: (obj, module) for name, obj, module in CALLABLES}
    assert PENDING <= set(by_name), "a pending entry names nothing: " + repr(PENDING - set(by_name))
    done = sorted(name for name in PENDING if not faults(name, *by_name[name]))
    assert done == [], "documented now: remove from PENDING"


def registered_parameters(function):
    # pybind11 names the parameters it actually accepts in the error of a
    # call it cannot match, before the function body runs.
    with pytest.raises(TypeError) as err:
        function(_no_such_parameter_=None)
    line = next(line.strip() for line in str(err.value).splitlines() if line.strip().startswith("1. ("))
    parameters = line[len("1. "):].rsplit(" -> ", 1)[0]
    return re.sub(r": [^,=()]+?(?= = |, |\)$)", "", parameters).replace(" = ", "=")


def compiled(obj):
    obj = inspect.unwrap(obj)  # through lru_cache and ttl_cache
    return obj if inspect.isbuiltin(obj) and obj.__text_signature__ is not None else None


def test_a_shown_signature_is_the_one_the_function_accepts():
    functions = {name: compiled(obj) for name, obj, _ in CALLABLES if compiled(obj) is not None}
    assert len(functions) > 50
    shown = {name: str(inspect.signature(function)) for name, function in functions.items()}
    assert shown == {name: registered_parameters(function) for name, function in functions.items()}


@pytest.mark.parametrize("module, name, signature, doc", [
    ("norvane.marketdata.tradedays", "get_exchange_next_trading_date", "(dt, n=1)", "The exchange trading date"),
    ("norvane.marketdata.gainfeed", "get_bond_daily_returns", "(order_book_ids, dates, with_payment=True)",
     " 获取债券收益率数据. "),
    ("norvane.marketdata.gainfeed", "get_cash_daily_returns", "(order_book_ids, dates, returns=0.0)", "日收益率"),
    ("norvane.marketdata.fixedinfo", "get_treasury_bond_yield", "(dates, /)", "获取国债收益率相关数据"),
    ("norvane.analysis.stock_factor.riskmodel", "riskmodel_attribution",
     "(p_loadings, b_loadings, p_stock_holding_returns, b_stock_holding_returns, p_holding_returns, "
     "b_holding_returns, portfolio_linking=None, benchmark_linking=None, model='v1')", "\n    :param p_loadings"),
    ("norvane.marketdata.secmaster", "maybe_bond", "(order_book_id)", "Whether an id is registered as a bond"),
    # A signature alone: help() shows it, and there is no docstring.
    ("norvane.marketdata.quotebook", "_get_price", "(order_book_ids, dates, field)", None),
])
def test_the_signature_line_gives_the_signature_and_leaves_the_text(module, name, signature, doc):
    function = getattr(importlib.import_module(module), name)
    assert str(inspect.signature(function)) == signature
    if doc is None:
        assert function.__doc__ is None
    else:
        assert function.__doc__.startswith(doc) and "\n--\n" not in function.__doc__
