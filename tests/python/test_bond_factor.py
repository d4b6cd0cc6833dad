"""Bond factor attribution: the module frame, `profile`, and the bond cash flows
(`CashFlowBuilder` with its per-date bond information, schedules and cache)."""

import gc
import logging
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis.bond_factor import attribution as at

T = pd.Timestamp
FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]
SHORT = ["accrued_interest_intraday", "accrued_interest_eod", "residual_principal", "dirty_price_eod",
         "clean_price", "ytm", "time_to_maturity", "curve_name", "implied_credit_rate"]
CURVE = "中债国债收益率曲线"
LIMIT = 65536


@pytest.fixture(autouse=True)
def empty_cash_flow_cache():
    at.CashFlowBuilder.cash_flow_cache.clear()
    yield
    at.CashFlowBuilder.cash_flow_cache.clear()


def series(values, index):
    return pd.Series([float(v) for v in values], index=index)


def dated(pairs):
    return series([a for _, a in pairs], pd.DatetimeIndex([d for d, _ in pairs]))


def tenors(pairs):
    return series([a for _, a in pairs], pd.Index([float(t) for t, _ in pairs]))


# ---- module frame and profile ----------------------------------------------------------

def test_module_frame():
    assert at.__doc__ == "\n债券因子归因\n\nNotes：\n    1. 昨日持仓在今天有持仓收益，所有持仓和收益差一天\n\n"
    names = list(vars(at))
    mine = ["profile", "CashFlowBuilder", "collect_option_info", "find_future_exec_date", "get_coupon_rates",
            "get_chinabond_short_maturity_date", "cash_flow_tenor_adjustment", "calc_cash_flow"]
    assert sorted(mine, key=names.index) == mine
    imports = ["calendar", "time", "defaultdict", "pd", "np", "interp1d", "relativedelta", "linking_coef",
               "analysis_context", "get_benchmark_daily_return", "NoData", "InvalidInput",
               "calc_tiltpick_attribution", "get_cache_mongo_database", "basketmix", "credit_sector_score",
               "MongoCollections", "lumeport"]
    assert [n for n in names if n in imports] == imports and names.index("lumeport") < names.index("profile")

    cls = at.CashFlowBuilder
    assert cls.__bases__ == (object,) and type(cls) is type and cls.__doc__ is None
    assert type(cls.__dict__["cash_flow_cache"]) is dict
    members = [n for n in vars(cls) if not n.startswith("__") or n == "__init__"]
    assert members == ["cash_flow_cache", "__init__", "_build_bond_information", "_get_expect_cash_flow",
                       "_get_initial_cash_flow", "get_expect_cash_flow_at", "_get_cash_flow_at", "get_cash_flow_at"]
    assert all(isinstance(cls.__dict__[n], staticmethod) for n in ("_get_expect_cash_flow", "_get_initial_cash_flow"))
    assert cls.get_cash_flow_at.__name__ == "wrapper"


def test_loading_fetches_nothing(tmp_path):
    """With no market store at all, any client call would fail the import."""
    import os
    import subprocess
    import sys
    env = {k: v for k, v in os.environ.items() if k != "NORVANE_SAMPLE_MARKET"}
    env["PYTHONPATH"] = str(Path(at.__file__).resolve().parents[3])
    code = "import norvane.analysis.bond_factor.attribution as m; print(len(m.CashFlowBuilder.cash_flow_cache))"
    done = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "0\n"), done.stderr


def test_profile_times_functions_and_methods(caplog):
    caplog.set_level(logging.DEBUG)

    def add(a, b=0):
        return [a, b]

    wrapped = at.profile(add)
    assert (wrapped.__name__, wrapped.__qualname__, wrapped.__doc__) == ("wrapper", "profile.<locals>.wrapper", None)
    assert not hasattr(wrapped, "__wrapped__")
    assert wrapped(1, b=2) == [1, 2]

    class Box:
        def value(self, x):
            return (self, x)

        value = at.profile(value)

    box = Box()
    assert box.value(3) == (box, 3)
    lines = [r.getMessage() for r in caplog.records if r.name == at.__name__ and r.levelno == logging.DEBUG]
    assert [line.split(" cost ")[0] for line in lines] == [add.__qualname__, "test_profile_times_functions_and_methods"
                                                           ".<locals>.Box.value"]
    assert all(line.endswith(" seconds") and float(line.split(" cost ")[1][:-8]) >= 0 for line in lines)


def test_profile_logs_a_failing_call_and_reads_the_module_clock(caplog, monkeypatch):
    caplog.set_level(logging.DEBUG)
    clock = iter([0.0, 1.5e-05])
    monkeypatch.setattr(at, "time", type("Clock", (), {"time": staticmethod(lambda: next(clock))}))
    error = KeyError("boom")

    def fail():
        raise error

    with pytest.raises(KeyError) as raised:
        at.profile(fail)()
    assert raised.value is error
    assert caplog.records[-1].getMessage() == fail.__qualname__ + " cost 1.5e-05 seconds"


# A fresh interpreter with Python's default settings: a bond factor attribution of the sample
# fund's bonds, then a mistake that the package both logs and issues as a DataWarning.
AFTER_A_RUN = r'''
import logging, sys
import lumeport
lumeport.use_store(lumeport.SqliteStore(sys.argv[1]))
sys.path.insert(0, sys.argv[2])
import balanced_fund
from norvane.analysis import benchmark
from norvane.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution

timed = []
counter = type("Counter", (logging.Handler,), {"emit": lambda self, r: timed.append(" cost " in r.getMessage())})
package = logging.getLogger("norvane")
package.setLevel(logging.DEBUG)
package.addHandler(counter())
fund = balanced_fund.build_fund("2023-07-03", "2023-07-31")
bonds = fund.weights.xs("bond", level="asset_type").swaplevel().sort_index()
multiperiod_bond_factor_attribution(bonds, fund.view().portfolio_daily_return, None)
print(sum(timed), len(logging.getLogger().handlers))
benchmark.get_yield_daily_returns("SHIBOR5Y", fund.dates)
'''


def test_a_run_leaves_the_callers_logging_alone(sample_market_file, tmp_path):
    import os
    import subprocess
    import sys
    root = Path(at.__file__).resolve().parents[3]
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(root)
    scripts = Path(__file__).resolve().parents[2] / "scripts"   # the package may be built elsewhere
    done = subprocess.run([sys.executable, "-c", AFTER_A_RUN, str(sample_market_file), str(scripts)],
                          env=env, cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    timed_lines, root_handlers = map(int, done.stdout.split())
    assert timed_lines > 0 and root_handlers == 0
    # Shown once, as the warning: no handler of the root logger prints its log line beside it.
    assert done.stderr.count("no offered rates for 'SHIBOR5Y'") == 1, done.stderr
    assert "DataWarning: get_yield_daily_returns: argument 'benchmark_detail': no offered rates for 'SHIBOR5Y'" \
        in done.stderr


# ---- option exercise data --------------------------------------------------------------

def test_option_table_keeps_puts_and_calls_sorted(monkeypatch):
    clauses = pd.DataFrame({"order_book_id": ["B", "A", "A", "A", "B"],
                            "clause_type": ["回售", "调整票面利率", "赎回", "回售", "赎回"],
                            "exec_date": [T("2024-06-01"), T("2023-01-01"), pd.NaT, T("2022-06-01"),
                                          T("2021-01-01")],
                            "exec_price": 100.0}).set_index("order_book_id")
    monkeypatch.setattr(lumeport.bond, "get_options", lambda ids: clauses.copy())
    table = at.collect_option_info(["A", "B"])
    assert list(table.columns) == ["order_book_id", "exec_date"]
    assert list(table.itertuples(index=False, name=None)) == [
        ("A", T("2022-06-01")), ("A", pd.NaT), ("B", T("2021-01-01")), ("B", T("2024-06-01"))]
    monkeypatch.setattr(lumeport.bond, "get_options", lambda ids: clauses[clauses["clause_type"] == "调整票面利率"])
    assert at.collect_option_info(["A"]).empty
    monkeypatch.setattr(lumeport.bond, "get_options", lambda ids: None)
    assert at.collect_option_info(["A"]) is None


@pytest.mark.parametrize("date, expected", [
    (None, {"A": T("2022-06-01"), "N": pd.NaT}),
    (T("2023-01-10"), {"A": T("2024-06-01"), "N": pd.NaT}),
    (T("2024-06-01"), {"A": T("2024-06-01"), "N": pd.NaT}),
    (T("2024-06-02"), {"N": pd.NaT}),
])
def test_next_exercise_date(date, expected):
    table = pd.DataFrame({"order_book_id": ["A", "A", "N"],
                          "exec_date": [T("2022-06-01"), T("2024-06-01"), pd.NaT]})
    found = at.find_future_exec_date(table) if date is None else at.find_future_exec_date(table, date)
    assert found.name == "exec_date" and found.index.name == "order_book_id"
    assert list(found.index) == list(expected)
    assert all(found[k] == v or (pd.isna(found[k]) and pd.isna(v)) for k, v in expected.items())


# ---- schedules ---------------------------------------------------------------------------

def record(**fields):
    base = dict(coupon_method="fixed_rate", value_date=T("2020-03-15"), short_maturity_date=T("2023-03-15"),
                par_value=100.0, coupon_rate=0.03, coupon_frequency=1.0, coupon_interval=12.0,
                total_payment_number=3.0, prepayment=False, rebuild=True, regular=True)
    base.update(fields)
    return pd.Series(base, dtype=object)


def repayments(*pairs):
    return pd.DataFrame({"pay_type": "面值还本", "prepay_ratio": [r for _, r in pairs]},
                        index=pd.DatetimeIndex([d for d, _ in pairs]))


def rate_changes(*pairs):
    return pd.DataFrame({"coupon_rate": [r for _, r in pairs], "publish_date": pd.NaT},
                        index=pd.DatetimeIndex([d for d, _ in pairs]))


def test_zero_coupon_schedule_accrues_simple_interest_over_365_days():
    bond = record(coupon_method="zero_coupon", value_date=T("2019-06-30"), short_maturity_date=T("2020-06-30"),
                  coupon_frequency=0.0, coupon_interval=np.inf, total_payment_number=0.0, prepayment=True)
    flow, regular = at.calc_cash_flow(bond, repayments(("2019-12-30", 0.5)), rate_changes(("2019-12-30", 0.09)))
    assert regular is True
    pd.testing.assert_series_equal(flow, dated([("2020-06-30", 100 + 100 * (366 / 365 * 0.03))]))
    assert flow.iloc[0] == pytest.approx(103.00821917, abs=1e-8)


@pytest.mark.parametrize("bond, repaid, changes, expected", [
    (record(), None, None, [("2021-03-15", 3), ("2022-03-15", 3), ("2023-03-15", 103)]),
    (record(prepayment=True), repayments(("2021-03-15", 0.2), ("2022-03-15", 0.2)), None,
     [("2021-03-15", 23), ("2022-03-15", 22.4), ("2023-03-15", 61.8)]),
    # repaid after the short maturity: ignored even off the coupon dates
    (record(prepayment=True), repayments(("2023-05-01", 0.2)), None,
     [("2021-03-15", 3), ("2022-03-15", 3), ("2023-03-15", 103)]),
    (record(value_date=T("2019-08-31"), coupon_frequency=2.0, coupon_interval=6.0, total_payment_number=4.0,
            coupon_rate=0.04), None, rate_changes(("2020-08-31", 0.05)),
     [("2020-02-29", 2), ("2020-08-31", 2), ("2021-02-28", 2.5), ("2021-08-31", 102.5)]),
])
def test_coupon_schedules(bond, repaid, changes, expected):
    flow, regular = at.calc_cash_flow(bond, repaid, changes)
    assert regular is True
    pd.testing.assert_series_equal(flow, dated(expected))


@pytest.mark.parametrize("bond, repaid", [
    (record(prepayment=True), repayments(("2021-05-15", 0.2))),   # off the coupon dates
    (record(total_payment_number=0.0), None),                    # no coupon date left to pay par on
])
def test_schedules_that_cannot_be_laid_out_are_refused(bond, repaid):
    assert at.calc_cash_flow(bond, repaid, None) == (None, False)


def test_schedule_errors():
    with pytest.raises(ValueError, match="whole number of months"):
        at.calc_cash_flow(record(coupon_interval=12 / 5), None, None)
    with pytest.raises(AttributeError):
        at.calc_cash_flow(record(prepayment=True), None, None)


def test_schedules_take_the_rate_table_of_the_module(monkeypatch):
    calls = []
    real = at.get_coupon_rates

    def spy(bond_info, coupon_dates, coupon_rate_adjustment):
        calls.append(coupon_dates)
        return real(bond_info, coupon_dates, coupon_rate_adjustment) * 2

    monkeypatch.setattr(at, "get_coupon_rates", spy)
    assert at.calc_cash_flow(record(), None, None)[0].tolist() == [3, 3, 103]
    flow, _ = at.calc_cash_flow(record(), None, rate_changes(("2021-03-15", 0.05)))
    assert calls == [list(pd.DatetimeIndex(["2021-03-15", "2022-03-15", "2023-03-15"]))]
    assert flow.tolist() == pytest.approx([6, 10, 110])


def test_coupon_rate_table():
    coupons = list(pd.DatetimeIndex(["2020-07-01", "2021-01-01", "2021-07-01", "2022-01-01"]))
    bond = record(coupon_rate=0.04, coupon_frequency=2.0)
    rates = at.get_coupon_rates(bond, coupons, rate_changes(("2021-01-01", 0.05)))
    pd.testing.assert_series_equal(rates, series([0.02, 0.02, 0.025, 0.025], pd.DatetimeIndex(coupons)))
    rates = at.get_coupon_rates(record(coupon_rate=np.nan, coupon_frequency=2.0), coupons,
                                rate_changes(("2021-01-01", 0.05)))
    assert rates.tolist() == [0.025] * 4


COUPONS = list(pd.DatetimeIndex(["2021-03-15", "2022-03-15"]))
DATED_NUMBERS = {
    "get_coupon_rates: coupon_rate_adjustment": (
        "coupon_rate_adjustment", lambda rate: at.get_coupon_rates(record(), COUPONS, rate_changes(("2021-03-15", rate)))),
    "calc_cash_flow: coupon_rate_adjustment": (
        "coupon_rate_adjustment", lambda rate: at.calc_cash_flow(record(), None, rate_changes(("2021-03-15", rate)))),
    "calc_cash_flow: bond_prepayment": (
        "bond_prepayment", lambda ratio: at.calc_cash_flow(record(prepayment=True), repayments(("2021-03-15", ratio)),
                                                           None)),
}


@pytest.mark.parametrize("call", DATED_NUMBERS)
@pytest.mark.parametrize("odd", [0.04 + 0j, "0.04"], ids=["complex", "text"])
def test_a_dated_rate_or_ratio_is_read_as_a_number(call, odd):
    arg, run = DATED_NUMBERS[call]
    run(0.04 if "coupon" in arg else 0.5)
    with pytest.raises(TypeError, match=f"^Argument '{arg}'"):
        run(odd)


def test_re_dating_to_tenors():
    flow = dated([("2021-01-01", 1.0), ("2021-07-01", 2.5), ("2024-01-01", 102.5)])
    pd.testing.assert_series_equal(at.cash_flow_tenor_adjustment(flow, "2021-01-01"),
                                   tenors([(181 / 365, 2.5), (1095 / 366, 102.5)]))
    assert at.cash_flow_tenor_adjustment(flow, T("2024-01-01")).empty
    assert at.cash_flow_tenor_adjustment(flow.iloc[:0], T("2020-01-01")).empty


@pytest.mark.parametrize("step", [2, -1, -2], ids=["strided", "descending", "descending strided"])
def test_re_dating_a_sliced_cash_flow_reads_its_own_dates(step):
    rows = [("2021-01-01", 1.0), ("2021-07-01", 2.5), ("2022-01-01", 2.5), ("2022-07-01", 2.5), ("2024-01-01", 102.5)]
    sliced = dated(rows).iloc[::step]
    pd.testing.assert_series_equal(at.cash_flow_tenor_adjustment(sliced, "2020-12-01"),
                                   at.cash_flow_tenor_adjustment(dated(rows[::step]), "2020-12-01"))


@pytest.mark.parametrize("value_date, date, ttm, expected", [
    ("2020-01-31", "2021-01-31", 4.0, "2025-01-31"),
    ("2019-08-31", "2019-08-31", 2.5, "2022-02-28"),
    ("2019-08-31", "2019-08-31", 30.5 / 12, "2022-02-28"),   # 30.5 months: 30
    ("2019-08-31", "2019-08-31", 31.5 / 12, "2022-04-30"),   # 31.5 months: 32
])
def test_short_maturity_from_the_short_valuation(value_date, date, ttm, expected):
    rows = pd.DataFrame({"value_date": [T(value_date)] * 3, "short_ttm": [ttm, ttm, ttm],
                         "coupon_frequency": [1.0, 0.0, 1.0], "coupon_interval": [12.0, np.inf, np.nan]},
                        index=pd.Index(["A", "Z", "M"], name="order_book_id"))
    found = at.get_chinabond_short_maturity_date(rows, date)
    assert list(found.index) == ["A"] and found["A"] == T(expected)


# ---- a builder over a small market -------------------------------------------------------

DATES = pd.DatetimeIndex(["2023-01-03", "2023-01-04", "2023-01-05"])
FIX, AMO, PUT, IRR, ZERO = "210001.IB", "200002.IB", "210003.IB", "220004.IB", "220005.IB"
TERMS = {
    FIX: dict(coupon_frequency=1.0, coupon_rate=0.03, coupon_method="fixed_rate", value_date="2021-03-15",
              maturity_date="2024-03-15", maturity_year=3.0),
    AMO: dict(coupon_frequency=1.0, coupon_rate=0.04, coupon_method="fixed_rate", value_date="2020-03-15",
              maturity_date="2025-03-15", maturity_year=5.0),
    PUT: dict(coupon_frequency=1.0, coupon_rate=0.035, coupon_method="fixed_rate", value_date="2021-06-10",
              maturity_date="2026-06-10", maturity_year=5.0),
    IRR: dict(coupon_frequency=1.0, coupon_rate=0.035, coupon_method="fixed_rate", value_date="2022-05-11",
              maturity_date="2025-02-04", maturity_year=2.74),
    ZERO: dict(coupon_frequency=0.0, coupon_rate=0.02, coupon_method="zero_coupon", value_date="2022-07-01",
               maturity_date="2023-07-01", maturity_year=1.0),
}
HORIZON = {PUT: "2024-06-10"}


@pytest.fixture
def bond_market(market):
    market.insert("bond_info", [{"order_book_id": oid, "initial_maturity_date": t["maturity_date"], "par_value": 100.0,
                                 "sector1": "企业债", **t} for oid, t in TERMS.items()])
    rows = []
    for oid, t in TERMS.items():
        for d in DATES:
            end = T(HORIZON.get(oid, t["maturity_date"]))
            rows.append({"order_book_id": oid, "date": d, "valuation_type": "short", "ytm": 0.03,
                         "dirty_price_eod": 100.0, "time_to_maturity": (end - d).days / 365, "curve_name": CURVE})
            if oid == PUT:
                rows.append({**rows[-1], "valuation_type": "long",
                             "time_to_maturity": (T(t["maturity_date"]) - d).days / 365})
    market.insert("bond_valuations", rows)
    market.insert("bond_prepayments", [{"order_book_id": AMO, "date": f"{y}-03-15", "pay_type": "面值还本",
                                        "prepay_ratio": 0.2} for y in (2023, 2024, 2025)])
    market.insert("bond_coupon_adjustments", [{"order_book_id": oid, "date": t["value_date"],
                                               "coupon_rate": t["coupon_rate"], "publish_date": t["value_date"]}
                                              for oid, t in TERMS.items() if t["coupon_frequency"]])
    flows = [(FIX, "initial", [("2022-03-15", 3), ("2023-03-15", 3), ("2024-03-15", 103)]),
             (PUT, "initial", [("2022-06-10", 3.5), ("2023-06-10", 3.5), ("2024-06-10", 103.5)]),
             (IRR, "expected", [("2023-05-11", 3.5), ("2024-05-11", 3.5), ("2025-02-04", 102.6)])]
    market.insert("bond_cash_flows", [{"order_book_id": oid, "kind": kind, "date": d, "total_payment": a}
                                      for oid, kind, pay in flows for d, a in pay])
    market.insert("bond_options", [{"order_book_id": PUT, "clause_type": "回售", "exec_date": "2024-06-10"}])
    return market


def builder_inputs(ids):
    basic = lumeport.bond.get_basic_info(ids, fields=FIELDS)
    short = lumeport.bond.get_valuation(ids, DATES[0], DATES[-1], valuation_type="short", fields=SHORT)
    return ids, basic, short, DATES


@pytest.fixture
def builder(bond_market):
    return at.CashFlowBuilder(*builder_inputs(list(TERMS)))


def test_construction_fetches_everything_once(bond_market, spy):
    ids, basic, short, dates = builder_inputs(list(TERMS))
    for name in ("get_basic_info_adjustment", "get_prepayment_info", "get_initial_cash_flow", "get_expected_cash_flow",
                 "get_options", "get_valuation"):
        calls = spy("bond." + name)
    b = at.CashFlowBuilder(ids, basic, short, dates)
    assert calls == [
        ("bond.get_basic_info_adjustment", (ids,), {"groups": ["coupon_rate"]}),
        ("bond.get_prepayment_info", (ids,), {}),
        ("bond.get_initial_cash_flow", (ids,), {}),
        ("bond.get_expected_cash_flow", (ids,), {}),
        ("bond.get_options", (ids,), {}),
        ("bond.get_valuation", (ids,), {"start_date": DATES[0], "end_date": DATES[-1], "valuation_type": "long",
                                        "source": "chinabond", "fields": ["time_to_maturity", "ytm"]}),
    ]
    assert list(vars(b)) == ["bond_list", "basic_infos", "bond_information_dict", "expect_cash_flows",
                             "initial_cash_flows", "prepayment_infos", "coupon_rate_adjustment"]
    assert b.bond_list is ids and b.basic_infos is basic and list(b.bond_information_dict) == list(DATES)
    assert list(b.initial_cash_flows) == [FIX, PUT] and list(b.expect_cash_flows) == [IRR]
    assert b.initial_cash_flows[FIX].name == "total_payment" and b.initial_cash_flows[FIX].index.name == "date"
    assert list(b.prepayment_infos) == [AMO] and list(b.prepayment_infos[AMO].columns) == ["pay_type", "prepay_ratio"]
    assert sorted(b.coupon_rate_adjustment) == sorted([FIX, AMO, PUT, IRR])
    assert at.CashFlowBuilder._get_initial_cash_flow(ids).keys() == b._get_initial_cash_flow(ids).keys()


def test_construction_without_any_client_data(bond_market, monkeypatch):
    ids, basic, short, dates = builder_inputs(list(TERMS))
    for name in ("get_basic_info_adjustment", "get_prepayment_info", "get_initial_cash_flow",
                 "get_expected_cash_flow", "get_options", "get_valuation"):
        monkeypatch.setattr(lumeport.bond, name, lambda *a, **k: None)
    b = at.CashFlowBuilder(ids, basic, short, dates[1:2])
    assert (b.expect_cash_flows, b.initial_cash_flows, b.prepayment_infos, b.coupon_rate_adjustment) == ({},) * 4
    record = b.bond_information_dict[DATES[1]]
    assert record["rebuild"].all() and not record["with_option"].any() and "long_ttm" not in record
    with pytest.raises(ValueError, match="^Argument 'trading_dates' is empty"):
        at.CashFlowBuilder(ids, basic, short, DATES[:0])


def test_a_repeated_long_valuation_counts_once(bond_market):
    bond_market.insert("bond_valuations", [{"order_book_id": PUT, "date": DATES[1], "valuation_type": "long",
                                            "ytm": 0.09, "time_to_maturity": 9.0}])
    b = at.CashFlowBuilder(*builder_inputs(list(TERMS)))
    assert b.bond_information_dict[DATES[1]].loc[PUT, "long_ttm"] == (T("2026-06-10") - DATES[1]).days / 365


def test_bond_information_of_a_date(builder):
    record = builder.bond_information_dict[DATES[1]]
    assert list(record.columns[-5:]) == ["coupon_interval", "total_payment_number", "rebuild", "prepayment",
                                         "order_book_id"]
    assert record.index.name == "order_book_id" and list(record["order_book_id"]) == list(TERMS)
    flags = record[["regular", "with_option", "rebuild", "prepayment"]].astype(bool).to_dict("index")
    assert flags == {FIX: dict(regular=True, with_option=False, rebuild=True, prepayment=False),
                     AMO: dict(regular=True, with_option=False, rebuild=True, prepayment=True),
                     PUT: dict(regular=True, with_option=True, rebuild=False, prepayment=False),
                     IRR: dict(regular=False, with_option=False, rebuild=True, prepayment=False),
                     ZERO: dict(regular=True, with_option=False, rebuild=True, prepayment=False)}
    assert record.loc[PUT, "short_maturity_date"] == T("2024-06-10")
    # A bond without option records counts as changed once any option data exists: its
    # payments end where its short valuation says.
    assert record.loc[FIX, "short_maturity_date"] == T("2024-03-15")
    assert record["total_payment_number"].tolist() == [3.0, 5.0, 3.0, 3.0, 0.0]


def test_without_option_data_bonds_keep_their_initial_cash_flow(bond_market):
    b = at.CashFlowBuilder(*builder_inputs([FIX, AMO, IRR, ZERO]))
    record = b.bond_information_dict[DATES[1]]
    assert not record.loc[FIX, "rebuild"] and record.loc[ZERO, "rebuild"]   # ZERO has no initial cash flow
    assert (record["short_maturity_date"] == record["maturity_date"]).all()


def build_record(builder, date, **changes):
    ids = list(TERMS)
    args = dict(basic_infos=builder.basic_infos, coupon_rate_adjustment=lumeport.bond.get_basic_info_adjustment(ids),
                prepayment_infos=lumeport.bond.get_prepayment_info(ids), option_infos=at.collect_option_info(ids),
                initial_cash_flows=builder.initial_cash_flows,
                chinabond_valuation=lumeport.bond.get_valuation(ids, DATES[0], DATES[-1], fields=SHORT),
                chinabond_valuation_long=lumeport.bond.get_valuation(ids, DATES[0], DATES[-1],
                                                                     valuation_type="long",
                                                                     fields=["time_to_maturity", "ytm"]))
    args.update(changes)
    return builder._build_bond_information(date, **args)


def test_days_without_valuations_warn(builder, monkeypatch):
    said = []
    monkeypatch.setattr(at.analysis_context.logger, "warn", said.append)
    with_long = build_record(builder, "2023-01-04")
    no_long = build_record(builder, "2023-01-04", chinabond_valuation_long=None)
    assert said == []
    pd.testing.assert_frame_equal(with_long.drop(columns=["long_ttm", "long_ytm"]), no_long)
    long_elsewhere = lumeport.bond.get_valuation([PUT], DATES[0], DATES[0], valuation_type="long",
                                                 fields=["time_to_maturity", "ytm"])
    pd.testing.assert_frame_equal(build_record(builder, T("2023-01-04"), chinabond_valuation_long=long_elsewhere),
                                  no_long)
    assert said == ["no long valuation at date 2023-01-04 00:00:00 with " + str(builder.basic_infos.index)]
    said.clear()
    assert build_record(builder, "2023-01-09") is None
    assert [s.split(" at date ")[0] for s in said] == ["no long valuation", "no valuation"]


@pytest.mark.parametrize("records, expected", [
    ([], False),
    ([("面值还本", 1.0)], False),
    ([("面值还本", 0.5), ("面值还本", 0.5)], True),
    ([("面值还本", 0.5), ("面值还本", None)], False),
    ([("面值还本", None), ("面值还本", None)], True),
    ([("提前赎回", 0.5), ("提前赎回", 0.5)], False),
])
def test_prepayment_flag(builder, records, expected):
    frame = pd.DataFrame({"order_book_id": FIX, "date": pd.date_range("2022-03-15", periods=len(records), freq="D"),
                          "pay_type": [k for k, _ in records], "prepay_ratio": [r for _, r in records]},
                         columns=["order_book_id", "date", "pay_type", "prepay_ratio"])
    frame = frame.astype({"prepay_ratio": float}).set_index(["order_book_id", "date"])
    assert bool(build_record(builder, DATES[1], prepayment_infos=frame).loc[FIX, "prepayment"]) is expected


@pytest.mark.parametrize("published, rates, adjusted", [
    (["2021-03-15"], [0.03], False),
    (["2021-03-15", "2023-01-05"], [0.03, 0.04], False),   # published after the date
    (["2021-03-15", "2023-01-04"], [0.03, 0.04], True),    # on the date itself
    (["2021-03-15", "2022-01-04"], [0.03, None], False),   # no rate, no change
])
def test_coupon_rate_adjusted_bonds_are_rebuilt(bond_market, published, rates, adjusted):
    b = at.CashFlowBuilder(*builder_inputs([FIX]))   # no option data: nothing else rebuilds FIX
    frame = pd.DataFrame({"order_book_id": FIX, "date": pd.date_range("2021-03-15", periods=len(rates)),
                          "coupon_rate": rates, "publish_date": pd.DatetimeIndex(published)})
    frame = frame.astype({"coupon_rate": float}).set_index(["order_book_id", "date"])
    assert bool(build_record(b, DATES[1], coupon_rate_adjustment=frame, option_infos=None).loc[FIX, "rebuild"]) \
        is adjusted


def test_an_option_exercised_on_the_date_is_spent(builder):
    options = pd.DataFrame({"order_book_id": [PUT], "exec_date": [DATES[1]]})
    record = build_record(builder, DATES[1], option_infos=options)
    # rebuilt, and paid to the maturity its short valuation gives (the exercise date, here)
    assert record.loc[PUT, "rebuild"] and record.loc[PUT, "short_maturity_date"] == T("2024-06-10")


# ---- cash flows at a date and the cache --------------------------------------------------

def expected_map():
    day = DATES[1]
    return {
        FIX: (tenors([(70 / 365, 3), (436 / 366, 103)]), True),
        AMO: (tenors([(70 / 365, 24), (436 / 366, 23.2), (801 / 365, 62.4)]), True),
        PUT: (tenors([(157 / 365, 3.5), (523 / 366, 103.5)]), True),
        IRR: (tenors([(127 / 365, 3.5), (493 / 366, 3.5), (762 / 365, 102.6)]), False),
        ZERO: (tenors([((T("2023-07-01") - day).days / 365, 102.0)]), True),
    }


def assert_maps_equal(got, expected):
    assert list(got) == list(expected)
    for oid, (flow, regular) in expected.items():
        assert got[oid][1] is regular, oid
        if flow is None:
            assert got[oid][0] is None, oid
        else:
            pd.testing.assert_series_equal(got[oid][0], flow, obj=oid)


def cached(oid):
    """The one pair the schedule cache holds for the bond."""
    (pair,) = [pair for key, pair in at.CashFlowBuilder.cash_flow_cache.items() if key[0] == oid]
    return pair


def test_cash_flows_by_source(builder):
    assert_maps_equal(builder.get_cash_flow_at("2023-01-04"), expected_map())
    assert sorted(key[0] for key in at.CashFlowBuilder.cash_flow_cache) == sorted([FIX, AMO, ZERO])
    pd.testing.assert_series_equal(cached(AMO)[0],
                                   dated([("2021-03-15", 4), ("2022-03-15", 4), ("2023-03-15", 24),
                                          ("2024-03-15", 23.2), ("2025-03-15", 62.4)]))
    assert builder.get_cash_flow_at("2023-01-09") == {}


def test_the_native_pass_matches_the_functions_it_stands_for(builder, monkeypatch):
    def run():
        at.CashFlowBuilder.cash_flow_cache.clear()
        maps = [builder.get_cash_flow_at(d) for d in DATES]
        return maps, dict(at.CashFlowBuilder.cash_flow_cache)

    native, native_cache = run()
    real = at.calc_cash_flow
    monkeypatch.setattr(at, "calc_cash_flow", lambda *args: real(*args))
    slow, slow_cache = run()
    for a, b in zip(native, slow):
        assert_maps_equal(a, b)
    assert list(native_cache) == list(slow_cache)
    for key, (flow, regular) in slow_cache.items():
        assert native_cache[key][1] is regular
        pd.testing.assert_series_equal(native_cache[key][0], flow)


def test_refused_schedules_fall_back_on_the_expected_cash_flow(builder):
    builder.prepayment_infos[AMO] = repayments(("2023-05-15", 0.2))   # off the coupon dates
    builder.expect_cash_flows[AMO] = dated([("2023-03-15", 4.0), ("2025-03-15", 104.0)])
    got = builder.get_cash_flow_at(DATES[1])
    pd.testing.assert_series_equal(got[AMO][0], tenors([(70 / 365, 4.0), (801 / 365, 104.0)]))
    assert got[AMO][1] is False
    assert cached(AMO) == (None, False)
    # Without an expected cash flow the bond has none, instead of ending the analysis.
    del builder.expect_cash_flows[AMO]
    at.CashFlowBuilder.cash_flow_cache.clear()
    assert builder.get_cash_flow_at(DATES[1])[AMO] == (None, False)
    del builder.expect_cash_flows[IRR]
    assert builder.get_cash_flow_at(DATES[1])[IRR] == (None, False)


def test_the_cache_serves_every_builder_of_the_process(builder, bond_market, monkeypatch):
    first = builder.get_cash_flow_at(DATES[1])
    stored = dict(at.CashFlowBuilder.cash_flow_cache)

    def never(*args):
        raise AssertionError("computed again")

    monkeypatch.setattr(at, "calc_cash_flow", never)
    other = at.CashFlowBuilder(*builder_inputs(list(TERMS)))
    assert at.CashFlowBuilder.cash_flow_cache == stored
    assert_maps_equal(other.get_cash_flow_at(T("2023-01-04")), first)


@pytest.mark.parametrize("record_changes, data_change", [
    pytest.param({(FIX, "coupon_rate"): 0.05}, None, id="another coupon rate"),
    pytest.param({(FIX, "value_date"): T("2021-04-15")}, None, id="another value date"),
    pytest.param({}, ("prepayment_infos", AMO, repayments(("2023-03-15", 0.5), ("2024-03-15", 0.5))),
                 id="other repayments"),
    pytest.param({}, ("coupon_rate_adjustment", FIX, rate_changes(("2021-03-15", 0.03), ("2023-03-15", 0.06))),
                 id="a coupon-rate change"),
])
@pytest.mark.parametrize("functions", [False, True], ids=["native", "through the module's functions"])
def test_a_builder_of_other_terms_gets_its_own_cash_flows(bond_market, monkeypatch, record_changes, data_change,
                                                          functions):
    if functions:
        real = at.calc_cash_flow
        monkeypatch.setattr(at, "calc_cash_flow", lambda *args: real(*args))
    ids, basic, short, dates = builder_inputs(list(TERMS))
    first = at.CashFlowBuilder(ids, basic.copy(), short, dates)
    for (oid, column), value in record_changes.items():
        basic.loc[oid, column] = value
    other = at.CashFlowBuilder(ids, basic, short, dates)
    if data_change:
        attribute, oid, frame = data_change
        getattr(other, attribute)[oid] = frame
    uncached = {}
    for b in (first, other):
        at.CashFlowBuilder.cash_flow_cache.clear()
        uncached[b] = [b.get_cash_flow_at(d) for d in DATES]
    assert any(not flow.equals(uncached[other][1][oid][0]) for oid, (flow, _) in uncached[first][1].items())
    at.CashFlowBuilder.cash_flow_cache.clear()
    for b in (first, other, first):                           # each after the other, both ways
        for d, expected in zip(DATES, uncached[b]):
            assert_maps_equal(b.get_cash_flow_at(d), expected)


@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
def test_the_garbage_collector_is_left_as_found(builder, enabled):
    # Another thread may switch it meanwhile: the call itself never touches it.
    seen = []

    class Watched(dict):
        def __len__(self):
            seen.append(gc.isenabled())
            return super().__len__()

    builder.cash_flow_cache = Watched()
    (gc.enable if enabled else gc.disable)()
    try:
        builder.get_cash_flow_at(DATES[1])
        assert seen and set(seen) == {enabled} and gc.isenabled() is enabled
    finally:
        gc.enable()


def test_a_full_cache_stores_nothing_more(builder):
    cache = at.CashFlowBuilder.cash_flow_cache
    cache.update({("X", i): (None, False) for i in range(LIMIT)})
    assert_maps_equal(builder.get_cash_flow_at(DATES[1]), expected_map())
    assert len(cache) == LIMIT and FIX not in {key[0] for key in cache}


def test_unknown_bonds_and_days_without_data(bond_market, monkeypatch):
    said = []
    monkeypatch.setattr(at.analysis_context.logger, "warn", said.append)
    ids, basic, short, _ = builder_inputs([FIX, "999999.IB"])
    b = at.CashFlowBuilder(ids, basic, short, DATES.append(pd.DatetimeIndex(["2023-01-09"])))
    assert list(b.bond_information_dict) == list(DATES)
    assert said == ["no valuation at date 2023-01-09 00:00:00 with " + str(basic.index)]
    assert b.get_cash_flow_at("2023-01-09") == {} and b.get_cash_flow_at("2020-01-01") == {}
    assert list(b.get_cash_flow_at(DATES[0])) == [FIX]


def test_records_are_read_by_the_flags_they_carry():
    """A hand-made record with only the flags still gets its cash flows."""
    b = object.__new__(at.CashFlowBuilder)
    b.initial_cash_flows = {FIX: dated([("2023-03-15", 3.0), ("2024-03-15", 103.0)])}
    b.expect_cash_flows = {}
    b.bond_information_dict = {DATES[1]: pd.DataFrame({"rebuild": [False, True], "regular": [True, False]},
                                                      index=[FIX, IRR])}
    got = b.get_cash_flow_at(DATES[1])
    assert_maps_equal(got, {FIX: (tenors([(70 / 365, 3.0), (436 / 366, 103.0)]), True), IRR: (None, False)})


def test_expected_cash_flow_of_one_bond(builder):
    pd.testing.assert_series_equal(builder.get_expect_cash_flow_at(IRR, DATES[1]), expected_map()[IRR][0])
    assert builder.get_expect_cash_flow_at(FIX, DATES[1]) is None


def test_each_map_is_timed(builder, caplog):
    caplog.set_level(logging.DEBUG)
    builder.get_cash_flow_at(DATES[0])
    assert caplog.records[-1].getMessage().startswith("CashFlowBuilder.get_cash_flow_at cost ")


# ---- the sample market -------------------------------------------------------------------

def test_cash_flows_reprice_the_sample_markets_valuations(sample_store):
    """Priced at the day's yield, each cash flow gives back the day's dirty price: at
    the coupon frequency when its flag is true, compounded annually when not."""
    with lumeport.using(sample_store):
        ids = list(sample_store.select("bond_info", columns=["order_book_id"])["order_book_id"])
        dates = pd.DatetimeIndex(lumeport.bond.get_trading_dates("2023-05-31", "2023-06-30"))
        basic = lumeport.bond.get_basic_info(ids, fields=FIELDS)
        zero = basic["coupon_frequency"] == 0
        basic.loc[zero, "coupon_method"] = "zero_coupon"
        basic.loc[zero & basic["coupon_rate"].isnull(), "coupon_rate"] = 0.0
        short = lumeport.bond.get_valuation(ids, dates[0], dates[-1], valuation_type="short", fields=SHORT)
        short = short[~short.index.duplicated()]
        b = at.CashFlowBuilder(ids, basic, short, dates)
        priced = set()
        for date in dates:
            day = short.xs(date, level="date")
            for oid, (flow, regular) in b.get_cash_flow_at(date).items():
                frequency = basic.loc[oid, "coupon_frequency"] if regular else None
                price = at.ytm_price(flow, day.loc[oid, "ytm"], frequency)
                assert price == pytest.approx(day.loc[oid, "dirty_price_eod"], rel=1e-6), (oid, date)
                priced.add((oid, regular))
    assert sum(regular for _, regular in priced) > 75 and not all(regular for _, regular in priced)


def sample_builder_inputs(ids, dates):
    basic = lumeport.bond.get_basic_info(ids, fields=FIELDS)
    zero = basic["coupon_frequency"] == 0
    basic.loc[zero, "coupon_method"] = "zero_coupon"
    basic.loc[zero & basic["coupon_rate"].isnull(), "coupon_rate"] = 0.0
    short = lumeport.bond.get_valuation(ids, dates[0], dates[-1], valuation_type="short", fields=SHORT)
    return ids, basic, short[~short.index.duplicated()], dates


def flat_maps(maps):
    """Cash-flow maps (or caches) as flat lists and arrays: keys, flags, sizes (-1
    for None), index values (tenors, or dates as numbers) and amounts."""
    ids, flags, sizes, tenors, amounts = [], [], [], [np.zeros(0)], [np.zeros(0)]
    for day in maps:
        for oid, (flow, regular) in day.items():
            assert type(regular) is bool
            ids.append(oid)
            flags.append(regular)
            sizes.append(-1 if flow is None else len(flow))
            if flow is not None:
                assert flow.name is None and flow.dtype == float and flow.index.dtype in (float, "M8[ns]")
                dated = isinstance(flow.index, pd.DatetimeIndex)
                tenors.append(flow.index.asi8.astype(float) if dated else flow.index.to_numpy())
                amounts.append(flow.to_numpy())
    return ids, flags, sizes, np.concatenate(tenors), np.concatenate(amounts)


def test_the_native_and_the_function_by_function_builder_agree_on_the_sample_market(sample_market, monkeypatch):
    """A year of every bond: the records worked out in one pass equal those that
    _build_bond_information builds date by date, and each date's cash flows served
    natively equal those served through _get_cash_flow_at and the module's
    functions, the shared cache filled alike."""
    ids = list(sample_market.select("bond_info", columns=["order_book_id"])["order_book_id"])
    dates = pd.DatetimeIndex(lumeport.bond.get_trading_dates("2022-12-30", "2023-12-29"))
    inputs = sample_builder_inputs(ids, dates)

    def maps(builder):
        at.CashFlowBuilder.cash_flow_cache.clear()
        return [builder.get_cash_flow_at(d) for d in dates], dict(at.CashFlowBuilder.cash_flow_cache)

    native = at.CashFlowBuilder(*inputs)
    native_maps, native_cache = maps(native)
    real_build, real_calc = at.CashFlowBuilder._build_bond_information, at.calc_cash_flow
    monkeypatch.setattr(at.CashFlowBuilder, "_build_bond_information", lambda self, *a: real_build(self, *a))
    monkeypatch.setattr(at, "calc_cash_flow", lambda *a: real_calc(*a))
    slow = at.CashFlowBuilder(*inputs)
    slow_maps, slow_cache = maps(slow)

    assert list(native.bond_information_dict) == list(slow.bond_information_dict)
    assert sum(len(f) for f in slow.bond_information_dict.values()) > 20000
    for date, record in slow.bond_information_dict.items():
        pd.testing.assert_frame_equal(native.bond_information_dict[date], record, check_exact=True, obj=str(date))
    # Each bond's rows as grouping the client's frame by bond gives them.
    flows = {kind: getattr(lumeport.bond, f"get_{kind}_cash_flow")(ids).rename_axis(["order_book_id", "date"])
             for kind in ("initial", "expected")}
    client = {"initial_cash_flows": flows["initial"]["total_payment"],
              "expect_cash_flows": flows["expected"]["total_payment"],
              "prepayment_infos": lumeport.bond.get_prepayment_info(ids),
              "coupon_rate_adjustment": lumeport.bond.get_basic_info_adjustment(ids, groups=["coupon_rate"])}
    for name, rows in client.items():
        grouped = {key: group.droplevel(0) for key, group in rows.groupby(level="order_book_id")}
        assert list(getattr(native, name)) == list(grouped) and len(grouped) > 5, name
        for key, value in grouped.items():
            assert_equal = pd.testing.assert_series_equal if isinstance(value, pd.Series) else \
                pd.testing.assert_frame_equal
            assert_equal(getattr(native, name)[key], value, check_exact=True)
    mine, theirs = flat_maps(native_maps), flat_maps(slow_maps)
    for a, b in zip(mine, theirs):
        assert np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b
    assert list(native_cache) == list(slow_cache)
    mine, theirs = flat_maps([native_cache]), flat_maps([slow_cache])
    for a, b in zip(mine[1:], theirs[1:]):
        assert np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b
    assert {regular for m in slow_maps for _, regular in m.values()} == {True, False}


def test_the_daily_loop_reads_a_builder_as_its_maps(sample_market, monkeypatch, caplog):
    """A quarter of the daily terms with the builder's cash flows read natively
    equals the terms read from the maps its get_cash_flow_at hands out, and the
    timing lines are those of the same calls."""
    ids = list(sample_market.select("bond_info", columns=["order_book_id"])["order_book_id"])
    caplog.set_level(logging.DEBUG)

    def terms():
        at.CashFlowBuilder.cash_flow_cache.clear()
        caplog.clear()
        frame = at.daily_bond_factor_attribution_terms(ids, "2023-04-01", "2023-06-30")[0]
        return frame, [r.getMessage().split(" cost ")[0] for r in caplog.records if " cost " in r.getMessage()]

    native, native_lines = terms()
    real = at.CashFlowBuilder.get_cash_flow_at
    monkeypatch.setattr(at.CashFlowBuilder, "get_cash_flow_at", lambda self, date: real(self, date))
    through_maps, lines = terms()
    pd.testing.assert_frame_equal(native, through_maps, check_exact=True)
    assert native["carry_return"].notna().sum() > 5000
    assert native_lines == lines and lines.count("CashFlowBuilder.get_cash_flow_at") > 50

