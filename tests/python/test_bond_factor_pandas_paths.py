"""The bond cash flows and daily terms on a pandas without the private parts
that small Series are assembled and read from: pandas' public constructors and
readers give the same results, to the bit."""

import os
import pickle
import subprocess
import sys
from pathlib import Path

from norvane.analysis.bond_factor import attribution as at

# pandas' internal modules, as a pandas that no longer has them shows them:
# blocked once pandas itself is imported, before the package makes any Series.
PRIVATE = ["pandas.core.indexes.numeric", "pandas.core.internals.blocks", "pandas.core.internals.managers",
           "pandas._libs.internals", "pandas.core.flags"]

# Run as `python -c SCRIPT market.sqlite3 out.pickle [private modules to block...]`.
SCRIPT = r'''
import logging, pickle, sys
import pandas as pd
market, out, *blocked = sys.argv[1:]
for name in blocked:
    sys.modules[name] = None

import lumeport
from described import described
from norvane.analysis.bond_factor import attribution as at

notes = []
logger = logging.getLogger("norvane")
logger.setLevel(logging.DEBUG)
# The package logger's own notes; the timing lines come from the module's child logger.
logger.addHandler(type("Notes", (logging.Handler,), {
    "emit": lambda self, r: notes.append(r.getMessage()) if r.name == "norvane" else None})())



store = lumeport.SqliteStore(market)
lumeport.use_store(store)
ids = list(store.select("bond_info", columns=["order_book_id"])["order_book_id"])
dates = pd.DatetimeIndex(lumeport.bond.get_trading_dates("2023-05-31", "2023-06-30"))
basic = lumeport.bond.get_basic_info(ids, fields=["sector1", "coupon_frequency", "coupon_rate", "coupon_method",
                                                  "value_date", "maturity_date", "maturity_year",
                                                  "initial_maturity_date", "par_value"])
zero = basic["coupon_frequency"] == 0
basic.loc[zero, "coupon_method"] = "zero_coupon"
basic.loc[zero & basic["coupon_rate"].isnull(), "coupon_rate"] = 0.0
short = lumeport.bond.get_valuation(ids, dates[0], dates[-1], valuation_type="short", fields=[
    "accrued_interest_intraday", "accrued_interest_eod", "residual_principal", "dirty_price_eod", "clean_price", "ytm",
    "time_to_maturity", "curve_name", "implied_credit_rate"])
short = short[~short.index.duplicated()]
results = {}

builder = at.CashFlowBuilder(ids, basic, short, dates)
results["maps"] = [builder.get_cash_flow_at(d) for d in dates]
results["schedules"] = dict(at.CashFlowBuilder.cash_flow_cache)
results["prices"] = [at.ytm_price(flow, 0.03, 2.0) for flow, _ in results["maps"][-1].values() if flow is not None]
# Through the module's functions, one bond and date at a time.
at.CashFlowBuilder.cash_flow_cache.clear()
real = at.calc_cash_flow
at.calc_cash_flow = lambda *a: real(*a)
results["maps through the functions"] = [builder.get_cash_flow_at(d) for d in dates]
at.calc_cash_flow = real

at.CashFlowBuilder.cash_flow_cache.clear()
results["terms"] = at.daily_bond_factor_attribution_terms(ids, "2023-06-01", "2023-06-30")
# The daily loop reading the maps' Series.
real_at = at.CashFlowBuilder.get_cash_flow_at
at.CashFlowBuilder.get_cash_flow_at = lambda self, date: real_at(self, date)
at.CashFlowBuilder.cash_flow_cache.clear()
results["terms through the maps"] = at.daily_bond_factor_attribution_terms(ids, "2023-06-01", "2023-06-30")

with open(out, "wb") as f:
    pickle.dump({"results": {name: described(v) for name, v in results.items()}, "notes": notes,
                 "series": sum(f is not None for m in results["maps"] for f, _ in m.values()),
                 "terms": int(results["terms"][0]["carry_return"].notna().sum())}, f)
'''


def test_the_public_path_gives_the_private_paths_results(sample_market_file, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(Path(at.__file__).resolve().parents[3]),
                                                       str(Path(__file__).parent)]))
    runs = {}
    for mode, blocked in (("private", []), ("public", PRIVATE)):
        out = tmp_path / f"{mode}.pickle"
        runs[mode] = out, subprocess.Popen([sys.executable, "-c", SCRIPT, str(sample_market_file), str(out), *blocked],
                                           env=env, cwd=tmp_path, stderr=subprocess.PIPE, text=True)
    got = {}
    for mode, (out, run) in runs.items():
        _, err = run.communicate(timeout=600)
        assert run.returncode == 0, err
        got[mode] = pickle.loads(out.read_bytes())

    assert got["private"]["notes"] == []
    assert got["public"]["notes"] == [
        "small Series are built through pandas' public constructors (ModuleNotFoundError: import of "
        "pandas.core.indexes.numeric halted; None in sys.modules)",
        "small Series are read through pandas' public readers (ModuleNotFoundError: import of "
        "pandas.core.internals.managers halted; None in sys.modules)"]
    assert got["private"]["series"] > 1500 and got["private"]["terms"] > 1000
    private, public = got["private"]["results"], got["public"]["results"]
    assert private.keys() == public.keys()
    for name in private:
        assert public[name] == private[name], name
