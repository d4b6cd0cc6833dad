import functools
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from helpers import Refused, data_warning, data_warnings_of, holding_series, mistake_table
import lumeport
from norvane.analysis.hedging import hedging
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution, get_linear_derivative_gainsplit
from norvane.analysis.hedging.lookthru import equity_lookthru, get_derivatives_underlying_index
from norvane.const import AssetType
from norvane.marketdata import quotebook

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402
import fund_analyses  # noqa: E402

D = pd.bdate_range("2024-01-01", periods=6, name="date")


holdings = functools.partial(holding_series, sort=True)


def pair_weights(rows):
    """Derivative weights on (date, order_book_id) from (date, id, weight) rows."""
    index = pd.MultiIndex.from_tuples([r[:2] for r in rows], names=["date", "order_book_id"])
    return pd.Series([float(r[2]) for r in rows], index=index)


# Future F on index I: 100, 102, 101 against 99, 100, 100.5 on D0..D2.
PRICES = pd.DataFrame({"F": [100.0, 102.0, 101.0], "I": [99.0, 100.0, 100.5]}, index=D[:3])


# An ETF near 3 tracking an index near 3,000.
ETF_PRICES = pd.DataFrame({"E": [3.0, 3.03, 3.0], "I": [3000.0, 3024.0, 3003.0]}, index=D[:3])


class TestLinearDerivativeGainsplit:
    @pytest.fixture(autouse=True)
    def made_up_futures(self, instrument_types):
        """The made-up ids are futures to the instrument data, as their prices near their underlyings' show."""
        instrument_types(dict.fromkeys(["F", "G", "E"], AssetType.FUTURES))

    @pytest.mark.parametrize("registered, own_scale", [
        (AssetType.FUND, True), (AssetType.OPTION, True), (AssetType.FUTURES, False), (None, False)])
    def test_untyped_weights_are_priced_as_the_instrument_data_types_each_id(self, instrument_types, registered,
                                                                             own_scale):
        instrument_types({} if registered is None else {"E": registered})
        w = pair_weights([(D[1], "E", 0.2), (D[2], "E", -0.2)])
        args = (ETF_PRICES[["E"]], ETF_PRICES[["I"]], {"E": "I"})
        with data_warning(r"^get_linear_derivative_gainsplit: argument 'asset_weight' carries no asset type, and "
                          r"the instrument data knows none of E: each is taken as quoted on its underlying's scale",
                          expected=registered is None):
            got = get_linear_derivative_gainsplit(w, *args)
        e, i = ETF_PRICES["E"], ETF_PRICES["I"]
        underlying = (i.diff() / (i if own_scale else e).shift()).iloc[1:]
        held = np.array([0.2, -0.2])
        np.testing.assert_allclose(got[0]["E"], held * (e.pct_change().iloc[1:] - underlying), rtol=1e-12, atol=1e-15)
        np.testing.assert_allclose(got[1] + got[2], held * underlying, rtol=1e-12, atol=1e-15)
        # The same as weights that say the type themselves.
        typed = pd.concat({registered or AssetType.FUTURES: w}, names=["asset_type"]).reorder_levels([1, 2, 0])
        residual, long_r, short_r = get_linear_derivative_gainsplit(typed, *args)
        pd.testing.assert_frame_equal(got[0], residual)
        pd.testing.assert_series_equal(got[1], long_r)
        pd.testing.assert_series_equal(got[2], short_r)

    def test_worked_example(self):
        w = pair_weights([(D[1], "F", -0.5), (D[2], "F", -0.5)])
        residual, long_r, short_r = get_linear_derivative_gainsplit(w, PRICES[["F"]], PRICES[["I"]], {"F": "I"})
        np.testing.assert_allclose(residual["F"], [-0.005, 0.5 * 1.5 / 102], rtol=0, atol=1e-15)
        np.testing.assert_allclose(short_r, [-0.005, -0.5 * 0.5 / 102], rtol=0, atol=1e-15)
        assert (long_r == 0.0).all()
        assert list(long_r.index) == list(D[1:3]) and long_r.index.name == "date" and long_r.name is None
        # The two parts add up to the weighted price return of the future.
        price_return = PRICES["F"].pct_change().iloc[1:]
        np.testing.assert_allclose(residual["F"] + short_r, -0.5 * price_return, rtol=0, atol=1e-15)

    def test_alignment_sides_and_missing_returns(self):
        prices = pd.DataFrame({
            "F": [100.0, 102.0, 101.0, 103.0, 104.0], "G": [50.0, np.nan, 51.0, 52.0, 53.0],
            "E": [2.0, 2.02, 2.04, 2.01, 2.00], "I": [99.0, 100.0, 100.5, 102.0, 103.0],
            "J": [2.0, 2.01, 2.03, 2.0, 1.99]}, index=D[:5])
        w = pair_weights([
            (D[1], "F", 0.0),         # a zero weight is long and adds 0.0
            (D[1], "E", 0.3),
            (D[2], "F", -0.5),        # only short on this date
            (D[3], "F", 0.2), (D[3], "E", -0.1),
            (D[0], "E", 0.4),         # on the first price date: no return at all
        ])
        # G is never weighted and misses a price; F and G share I, passed twice, and a
        # second column labelled I (not the first) must not be read.
        underlying = pd.concat([prices[["I", "I"]], prices[["J"]], prices[["J"]].rename(columns={"J": "I"})], axis=1)
        # A weight on the first price date and none on the last: dated as raw weights are.
        with data_warning("argument 'asset_weight' looks dated as raw weights"):
            residual, long_r, short_r = get_linear_derivative_gainsplit(
                w, prices[["F", "G", "E"]], underlying, {"F": "I", "G": "I", "E": "J", "X": "Y"})
        assert list(residual.columns) == ["E", "F", "G"]
        assert list(residual.index) == list(D[:5])            # weight dates and price dates after the first
        assert (residual.loc[D[0]] == 0.0).all()                # no return on the first price date
        assert (residual["G"] == 0.0).all()
        assert (residual.loc[D[4]] == 0.0).all()                # a price date without weights
        assert list(long_r.index) == list(D[:4])                # weight dates only
        u = lambda d, col, under: (prices[under][D[d]] - prices[under][D[d - 1]]) / prices[col][D[d - 1]]  # noqa: E731
        expected_long = [0.0, 0.3 * u(1, "E", "J"), 0.0, 0.2 * u(3, "F", "I")]
        expected_short = [0.0, 0.0, -0.5 * u(2, "F", "I"), -0.1 * u(3, "E", "J")]
        np.testing.assert_allclose(long_r, expected_long, rtol=0, atol=1e-15)
        np.testing.assert_allclose(short_r, expected_short, rtol=0, atol=1e-15)

    def test_errors(self):
        w = pair_weights([(D[1], "F", -0.5)])
        with pytest.raises(KeyError):
            get_linear_derivative_gainsplit(w, PRICES[["F"]], PRICES[["I"]], {})
        with pytest.raises(KeyError, match="K"):
            get_linear_derivative_gainsplit(w, PRICES[["F"]], PRICES[["I"]], {"F": "K"})
        twice = pd.concat([w, w])
        with pytest.raises(ValueError, match=r"Argument 'asset_weight' holds an id twice on one date \('F' on "):
            get_linear_derivative_gainsplit(twice, PRICES[["F"]], PRICES[["I"]], {"F": "I"})


def fixed_split(residual, long_r, short_r):
    """Stands in for the derivative split with given parts."""
    return lambda *args: (residual, long_r, short_r)


class TestDailyHedgingAttribution:
    @pytest.mark.parametrize("long_w, short_w, L, S, alpha, timing", [
        (1.0, -0.8, 0.012, -0.008, 0.0016, 0.0024),       # ratio 1.25
        (0.6, -0.8, 0.006, -0.008, 0.0, -0.002),          # ratio 0.75
        (0.8, -0.8, 0.006, -0.008, -0.002, 0.0),          # ratio exactly 1
        (1.0, 0.0, 0.012, 0.0, 0.0, 0.012),               # nothing short: infinite ratio
    ])
    def test_worked_examples(self, monkeypatch, long_w, short_w, L, S, alpha, timing):
        dates = D[1:2]
        residual = pd.DataFrame({"F": [0.0003]}, index=dates)
        monkeypatch.setattr(hedging, "get_linear_derivative_gainsplit",
                            fixed_split(residual, pd.Series([L], index=dates), pd.Series([S], index=dates)))
        weights = holdings([(D[1], "E", AssetType.FUND, long_w), (D[1], "F", AssetType.FUTURES, short_w)])
        p = pd.Series([0.005], index=dates)
        got = get_daily_hedging_attribution(weights, weights * 0, PRICES, p, {"F": "I"}, False)
        assert list(got.columns) == ["F", "alpha_return", "market_timing_return", "other_return"]
        assert got.loc[D[1], "alpha_return"] == pytest.approx(alpha, abs=1e-15)
        assert got.loc[D[1], "market_timing_return"] == pytest.approx(timing, abs=1e-15)
        assert got.loc[D[1], "other_return"] == pytest.approx(0.005 - 0.0003 - alpha - timing, abs=1e-15)

    def test_nothing_decomposed_returns_the_holding_return_as_other(self):
        p = pd.Series([0.01, np.nan], index=pd.DatetimeIndex(D[1:3], name="day"), name="p")
        got = get_daily_hedging_attribution(None, None, PRICES[["F"]], p, {"F": "I", "G": "K"}, False)
        assert list(got.columns) == ["other"] and got.index.name == "date"
        np.testing.assert_array_equal(got["other"], p)
        assert p.index.name == "day"                            # the caller's index is not renamed

    @pytest.fixture
    def portfolio(self):
        """Stocks S1, S2 and a short future F on I; D3 holds stocks only."""
        rows = [(D[1], "S1", AssetType.STOCK, 0.6), (D[1], "S2", AssetType.STOCK, 0.4),
                (D[1], "F", AssetType.FUTURES, -0.5), (D[1], "C", AssetType.CASH, 0.1),
                (D[2], "S1", AssetType.STOCK, 0.7), (D[2], "F", AssetType.FUTURES, -0.9),
                (D[3], "S1", AssetType.STOCK, 0.5), (D[3], "S2", AssetType.STOCK, 0.5)]
        weights = holdings(rows)
        returns = holdings([(D[1], "S1", AssetType.STOCK, 0.01), (D[1], "S2", AssetType.STOCK, -0.02),
                            (D[2], "S1", AssetType.STOCK, 0.015), (D[3], "S1", AssetType.STOCK, 0.02),
                            (D[3], "S2", AssetType.STOCK, 0.01)])
        prices = pd.DataFrame({"F": [100.0, 102.0, 101.0, 101.5, 102.0], "I": [99.0, 100.0, 100.5, 101.0, 102.0],
                               "K": 1.0}, index=D[:5])
        p = pd.Series([-0.004, 0.006, 0.015], index=D[1:4], name="p")
        return weights, returns, prices, p

    def test_every_row_adds_up_to_the_holding_return(self, portfolio):
        weights, returns, prices, p = portfolio
        for lookthru in (False, True):
            got = get_daily_hedging_attribution(weights, returns, prices, p, {"F": "I"}, lookthru)
            np.testing.assert_allclose(got.sum(axis=1), p, rtol=0, atol=1e-15)
            assert list(got.index) == list(p.index) and got.index.name == "date"

    def test_stock_only_date_and_empty_date(self, portfolio):
        weights, returns, prices, p = portfolio
        p = pd.concat([p, pd.Series([0.001], index=D[4:5])])          # D4 holds nothing
        with data_warning(r"^get_daily_hedging_attribution: argument 'weights': no holdings on "
                          f"{D[4]:%Y-%m-%d}; the portfolio earns 0.0 there"):
            split = get_daily_hedging_attribution(weights, returns, prices, p, {"F": "I"}, False)
            whole = get_daily_hedging_attribution(weights, returns, prices, p, {"F": "I"}, True)
        assert "market_timing_return" not in whole.columns
        stocks_d3 = 0.5 * 0.02 + 0.5 * 0.01
        # Stocks but no hedge: with the split the stocks' return lands in other_return.
        assert split.loc[D[3], ["F", "alpha_return", "market_timing_return"]].tolist() == [0.0, 0.0, 0.0]
        assert split.loc[D[3], "other_return"] == pytest.approx(0.015)
        assert whole.loc[D[3], "alpha_return"] == pytest.approx(stocks_d3)
        # Nothing held: everything is other.
        assert split.loc[D[4]].tolist() == [0.0, 0.0, 0.0, 0.001]
        # Long 0.6 + 0.4 + 0.1 against 0.5 short on D1: ratio 2.2.
        L = 0.6 * 0.01 + 0.4 * -0.02
        S = -0.5 * (100.0 - 99.0) / 100.0
        assert split.loc[D[1], "alpha_return"] == pytest.approx(L / 2.2 + S, abs=1e-15)
        assert split.loc[D[1], "market_timing_return"] == pytest.approx(L * (1 - 1 / 2.2), abs=1e-15)
        assert whole.loc[D[1], "alpha_return"] == pytest.approx(L + S, abs=1e-15)

    def test_missing_holding_return_and_dates_outside_it(self, portfolio):
        weights, returns, prices, p = portfolio
        p = p.copy()
        p[D[1]] = np.nan
        short = p.drop(index=D[2])                               # weights on D2 lie outside the returns' dates
        got = []
        said = data_warnings_of(lambda: got.append(get_daily_hedging_attribution(weights, returns, prices, short,
                                                                                 {"F": "I"}, False)))
        assert [w for w in said if "'p_daily_holding_return' leaves out 1 exchange trading day" in w]
        assert ("get_daily_hedging_attribution: argument 'p_daily_holding_return': no holding return on "
                f"{D[1]:%Y-%m-%d}; its other_return is 0.0 there") in said
        got = got[0]
        assert list(got.index) == list(short.index)
        assert got.loc[D[1], "other_return"] == 0.0
        assert got.loc[D[1], "alpha_return"] != 0.0

    def test_two_futures_in_id_order_and_inputs_unchanged(self, portfolio):
        weights, returns, prices, p = portfolio
        prices = prices.assign(A=[10.0, 10.1, 10.2, 10.1, 10.0])
        before = [x.copy() for x in (weights, returns, prices, p)]
        got = get_daily_hedging_attribution(weights, returns, prices, p, {"F": "I", "A": "I"}, False)
        assert list(got.columns[:2]) == ["A", "F"]
        assert (got["A"] == 0.0).all()                           # never weighted
        for x, y in zip((weights, returns, p), before[:2] + before[3:]):
            pd.testing.assert_series_equal(x, y)
        pd.testing.assert_frame_equal(prices, before[2])

    def test_stocks_without_returns_earn_nothing_and_say_so(self, portfolio):
        weights, returns, prices, p = portfolio
        for lookthru in (False, True):
            with data_warning(r"^get_daily_hedging_attribution: argument 'returns': no returns for 'S1', 'S2' on "
                              f"{D[1]:%Y-%m-%d}, {D[2]:%Y-%m-%d}, {D[3]:%Y-%m-%d}; they earn 0.0 there"):
                got = get_daily_hedging_attribution(weights, returns.iloc[:0], prices, p, {"F": "I"}, lookthru)
            earning_nothing = get_daily_hedging_attribution(weights, returns * 0, prices, p, {"F": "I"}, lookthru)
            pd.testing.assert_frame_equal(got, earning_nothing)

    def test_a_decomposed_derivative_without_prices_is_refused_by_name(self, portfolio):
        weights, returns, prices, p = portfolio
        with pytest.raises(KeyError, match=r"'F', a derivative of underlying_map, has no prices in asset_prices"):
            get_daily_hedging_attribution(weights, returns, prices[["I"]], p, {"F": "I"}, False)
        with pytest.raises(KeyError, match=r"'f', a derivative of underlying_map, has no prices in asset_prices "
                                           r"\(did you mean 'F'\? it differs in letter case\)"):
            get_daily_hedging_attribution(weights, returns, prices, p, {"f": "I"}, False)

    @pytest.mark.parametrize("name, deform", [
        ("weights", lambda w: pd.DataFrame({"a": w, "b": w})),
        ("weights", lambda w: pd.DataFrame(index=w.index)),
        ("p_daily_holding_return", lambda p: pd.DataFrame(index=p.index)),
        ("p_daily_holding_return", lambda p: p.to_frame()),
    ])
    def test_a_frame_where_a_series_belongs_is_refused_by_name(self, portfolio, name, deform):
        weights, returns, prices, p = portfolio
        given = {"weights": weights, "p_daily_holding_return": p}
        given[name] = deform(given[name])
        with pytest.raises(TypeError, match=f"'{name}'"):
            get_daily_hedging_attribution(given["weights"], returns, prices, given["p_daily_holding_return"],
                                          {"F": "I"}, False)


@pytest.mark.parametrize("deform", [lambda w: pd.DataFrame(index=w.index), lambda w: pd.DataFrame({"a": w, "b": w})])
def test_derivative_weights_as_a_frame_are_refused_by_name(deform):
    w = pair_weights([(D[1], "F", -0.5), (D[2], "F", -0.5)])
    with pytest.raises(TypeError, match="'asset_weight'"):
        get_linear_derivative_gainsplit(deform(w), PRICES[["F"]], PRICES[["I"]], {"F": "I"})


# ---- the entries on a fund of the sample market ---------------------------------------

MARCH = pd.DatetimeIndex(["2024-03-01", "2024-03-04", "2024-03-05", "2024-03-06", "2024-03-07"], name="date")


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    """The balanced fund over February 2024, with prices from the last close of December to March."""
    raw = bf.build_fund("2024-02-01", "2024-02-29")
    view = raw.view()
    days = bf.trading_dates("2023-12-29", "2024-03-29")
    prices = pd.concat([quotebook.get_futures_price(raw.futures, days),
                        quotebook.get_equity_price([bf.ETF, bf.STOCK_INDEX], days)], axis=1)
    return raw, view, prices, fund_analyses.underlying_map(raw)


def attribution(f, **changed):
    raw, view, prices, underlying = f
    args = dict(weights=view.shifted_asset_weight, returns=view.asset_holding_return, asset_prices=prices,
                p_daily_holding_return=view.portfolio_holding_return_no_leverage, underlying_map=underlying,
                lookthru=False)
    return get_daily_hedging_attribution(**{**args, **changed})


def split(f, **changed):
    raw, view, prices, underlying = f
    args = dict(asset_weight=view.shifted_asset_weight.xs(AssetType.FUTURES, level="asset_type"),
                asset_prices=prices[raw.futures], underlying_prices=prices[[bf.STOCK_INDEX] * len(raw.futures)],
                derivative_underlying_mapping=underlying)
    return get_linear_derivative_gainsplit(**{**args, **changed})


def looked_through(f, weights=None, underlying_map=None):
    raw, _, _, underlying = f
    return equity_lookthru(raw.weights if weights is None else weights,
                           underlying if underlying_map is None else underlying_map)


def lower(mapping, keys=False):
    return {(k.lower() if keys else k): (v if keys else v.lower()) for k, v in mapping.items()}


def with_unknown_asset_type(weights):
    """The stock rows typed with the client's own code for a stock."""
    return weights.rename(index={AssetType.STOCK: "CS"}, level="asset_type")


def one_stock_without_returns(f):
    returns = f[1].asset_holding_return
    return returns.drop(f[0].stocks[0], level="order_book_id")


def a_price_missing(prices):
    changed = prices.copy()
    changed.loc["2024-02-05"] = np.nan
    return changed


MAPPED_LOWER = (r"^Argument 'underlying_map' maps 'IF2402' to '000901.xshg', no column of asset_prices \(did you "
                r"mean '000901.XSHG'\? it differs in letter case\)$")

SAMPLE_CASES = [
    pytest.param(lambda *f: attribution(f, p_daily_holding_return=pd.concat(
                     [f[1].portfolio_holding_return_no_leverage, pd.Series(0.001, index=MARCH)])),
                 lambda *f: attribution(f),
                 r"^get_daily_hedging_attribution: argument 'weights': no holdings on 2024-03-01, 2024-03-04, "
                 r"2024-03-05, 2024-03-06, 2024-03-07; the portfolio earns 0.0 there",
                 id="holding returns 5 dates past the last close"),
    pytest.param(lambda *f: attribution(f, p_daily_holding_return=pd.Series(
                     0.001, index=bf.trading_dates("2024-01-02", "2024-01-30"))),
                 lambda *f: attribution(f),
                 r"^get_daily_hedging_attribution: argument 'weights': no holdings on 21 dates from 2024-01-02 to "
                 r"2024-01-30; the portfolio earns 0.0 there",
                 id="a period wholly before the holdings"),
    pytest.param(lambda *f: attribution(f, asset_prices=f[2].loc["2024-02-01":]), lambda *f: attribution(f),
                 r"^get_daily_hedging_attribution: argument 'asset_prices': no prices in asset_prices for "
                 r"'510901.XSHG', 'IF2402' on 2024-01-31; their returns are 0.0 there",
                 id="prices without the close before the first date"),
    pytest.param(lambda *f: split(f, asset_prices=f[2][f[0].futures].loc["2024-02-01":"2024-02-29"],
                                  underlying_prices=f[2][[bf.STOCK_INDEX] * len(f[0].futures)]
                                  .loc["2024-02-01":"2024-02-29"]),
                 lambda *f: split(f),
                 r"^get_linear_derivative_gainsplit: argument 'asset_prices': no prices in asset_prices for "
                 r"'IF2402' on 2024-01-31; their returns are 0.0 there",
                 id="the split's prices without the close before the first date"),
    pytest.param(lambda *f: attribution(f, underlying_map=lower(f[3])), lambda *f: attribution(f),
                 Refused(ValueError, MAPPED_LOWER), id="an underlying in lower case"),
    pytest.param(lambda *f: attribution(f, underlying_map={**f[3], "IF2403": "000905.XSHG"}),
                 lambda *f: attribution(f),
                 r"^get_daily_hedging_attribution: argument 'underlying_map' maps held derivatives to underlyings "
                 r"that asset_prices does not price: 'IF2403' to '000905.XSHG'; they are not decomposed, and their "
                 r"returns stay in other_return$",
                 id="a held derivative's underlying without prices"),
    pytest.param(lambda *f: get_derivatives_underlying_index([i.lower() for i in f[0].futures]),
                 lambda *f: get_derivatives_underlying_index(f[0].futures),
                 r"^get_derivatives_underlying_index: argument 'order_book_ids': the client knows no instrument "
                 r"'if2402' \(did you mean 'IF2402'\? it differs in letter case\), 'if2403' \(did you mean "
                 r"'IF2403'\? it differs in letter case\); left out of the map$",
                 id="derivatives in lower case"),
    pytest.param(lambda *f: looked_through(f, underlying_map={"IF2402": "000901.SH"}),
                 lambda *f: looked_through(f, underlying_map={"IF2402": bf.STOCK_INDEX}),
                 Refused(AssertionError, r"^000901.SH: argument 'underlying_map' maps 'IF2402' to it, which is not "
                                         r"a stock index \(asset type None\) \(did you mean '000901.XSHG'\? it "
                                         r"differs in suffix\)$"),
                 id="an index of the look-through with another market's suffix"),
    pytest.param(lambda *f: looked_through(f, underlying_map=lower(f[3], keys=True)), lambda *f: looked_through(f),
                 Refused(KeyError, r"'if2402', a key of underlying_map, is no holding of argument 'weights' \(did "
                                   r"you mean 'IF2402'\? it differs in letter case\)"),
                 id="a derivative of the look-through in lower case"),
    # A refusal comes first, on holdings with a data gap.
    pytest.param(lambda *f: attribution(f, returns=one_stock_without_returns(f), underlying_map=lower(f[3])),
                 lambda *f: attribution(f), Refused(ValueError, MAPPED_LOWER),
                 id="refused first: an underlying in lower case, a stock without returns"),
    pytest.param(lambda *f: split(f, asset_prices=a_price_missing(f[2][f[0].futures]),
                                  derivative_underlying_mapping={"IF2403": bf.STOCK_INDEX}),
                 lambda *f: split(f),
                 Refused(KeyError, r"'IF2402', a column of asset_prices, is no key of derivative_underlying_mapping"),
                 id="refused first: a derivative the split's map leaves out, a price missing"),
    pytest.param(lambda *f: looked_through(f, weights=with_unknown_asset_type(f[0].weights),
                                           underlying_map={**f[3], "X": 5}),
                 lambda *f: looked_through(f),
                 Refused(TypeError, r"^Argument 'underlying_map' has incorrect type \(expected str, got int\)$"),
                 id="refused first: an index id that is no text, an unknown asset type"),
    pytest.param(lambda *f: get_derivatives_underlying_index(["GHOST", 5]),
                 lambda *f: get_derivatives_underlying_index(f[0].futures),
                 Refused(TypeError, "order_book_ids"),
                 id="refused first: an id that is no text, an unknown id"),
]

test_a_mistake_is_named_once, test_its_valid_twin_says_nothing = mistake_table(SAMPLE_CASES)


@pytest.mark.parametrize("gap, words", [
    (lambda *f: attribution(f, returns=one_stock_without_returns(f)), "argument 'returns': no returns for"),
    (lambda *f: split(f, asset_prices=a_price_missing(f[2][f[0].futures])), "argument 'asset_prices': no prices"),
    (lambda *f: looked_through(f, weights=with_unknown_asset_type(f[0].weights)), "no AssetType member: 'CS'"),
    (lambda *f: get_derivatives_underlying_index(["GHOST"]), "knows no instrument 'GHOST'"),
], ids=["hedging attribution", "split", "look-through", "derivatives' indexes"])
def test_the_gap_refused_rows_stand_on_is_told_alone(fund, gap, words):
    said = data_warnings_of(gap, *fund)
    assert len(said) == 1 and words in said[0], said


@pytest.mark.parametrize("lookthru", [False, True])
def test_empty_holdings_hold_nothing(fund, lookthru):
    raw, view, prices, underlying = fund
    p = view.portfolio_holding_return_no_leverage
    got = []
    said = data_warnings_of(lambda: got.append(attribution(
        fund, weights=view.shifted_asset_weight.iloc[:0], returns=view.asset_holding_return.iloc[:0],
        lookthru=lookthru)))
    assert all("no holdings on" in w for w in said), said
    got = got[0]
    assert list(got.columns) == list(attribution(fund, lookthru=lookthru).columns)
    np.testing.assert_array_equal(got["other_return"], p)
    assert (got.drop(columns="other_return") == 0.0).all().all()
    assert equity_lookthru(raw.weights.iloc[:0], underlying) is None
