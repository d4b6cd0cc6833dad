"""The main analyses as jobs on a balanced fund of the sample market, for runs from
several threads at once. Run as a script, a fresh process's threads make its
first calls of the package:

    python thread_jobs.py MARKET FUNDS OUT SWITCH_INTERVAL TASK...

FUNDS holds a pickled list of funds (balanced_fund.Fund). One thread per TASK, a
job's name or "name:k" for the k-th fund (the first by default), runs it once;
the threads start together, the interpreter switching between them every
SWITCH_INTERVAL seconds. OUT receives {(thread, task): plain result or error
text}.
"""

import pickle
import sys
import threading
from pathlib import Path

import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

import lumeport  # noqa: E402
import balanced_fund as bf  # noqa: E402
from described import described  # noqa: E402
from norvane.analysis import gainsplit  # noqa: E402
from norvane.analysis.bond_factor import attribution  # noqa: E402
from norvane.analysis.campisi.analysis import bond_campisi_analysis  # noqa: E402
from norvane.analysis.fundview import Fundview  # noqa: E402
from norvane.analysis.hedging import hedging, lookthru  # noqa: E402
from norvane.analysis.stock_factor.loadings import factor_equity_daily_attribution  # noqa: E402
from norvane.const import AssetType, BenchmarkType  # noqa: E402
from norvane.marketdata import quotebook  # noqa: E402

BOND_BENCHMARK = {"type": BenchmarkType.INDEX, "detail": bf.BOND_INDEX}


def fundview(fund):
    view = fund.view()
    return view.portfolio_daily_return, view.benchmark_daily_return, view.benchmark_holding_return


def category_decomposition(fund):
    view = fund.view()
    return gainsplit.gainsplit_by_category_of_assets(
        view.shifted_asset_weight, view.asset_holding_return, view.benchmark_type, view.benchmark_detail,
        view.portfolio_daily_return, view.benchmark_daily_return, view.dates)


def campisi(fund):
    return bond_campisi_analysis(fund.bond_part(), None, BOND_BENCHMARK)


def bond_factors(fund):
    view = fund.bond_part_view()
    weights = view.asset_weight.droplevel("asset_type").swaplevel().sort_index()
    return attribution.multiperiod_bond_factor_attribution(weights, view.portfolio_daily_return, bf.BOND_INDEX)


def cash_flows(fund):
    """Payments re-dated by hand, then each bond's cash flows on every interbank day of the period."""
    first, last = fund.dates[0], fund.dates[-1]
    payments = pd.Series([3.0, 103.0], index=pd.DatetimeIndex([last, last + pd.DateOffset(years=1)]))
    re_dated = attribution.cash_flow_tenor_adjustment(payments, first)
    days = pd.DatetimeIndex(lumeport.bond.get_trading_dates(first, last))
    basic = lumeport.bond.get_basic_info(fund.bonds, fields=[
        "sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
        "maturity_year", "initial_maturity_date", "par_value"])
    short = lumeport.bond.get_valuation(fund.bonds, days[0], days[-1], valuation_type="short",
                                        fields=["dirty_price_eod", "ytm", "time_to_maturity", "curve_name"])
    builder = attribution.CashFlowBuilder(fund.bonds, basic, short, days)
    return re_dated, [builder.get_cash_flow_at(day) for day in days]


def stock_factors(fund):
    view = fund.view()
    weights = view.shifted_asset_weight.xs(AssetType.STOCK, level="asset_type", drop_level=False)
    returns = view.asset_holding_return.loc[weights.index]
    return factor_equity_daily_attribution(weights.droplevel("asset_type"), returns.droplevel("asset_type"),
                                           view.dates, bf.MODEL)


def hedging_terms(fund):
    view = fund.view()
    underlying = lookthru.get_derivatives_underlying_index(fund.futures)
    underlying[bf.ETF] = bf.STOCK_INDEX
    days = pd.DatetimeIndex([fund.closes[0]]).append(view.dates)
    prices = pd.concat([quotebook.get_futures_price(fund.futures, days),
                        quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
    return hedging.get_daily_hedging_attribution(view.shifted_asset_weight, view.asset_holding_return, prices,
                                                 view.portfolio_holding_return_no_leverage, underlying, True)


JOBS = {job.__name__: job for job in (fundview, category_decomposition, campisi, bond_factors, cash_flows,
                                      stock_factors, hedging_terms)}


def run(job, fund):
    """The job's result on the fund as plain values."""
    return described(JOBS[job](fund))


def main(argv):
    market, funds, out, interval, *tasks = argv
    lumeport.use_store(lumeport.SqliteStore(market))
    with open(funds, "rb") as f:
        funds = pickle.load(f)
    start = threading.Barrier(len(tasks))
    results = {}

    def work(i, task):
        name, _, k = task.partition(":")
        fund = funds[int(k or 0)]
        start.wait()
        try:
            results[i, task] = run(name, fund)
        except Exception as error:  # the caller compares: an error is a wrong answer
            results[i, task] = "%s: %s" % (type(error).__name__, error)

    sys.setswitchinterval(float(interval))
    threads = [threading.Thread(target=work, args=(i, task)) for i, task in enumerate(tasks)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    with open(out, "wb") as f:
        pickle.dump(results, f)


if __name__ == "__main__":
    main(sys.argv[1:])
