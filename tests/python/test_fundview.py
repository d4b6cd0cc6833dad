import functools
import logging
from collections import OrderedDict
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import lumeport
from norvane.analysis import fundview
from norvane.analysis.context import analysis_context
from norvane.const import AssetType
from norvane.exceptions import InvalidInput
from norvane.marketdata import gainfeed

from helpers import data_warning, holding_series, put_dirty_prices

D = pd.Timestamp
NAN = float("nan")
LEVELS = ["date", "order_book_id", "asset_type"]
# Exchange days of the `calendars` fixture.
D1, D2, D3, D4, D5, D6 = (D(t) for t in ("2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05",
                                         "2024-01-08", "2024-01-09"))
GETTERS = ("get_equity_daily_returns", "get_future_daily_returns", "get_bond_daily_returns",
           "get_public_fund_daily_returns", "get_option_daily_returns", "get_cash_daily_returns")
CASH_BENCHMARK = {"type": "cash", "detail": 0.0001}


holdings = functools.partial(holding_series, sort=True)


def rows_of(frame, order_book_id):
    """(date, weight, return) of one holding's virtual rows."""
    one = frame.xs(order_book_id, level="order_book_id")
    return [(d, w, r) for (d, _), (w, r) in zip(one.index, one[["weight", "return"]].itertuples(index=False))]


@pytest.fixture
def feed(monkeypatch):
    """Every return getter of the feed answers day-of-month / 100 for every id
    (so a return tells the date it was taken for) and records its calls."""
    calls = []

    def fake(name):
        def getter(order_book_ids, dates):
            calls.append((name, list(order_book_ids), list(dates)))
            return pd.DataFrame({oid: [d.day / 100 for d in dates] for oid in order_book_ids},
                                index=dates, dtype=float)
        return getter
    for name in GETTERS:
        monkeypatch.setattr(gainfeed, name, fake(name))
    return calls


# ---- benchmark description --------------------------------------------------------

MIXED = {"000300.XSHG": 0.5, "ZVB001.INDX": 0.501}


class WeightMap(dict):
    pass


SUBCLASSED = WeightMap(a=0.3, b=0.7)


@pytest.mark.parametrize("info, expected", [
    pytest.param({"type": "index", "detail": "000300.XSHG"}, ("000300.XSHG", "index", "000300.XSHG"),
                 id="index without a name"),
    pytest.param({"type": "mixed_index", "detail": MIXED}, (str(MIXED), "mixed_index", MIXED),
                 id="mixed 0.5 + 0.501"),
    pytest.param({"type": "mixed_index", "detail": SUBCLASSED, "name": "混合"},
                 ("混合", "mixed_index", SUBCLASSED), id="dict subclass as mixed detail"),
    pytest.param({"type": "yield_rate", "detail": "YIELD1Y", "name": None}, ("YIELD1Y", "yield_rate", "YIELD1Y"),
                 id="name None"),
    pytest.param({"type": "cash", "detail": 0}, ("0.0", "cash", 0.0), id="cash 0"),
    # A return of 1 a date no cash account earns: its scale is told.
    pytest.param({"type": "cash", "detail": True, "name": ""}, ("", "cash", 1.0), id="cash True, empty name"),
    pytest.param({"type": "cash", "detail": 0.0001, "name": 7, "other": [1]}, (7, "cash", 0.0001),
                 id="name of any type, extra keys"),
])
def test_well_formed_descriptions(info, expected):
    before = repr(info)
    with data_warning("a cash benchmark earning 1 on every date", expected=info["detail"] is True):
        got = fundview.checked_benchmark_info(info)
    assert got == expected
    assert [type(x) for x in got] == [type(x) for x in expected]
    assert repr(info) == before


@pytest.mark.parametrize("info", [
    pytest.param({"detail": "000300.XSHG"}, id="no type"),
    pytest.param({"type": "index"}, id="no detail"),
    pytest.param({"type": "stock", "detail": "000300.XSHG"}, id="unknown type"),
    pytest.param({"type": 1, "detail": "000300.XSHG"}, id="type not text"),
    pytest.param({"type": "index", "detail": ["000300.XSHG"]}, id="index detail not text"),
    pytest.param({"type": "yield_rate", "detail": 0.02}, id="rate detail not text"),
    pytest.param({"type": "mixed_index", "detail": [("A", 1.0)]}, id="mixed detail not a dict"),
    pytest.param({"type": "cash", "detail": "0.01"}, id="cash as text"),
    pytest.param({"type": "cash", "detail": None}, id="cash None"),
])
def test_malformed_descriptions_name_the_whole_description(info):
    with pytest.raises(InvalidInput) as err:
        fundview.checked_benchmark_info(info)
    assert err.value.message == "基准格式有误: " + str(info)


@pytest.mark.parametrize("weight", ["x", Decimal("0.5")], ids=["text", "Decimal"])
def test_mixed_weights_that_are_no_numbers_are_told_before_they_are_added(weight):
    info = {"type": "mixed_index", "detail": {"A": weight, "B": 0.5}}
    with pytest.raises(InvalidInput) as err:
        fundview.checked_benchmark_info(info)
    assert err.value.message.startswith("基准格式有误: " + str(info) + ": the weight of 'A' is ")
    assert repr(weight) + ", no number" in err.value.message


@pytest.mark.parametrize("weights", [{"A": 0.5, "B": 0.499}, {}, {"A": 50, "B": 50}],
                         ids=["0.999", "empty", "percent"])
def test_mixed_weights_must_sum_to_one(weights):
    with pytest.raises(InvalidInput) as err:
        fundview.checked_benchmark_info({"type": "mixed_index", "detail": weights})
    assert err.value.message == "混合指数基准权重之和不为100%"


@pytest.mark.parametrize("call, text", [
    pytest.param(lambda: fundview.checked_benchmark_info(OrderedDict(type="index", detail="A")), "OrderedDict",
                 id="ordered dict"),
    pytest.param(lambda: fundview.checked_benchmark_info(["index", "A"]), "list", id="list"),
    pytest.param(lambda: fundview.checked_benchmark_info(None), "NoneType", id="None"),
    pytest.param(lambda: fundview.checked_benchmark_info(benchmark_info={"type": "index", "detail": "A"}), "",
                 id="by keyword"),
])
def test_descriptions_of_the_wrong_type(call, text):
    with pytest.raises(TypeError) as err:
        call()
    assert text in str(err.value)


# ---- virtual holdings: every kind of asset from the market ---------------------------

# Prices of D1..D4; the weights of D1..D3 stand at D2..D4.
PRICED = {
    "S": (AssetType.STOCK, "close", [10.0, 10.1, 10.0, 10.5]),
    "CB": (AssetType.CONVERTIBLE, "close", [100.0, 101.0, 102.0, 100.98]),
    "FU": (AssetType.FUTURES, "settlement", [4000.0, 4040.0, 4000.0, 4080.0]),
    "OP": (AssetType.OPTION, "close", [0.10, 0.11, 0.099, 0.1089]),
}
BOND_DIRTY = [100.0, 100.5, 100.2, 100.7]
FUND_NAV = [1.0, 1.01, 1.0201, 1.0]
SPECIAL = [0.002, -0.001, 0.003]  # the HK holding's share of the portfolio's return on D2..D4
ALL_KINDS = {**{oid: kind for oid, (kind, _, _) in PRICED.items()}, "B": AssetType.BOND,
             "F": AssetType.PUBLIC_FUND, "CASH": AssetType.CASH, "HK": AssetType.HK_STOCK}


def changes(levels):
    return [b / a - 1 for a, b in zip(levels, levels[1:])]


EXPECTED_RETURNS = {**{oid: changes(p) for oid, (_, _, p) in PRICED.items()}, "B": changes(BOND_DIRTY),
                    "F": changes(FUND_NAV), "CASH": [0.0, 0.0, 0.0]}


def weight_of(oid, day):
    return (1 + sorted(ALL_KINDS).index(oid)) / 100 + day / 1000


@pytest.fixture
def every_kind(calendars):
    days = [D1, D2, D3, D4]
    for oid, (_, field, prices) in PRICED.items():
        calendars.insert("prices", [{"order_book_id": oid, "date": d, field: p} for d, p in zip(days, prices)])
    put_dirty_prices(calendars, {"B": dict(zip(days, BOND_DIRTY))})
    calendars.insert("funds", [{"order_book_id": "F", "type": "Stock", "accrued_daily": 0.0}])
    calendars.insert("fund_navs", [{"order_book_id": "F", "date": d, "adjusted_net_value": v}
                                   for d, v in zip(days, FUND_NAV)])
    weights = holdings([(d, oid, kind, weight_of(oid, i)) for i, d in enumerate(days[:3])
                        for oid, kind in ALL_KINDS.items()])
    special = pd.Series(SPECIAL, name="return", index=pd.MultiIndex.from_tuples(
        [(d, "HK", AssetType.HK_STOCK) for d in days[1:]], names=LEVELS))
    return weights, special


@pytest.mark.parametrize("oid", sorted(ALL_KINDS))
def test_each_kind_stands_beside_its_return_of_the_next_date(every_kind, oid):
    weights, special = every_kind
    got = fundview.prepare_virtual_holding(weights, special)
    assert got.columns.tolist() == ["weight", "return"] and got.index.names == LEVELS
    assert got.index.is_monotonic_increasing and len(got) == len(weights)
    rows = rows_of(got, oid)
    assert [d for d, _, _ in rows] == [D2, D3, D4]
    assert [w for _, w, _ in rows] == [weight_of(oid, i) for i in range(3)]
    expected = EXPECTED_RETURNS.get(oid) or [c / weight_of(oid, i) for i, c in enumerate(SPECIAL)]
    np.testing.assert_allclose([r for _, _, r in rows], expected, rtol=1e-12)


def test_one_fetch_per_held_group_for_all_its_ids_and_dates(feed, calendars):
    weights = holdings([(d, oid, kind, 0.1) for d in (D1, D2) for oid, kind in
                        [("S", AssetType.STOCK), ("CB", AssetType.CONVERTIBLE), ("B", AssetType.BOND),
                         ("B2", AssetType.BOND), ("CASH", AssetType.CASH)]])
    fundview.prepare_virtual_holding(weights)
    assert feed == [("get_equity_daily_returns", ["CB", "S"], [D2, D3]),
                    ("get_bond_daily_returns", ["B", "B2"], [D2, D3]),
                    ("get_cash_daily_returns", ["CASH"], [D2, D3])]


def test_convertibles_alone_make_the_equity_group(feed, calendars):
    fundview.prepare_virtual_holding(holdings([(D1, "CB", AssetType.CONVERTIBLE, 1.0)]))
    assert feed == [("get_equity_daily_returns", ["CB"], [D2])]


def test_the_weights_passed_in_are_left_as_they_were(feed, calendars):
    weights = holdings([(D1, "S", AssetType.STOCK, 0.5), (D2, "S", AssetType.STOCK, 0.6)], name="w")
    before = weights.copy()
    fundview.prepare_virtual_holding(weights)
    pd.testing.assert_series_equal(weights, before)
    assert weights.index.get_level_values("date").tolist() == [D1, D2]


# ---- virtual holdings: the shift of dates ---------------------------------------------

@pytest.mark.parametrize("stock_days, bond_days, stock_rows, bond_rows", [
    # A group absent on some days: its weight of T-1 still stands at T, not at its next date.
    pytest.param([D1, D2, D3, D4, D5], [D1, D2, D5],
                 [(D2, D1), (D3, D2), (D4, D3), (D5, D4), (D6, D5)], [(D2, D1), (D3, D2), (D6, D5)],
                 id="bonds absent on D3 and D4"),
    pytest.param([D1, D2, D3], [D1, D2, D3], [(D2, D1), (D3, D2), (D4, D3)], [(D2, D1), (D3, D2), (D4, D3)],
                 id="every group on every date"),
    # One group alone moves each date to its next date, consecutive or not.
    pytest.param([D1, D3, D5], [], [(D3, D1), (D5, D3), (D6, D5)], [], id="a single group with gaps"),
    pytest.param([], [D2], [], [(D3, D2)], id="a single date"),
])
def test_weights_move_to_the_portfolios_next_date(feed, calendars, stock_days, bond_days, stock_rows,
                                                  bond_rows):
    day = {d: i for i, d in enumerate([D1, D2, D3, D4, D5])}
    weights = holdings([(d, "S", AssetType.STOCK, 0.1 + day[d]) for d in stock_days]
                       + [(d, "B", AssetType.BOND, 0.2 + day[d]) for d in bond_days])
    got = fundview.prepare_virtual_holding(weights)
    for oid, base, expected in (("S", 0.1, stock_rows), ("B", 0.2, bond_rows)):
        if expected:
            # The fake feed's return is the day of the date it was asked for.
            assert rows_of(got, oid) == [(t, base + day[held], t.day / 100) for t, held in expected]


def test_the_last_date_moves_to_the_next_exchange_day_even_for_bonds(feed, calendars):
    # Sunday Feb 18 trades on the interbank market only.
    got = fundview.prepare_virtual_holding(holdings([("2024-02-08", "B", AssetType.BOND, 1.0)]))
    assert got.index.get_level_values("date").tolist() == [D("2024-02-19")]


# ---- virtual holdings: other asset types and failures -------------------------------------

def special_returns(values, levels=LEVELS):
    index = pd.MultiIndex.from_tuples([(D(d), "HK", AssetType.HK_STOCK)[:len(levels)] for d in values],
                                      names=levels)
    return pd.Series(list(values.values()), index=index, name="return")


@pytest.mark.parametrize("weights, special, expected", [
    pytest.param([0.2, 0.0], None, [0.0, NAN], id="no special returns"),
    pytest.param([0.2, 0.1], special_returns({D2: 0.004, D3: 0.001}), [0.02, 0.01], id="share over weight"),
    pytest.param([0.2, 0.1], special_returns({D2: 0.004, D3: 0.001}, LEVELS[:2]), [0.02, 0.01],
                 id="date and id levels only"),
    pytest.param([0.2, 0.0], special_returns({D2: 0.004}), [0.02, NAN], id="a missing date"),
])
def test_other_types_take_their_share_of_the_portfolio_return(feed, calendars, weights, special, expected):
    with data_warning("^prepare_virtual_holding: argument 'special_assets_return': no returns for 'HK' "
                      f"on {D2:%Y-%m-%d}; their returns are 0.0 there", expected=special is None):
        got = fundview.prepare_virtual_holding(
            holdings([(d, "HK", AssetType.HK_STOCK, w) for d, w in zip([D1, D2], weights)]), special)
    dates, held, returns = zip(*rows_of(got, "HK"))
    assert dates == (D2, D3) and list(held) == weights
    np.testing.assert_allclose(returns, expected, rtol=1e-12)
    assert feed == []


def test_a_fundview_names_its_own_argument_for_special_returns(feed, calendars):
    # Fundview's argument is special_asset_return, whatever prepare_virtual_holding calls it.
    weights = holdings([(d, "HK", AssetType.HK_STOCK, 0.2) for d in (D1, D2)])
    with data_warning("^Fundview: argument 'special_asset_return': no returns for 'HK' on "
                      f"{D2:%Y-%m-%d}, {D3:%Y-%m-%d}; their returns are 0.0 there"):
        fundview.Fundview(weights, CASH_BENCHMARK)


@pytest.mark.parametrize("listed", [
    pytest.param([("F1", 0.0)], id="not in the fund list"),
    pytest.param([("F1", 0.0), ("F9", 0.0), ("F9", 1.0)], id="listed twice, unlike"),
])
def test_a_fund_without_returns_names_the_fund_and_the_date(calendars, listed):
    calendars.insert("funds", [{"order_book_id": oid, "type": "Stock", "accrued_daily": a} for oid, a in listed])
    calendars.insert("fund_navs", [{"order_book_id": oid, "date": d, "adjusted_net_value": 1.0}
                                   for oid in ("F1", "F9") for d in (D1, D2, D3)])
    weights = holdings([(d, oid, AssetType.PUBLIC_FUND, 0.5) for d in (D1, D2) for oid in ("F1", "F9")])
    with pytest.raises(KeyError) as err:
        fundview.prepare_virtual_holding(weights)
    assert "没有日收益率: F9 2024-01-03 (its return getter leaves F9 out: a public fund the client's fund list " \
           "does not hold" in str(err.value)


@pytest.mark.parametrize("weights, special, error", [
    pytest.param(holdings([]), None, ValueError, id="no weights"),
    pytest.param(pd.Series([0.5], index=pd.DatetimeIndex([D1], name="date")), None, KeyError,
                 id="weights on dates alone"),
    pytest.param(holdings([(D1, "HK", AssetType.HK_STOCK, 0.5)]), special_returns({D2: 0.1}).rename("r"),
                 KeyError, id="special returns not named return"),
])
def test_bad_input_fails_with_an_error(feed, calendars, weights, special, error):
    with pytest.raises(error):
        fundview.prepare_virtual_holding(weights, special)


def test_twice_the_same_special_return_fails_in_the_pivot(feed, calendars):
    special = pd.concat([special_returns({D2: 0.1}), special_returns({D2: 0.2})])
    with pytest.raises(ValueError):
        fundview.prepare_virtual_holding(holdings([(D1, "HK", AssetType.HK_STOCK, 0.5)]), special)


# ---- Fundview -----------------------------------------------------------------------------

# Held on D1, D2 and D4: the virtual holdings stand on D2, D4 and D5, none on D3.
HELD = [(D1, 0.6, 0.4), (D2, 0.5, 0.5), (D4, 0.3, 0.7)]


@pytest.fixture
def weights(feed, calendars):
    return holdings([(d, "S", AssetType.STOCK, s) for d, s, _ in HELD]
                    + [(d, "B", AssetType.BOND, b) for d, _, b in HELD])


def gapped_view(weights, *args, **kwargs):
    """A Fundview of the `weights` above, which hold nothing at the close before D4: it says so."""
    with data_warning(f"^Fundview: argument 'daily_weights': no holdings on {D3:%Y-%m-%d}; the portfolio earns 0.0 "
                      r"there \(likely cause: a close missing from the weights\)$"):
        return fundview.Fundview(weights, *args, **kwargs)


def test_the_daily_return_is_summed_from_the_virtual_holdings_over_every_trading_day(weights):
    view = gapped_view(weights, CASH_BENCHMARK)
    got = view.portfolio_daily_return
    # Weights of (D1, D2, D4) times the fake returns of (D2, D4, D5); D3 holds nothing.
    assert got.index.tolist() == [D2, D3, D4, D5] and got.name is None and got.index.name is None
    np.testing.assert_allclose(got.to_numpy(), [0.03, 0.0, 0.05, 0.08], rtol=1e-12)
    held = view.portfolio_holding_return_no_leverage
    assert held.index.tolist() == [D2, D3, D4, D5]
    np.testing.assert_allclose(held.to_numpy(), [0.03, NAN, 0.05, 0.08], rtol=1e-12)
    assert view.shifted_asset_weight_no_leverage is view.shifted_asset_weight


def test_members_and_their_caching(weights, monkeypatch):
    calls = []

    def fake_benchmark(*args):
        calls.append(args)
        return pd.Series(0.0, index=args[2])
    monkeypatch.setattr(fundview, "get_benchmark_daily_return", fake_benchmark)
    returns = pd.Series([0.01, 0.02], index=pd.DatetimeIndex([D2, D3], name="day"))
    view = gapped_view(weights, CASH_BENCHMARK, returns)     # the period ends on the gap

    assert type(view).__bases__ == (object,)
    assert list(vars(view)) == ["asset_weight", "portfolio_virtual_holdings", "shifted_leverage_ratio",
                                "portfolio_daily_return", "benchmark_info", "benchmark_name",
                                "benchmark_type", "benchmark_detail"]
    assert view.asset_weight is weights and view.benchmark_info is CASH_BENCHMARK
    assert (view.benchmark_name, view.benchmark_type, view.benchmark_detail) == ("0.0001", "cash", 0.0001)
    assert view.portfolio_daily_return is returns
    assert view.shifted_asset_weight.name == "weight" and view.asset_holding_return.name == "return"
    assert view.shifted_asset_weight.index.equals(view.portfolio_virtual_holdings.index)

    first, second = view.dates, view.dates
    assert first is not second and first.equals(returns.index) and first.name == "date"
    assert returns.index.name == "day"

    got = view.benchmark_daily_return
    assert view.benchmark_daily_return is got and vars(view)["benchmark_daily_return"] is got
    assert len(calls) == 1 and calls[0][:2] == ("cash", 0.0001) and calls[0][2].equals(first)
    assert "benchmark_holding_return" not in vars(view)
    assert view.benchmark_holding_return.tolist() == [0.0001, 0.0001]


def test_a_failing_benchmark_read_stores_nothing(weights, monkeypatch):
    answers = [RuntimeError("no data"), pd.Series([0.5])]

    def flaky(*args):
        answer = answers.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer
    monkeypatch.setattr(fundview, "get_benchmark_daily_holding_return", flaky)
    view = gapped_view(weights, CASH_BENCHMARK)
    with pytest.raises(RuntimeError):
        view.benchmark_holding_return
    assert view.benchmark_holding_return.tolist() == [0.5]


@pytest.mark.parametrize("labels", [[0, 1, 2], [D5, D4, D2]], ids=["any labels", "descending dates"])
def test_a_leverage_series_is_re_dated_in_place_by_position(weights, labels):
    leverage = pd.Series([1.0, 2.0, 4.0], index=labels)
    view = gapped_view(weights, CASH_BENCHMARK, leverage_ratio=leverage)
    assert view.shifted_leverage_ratio is leverage
    assert leverage.index.tolist() == [D2, D4, D5] and leverage.tolist() == [1.0, 2.0, 4.0]
    plain = view.shifted_asset_weight.xs("S", level="order_book_id")
    less = view.shifted_asset_weight_no_leverage.xs("S", level="order_book_id")
    np.testing.assert_allclose(less.to_numpy(), plain.to_numpy() / [1.0, 2.0, 4.0])
    np.testing.assert_allclose(view.portfolio_holding_return_no_leverage.dropna().to_numpy(),
                               [0.03 / 1, 0.05 / 2, 0.08 / 4])


def test_a_number_divides_every_weight(weights):
    view = gapped_view(weights, CASH_BENCHMARK, leverage_ratio=2)
    pd.testing.assert_series_equal(view.shifted_asset_weight_no_leverage, view.shifted_asset_weight / 2,
                                   check_names=False)
    np.testing.assert_allclose(view.portfolio_holding_return_no_leverage.to_numpy(),
                               [0.015, NAN, 0.025, 0.04])


def test_a_leverage_series_of_the_wrong_length_leaves_the_series_alone(weights):
    leverage = pd.Series([1.0, 2.0], index=["a", "b"])
    with pytest.raises(ValueError, match=r"^Argument 'leverage_ratio' holds 2 ratios for the 3 dates of 'daily_weights'"):
        fundview.Fundview(weights, CASH_BENCHMARK, leverage_ratio=leverage)
    assert leverage.index.tolist() == ["a", "b"]


@pytest.mark.parametrize("zero", [0, 0.0])
def test_a_leverage_of_zero_is_refused_before_the_holdings_are_built(weights, feed, zero):
    with pytest.raises(ZeroDivisionError, match="Argument 'leverage_ratio' is 0"):
        fundview.Fundview(weights, CASH_BENCHMARK, leverage_ratio=zero)
    assert feed == []


def test_the_description_is_checked_before_the_holdings_are_built(weights, feed):
    leverage = pd.Series([1.0, 2.0, 4.0])
    with pytest.raises(InvalidInput):
        fundview.Fundview(weights, {"type": "index"}, leverage_ratio=leverage)
    assert feed == []
    assert leverage.index.tolist() == [0, 1, 2]


# ---- the run's memo -------------------------------------------------------------------------

def stock_weights(oid, weight):
    return holdings([(d, oid, AssetType.STOCK, weight) for d in (D1, D2)])


def test_one_run_shares_the_first_fundview(feed, calendars, caplog):
    caplog.set_level(logging.DEBUG, logger="norvane.analysis")
    with analysis_context.do(2, "test"):
        first = fundview.get_fundview_from_context(stock_weights("A", 0.5), CASH_BENCHMARK)
        other = {"type": "index", "detail": "X"}
        again = fundview.get_fundview_from_context(stock_weights("B", 0.9), other, None, None, 2)
    assert again is first and first.benchmark_type == "cash" and first.shifted_leverage_ratio is None
    lines = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG and "benchmark_info" in r.message]
    assert lines[-2:] == ["benchmark_info: %s, leverage_ratio: None, special_assets_return: None" % CASH_BENCHMARK,
                          "benchmark_info: %s, leverage_ratio: 2, special_assets_return: None" % other]


@pytest.mark.parametrize("framed", [False, True], ids=["outside any run", "in runs of their own"])
def test_unrelated_calls_each_get_their_own_fundview(feed, calendars, framed):
    views = []
    for oid in ("A", "B"):
        if framed:
            with analysis_context.do(1, "test"):
                views.append(fundview.get_fundview_from_context(stock_weights(oid, 0.5), CASH_BENCHMARK))
        else:
            views.append(fundview.get_fundview_from_context(stock_weights(oid, 0.5), CASH_BENCHMARK))
    assert [v.asset_weight.index.get_level_values("order_book_id")[0] for v in views] == ["A", "B"]
    assert analysis_context.get_data("fundview") is None


def test_a_failed_build_stores_nothing(feed, calendars):
    with analysis_context.do(1, "test"):
        with pytest.raises(InvalidInput):
            fundview.get_fundview_from_context(stock_weights("A", 0.5), {"type": "nothing", "detail": 1})
        view = fundview.get_fundview_from_context(stock_weights("B", 0.5), CASH_BENCHMARK)
        assert analysis_context.get_data("fundview") is view


def test_whatever_the_run_keeps_is_handed_back(feed, calendars):
    with analysis_context.do(1, "test"):
        analysis_context.set_data("fundview", "kept")
        assert fundview.get_fundview_from_context(stock_weights("A", 0.5), CASH_BENCHMARK) == "kept"
    assert feed == []


# ---- the sample market ----------------------------------------------------------------------

STOCKS = ["000002.XSHE", "600000.XSHG", "000010.XSHE"]
BONDS = ["180004.IB", "190010.IB", "200006.IB"]
FUND = "009001"
INDEX = "000901.XSHG"


@pytest.fixture(scope="module")
def sample_view(sample_store):
    with lumeport.using(sample_store):
        # No interbank-only day falls in this span or just before it.
        days = pd.DatetimeIndex(lumeport.get_trading_dates("2023-07-03", "2023-09-28")[:60])
        ids = [(oid, AssetType.STOCK) for oid in STOCKS] + [(oid, AssetType.BOND) for oid in BONDS] \
            + [(FUND, AssetType.PUBLIC_FUND)]
        rng = np.random.default_rng(7)
        weights = holdings([(d, oid, kind, w) for d in days
                            for (oid, kind), w in zip(ids, rng.dirichlet(np.ones(len(ids))) * 0.95)])
        # 000010.XSHE is no instrument of the sample market: it earns 0.0, and the caller hears of it.
        with data_warning("^Fundview: argument 'daily_weights': no close prices for '000010.XSHE' on 60 dates from "
                          "2023-07-04 to 2023-09-25; their returns are 0.0 there"):
            view = fundview.Fundview(weights, {"type": "index", "detail": INDEX})
        view.benchmark_daily_return, view.benchmark_holding_return
        yield days, weights, view


def by_hand(day, previous, weights):
    """Sum of each holding's weight of `previous` times its return of `day`, from the client's own data."""
    closes = lumeport.get_price(STOCKS, previous, day, fields="close", expect_df=True)["close"].unstack(0)
    actions = lumeport.get_dividend(STOCKS, day, day)
    assert actions is None or actions.empty
    stock = closes.loc[day] / closes.loc[previous] - 1
    values = lumeport.bond.get_valuation(BONDS, previous, day, valuation_type="short").reset_index()
    values = values.set_index(["order_book_id", "date"])
    now, then = values.xs(day, level="date"), values.xs(previous, level="date")
    assert (now["accrued_interest_eod"] > then["accrued_interest_eod"]).all()  # no coupon on the day
    bond = (now["dirty_price_eod"] + then["residual_principal"] - now["residual_principal"]
            - then["dirty_price_eod"]) / then["dirty_price_eod"]
    nav = lumeport.fund.get_nav(FUND, previous, day, "adjusted_net_value", expect_df=True)["adjusted_net_value"]
    fund = pd.Series({FUND: nav.iloc[-1] / nav.iloc[0] - 1})
    held = weights.xs(previous, level="date").droplevel("asset_type")
    return sum((held[oid] * r for part in (stock, bond, fund) for oid, r in part.items()))


@pytest.mark.parametrize("position", [9, 41])
def test_sample_daily_return_is_weights_times_returns(sample_store, sample_view, position):
    days, weights, view = sample_view
    with lumeport.using(sample_store):
        expected = by_hand(days[position], days[position - 1], weights)
    assert view.portfolio_daily_return[days[position]] == pytest.approx(expected, rel=1e-9)


def test_sample_fundview_members_share_the_analysis_dates(sample_store, sample_view):
    days, weights, view = sample_view
    with lumeport.using(sample_store):
        next_day = D(lumeport.get_next_trading_date(days[-1]))
    dates = view.dates
    assert dates.tolist() == list(days[1:]) + [next_day]
    assert len(view.portfolio_virtual_holdings) == len(weights)
    for member in (view.benchmark_daily_return, view.benchmark_holding_return,
                   view.portfolio_holding_return_no_leverage):
        assert member.index.equals(dates) and member.notna().all()
    np.testing.assert_allclose(view.portfolio_holding_return_no_leverage, view.portfolio_daily_return, rtol=1e-12)
    # Stocks and bonds held across the index's weights: close to, not equal to, the index.
    assert (view.benchmark_daily_return - view.benchmark_holding_return).abs().max() < 1e-3
