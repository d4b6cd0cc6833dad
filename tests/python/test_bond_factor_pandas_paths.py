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

notes = []
logger = logging.getLogger("norvane")
logger.setLevel(logging.DEBUG)
# The package logger's own notes (the choice of path is made as the module is
# imported); the timing lines come from the module's child logger.
logger.addHandler(type("Notes", (logging.Handler,), {
    "emit": lambda self, r: notes.append(r.getMessage()) if r.name == "norvane" else None})())

import lumeport
from described import described
from norvane.analysis.bond_factor import attribution as at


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



# A child forked while a thread makes the process's first small Series, at the
# moment pandas is probed for its private parts (the probe's comparison held
# for half a second): the child makes one in its own time. Prints whether the
# child had finished after 20 seconds.
FORK = r'''
import os, sys, threading, time
import pandas as pd
import pandas.testing

probing = threading.Event()
compare = pandas.testing.assert_series_equal


def held(*args, **kwargs):
    if not probing.is_set():
        probing.set()
        time.sleep(0.5)
    return compare(*args, **kwargs)


pandas.testing.assert_series_equal = held
from norvane.analysis.bond_factor import attribution as at

flow = pd.Series([3.0, 103.0], index=pd.DatetimeIndex(["2024-06-01", "2025-06-01"]))
threads = [threading.Thread(target=at.cash_flow_tenor_adjustment, args=(flow, "2024-01-01")) for _ in range(4)]
for t in threads:
    t.start()
probing.wait(10)
pid = os.fork()
if pid == 0:
    at.cash_flow_tenor_adjustment(flow, "2024-01-01")
    os._exit(0)
for t in threads:
    t.join()
deadline = time.monotonic() + 20
while not os.waitpid(pid, os.WNOHANG)[0]:
    if time.monotonic() > deadline:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("hung")
        break
    time.sleep(0.01)
else:
    print("finished")
'''


def test_a_child_forked_while_the_first_series_are_made_makes_its_own():
    env = dict(os.environ, PYTHONPATH=str(Path(at.__file__).resolve().parents[3]))
    run = subprocess.run([sys.executable, "-c", FORK], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["finished"]
