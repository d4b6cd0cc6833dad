"""The demo on the test session's sample market, over a shorter period that still
crosses two interbank make-up days: every analysis prints its table, every
identity holds, no data warning is issued, and a failing identity fails the run."""

import contextlib
import io
import re
import sys
import warnings
from pathlib import Path

import pytest

from norvane.exceptions import DataWarning

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import demo  # noqa: E402
import fund_analyses  # noqa: E402

PERIOD = ["--start", "2024-01-22", "--end", "2024-03-08"]
TITLES = ["Category decomposition", "Industry Brinson", "Stock factor attribution", "Factor sensitivity",
          "Campisi attribution", "Bond factor attribution", "Convertible", "Hedging attribution", "Look-through"]


@pytest.fixture(scope="module")
def demo_run(whole_sample_market):
    out = io.StringIO()
    # As `python -W error::norvane.exceptions.DataWarning scripts/demo.py` runs it.
    with contextlib.redirect_stdout(out), warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        status = demo.main(PERIOD)
    return status, out.getvalue()


def test_every_analysis_runs_and_its_identities_hold(demo_run):
    status, out = demo_run
    assert status == 0, out
    assert "FAILED" not in out
    for title in TITLES:
        assert re.search(rf"^{title}", out, re.M), title
    checks = re.findall(r"^    check .* ok$", out, re.M)
    assert re.search(rf"^{len(checks)} of {len(checks)} checks hold$", out, re.M)
    assert "make-up days inside: 2024-02-04, 2024-02-18" in out


def test_no_missing_figure_is_printed(demo_run):
    out = demo_run[1]
    assert not re.search(r"\b(nan|NaN|inf|None)\b", out), out


def test_a_failing_identity_fails_the_run(whole_sample_market, monkeypatch, capsys):
    table = fund_analyses.Table("A table", ["term", "value"], [["x", "+1.000%"]],
                                [fund_analyses.Check("x = y", 0.01, 0.01),
                                 fund_analyses.Check("x = z", 0.01, 0.0101)])
    monkeypatch.setattr(fund_analyses, "run", lambda fund: [table])
    monkeypatch.setattr(demo, "market_summary", lambda: None)
    monkeypatch.setattr(demo, "benchmark_over_a_year", lambda: None)
    assert demo.main(PERIOD) == 1
    out = capsys.readouterr().out
    assert "check x = z: +1.000000% = +1.010000% FAILED" in out
    assert "1 of 2 checks hold, 1 FAILED" in out
