import functools

import numpy as np
import pandas as pd
import pytest

from helpers import data_warning, data_warnings_of, holding_series
import lumeport
from norvane.analysis.hedging import hedging
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution, get_linear_derivative_gainsplit
from norvane.const import AssetType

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
        """Stocks S1, S2 and a short future F on I; D3 holds stocks only, D4 nothing."""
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
        p = pd.Series([-0.004, 0.006, 0.015, 0.001], index=D[1:5], name="p")
        return weights, returns, prices, p

    def test_every_row_adds_up_to_the_holding_return(self, portfolio):
        weights, returns, prices, p = portfolio
        for lookthru in (False, True):
            got = get_daily_hedging_attribution(weights, returns, prices, p, {"F": "I"}, lookthru)
            np.testing.assert_allclose(got.sum(axis=1), p, rtol=0, atol=1e-15)
            assert list(got.index) == list(p.index) and got.index.name == "date"

    def test_stock_only_date_and_empty_date(self, portfolio):
        weights, returns, prices, p = portfolio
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

    def test_stocks_without_returns(self, portfolio):
        weights, returns, prices, p = portfolio
        with pytest.raises(KeyError):
            get_daily_hedging_attribution(weights, returns.iloc[:0], prices, p, {"F": "I"}, False)
        with pytest.raises(KeyError):
            get_daily_hedging_attribution(weights, returns, prices[["I"]], p, {"F": "I"}, False)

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
