import functools
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from helpers import data_warning, holding_series
import lumeport
from norvane.analysis.hedging import lookthru
from norvane.analysis.hedging.hedging import get_daily_hedging_attribution
from norvane.analysis.hedging.lookthru import equity_lookthru, get_derivatives_underlying_index
from norvane.const import AssetType
from norvane.marketdata import basketmix, secmaster

D = pd.bdate_range("2024-01-01", periods=4, name="date")
ROOT = Path(__file__).resolve().parents[2]


holdings = functools.partial(holding_series, sort=True)


INSTRUMENTS = [
    {"order_book_id": "IDX.XSHG", "type": "INDX"},
    {"order_book_id": "IF2401", "type": "Future", "underlying_order_book_id": "IDX.XSHG"},
    {"order_book_id": "IO2401-C-3000", "type": "Option", "underlying_order_book_id": "IF2401"},
    {"order_book_id": "MO2401-C-5000", "type": "Option", "underlying_order_book_id": "IDX.XSHG"},
    {"order_book_id": "CU2401", "type": "Future"},
    {"order_book_id": "T2403", "type": "Future", "underlying_order_book_id": ""},
    {"order_book_id": "SF2401", "type": "Future", "underlying_order_book_id": "000001.XSHE"},
    {"order_book_id": "CO2401-C-70000", "type": "Option", "underlying_order_book_id": "CU2401"},
    {"order_book_id": "XO2401-C-100", "type": "Option", "underlying_order_book_id": ""},
    {"order_book_id": "510300.XSHG", "type": "ETF"},
    {"order_book_id": "000001.XSHE", "type": "CS"},
]


def test_derivatives_map_to_their_index(market, spy):
    market.insert("instruments", INSTRUMENTS)
    calls = spy(lumeport, "instruments")
    ids = [r["order_book_id"] for r in INSTRUMENTS] + ["GHOST", "IF2401"]
    with data_warning(r"^get_derivatives_underlying_index: argument 'order_book_ids': the client knows no "
                      r"instrument 'GHOST'; left out of the map$"):
        got = get_derivatives_underlying_index(iter(ids))
    # Only the index future and the option on it; an option written on the index is not followed.
    assert got == {"IF2401": "IDX.XSHG", "IO2401-C-3000": "IDX.XSHG"}
    assert list(got) == ["IF2401", "IO2401-C-3000"]
    for oid in ids:                                             # at most three records per id
        calls.clear()
        with data_warning("'GHOST'", expected=oid == "GHOST"):
            get_derivatives_underlying_index([oid])
        assert len(calls) <= 3
    assert get_derivatives_underlying_index([]) == {}


@pytest.fixture
def index_weights(monkeypatch):
    """IDX: A 0.6 / B 0.4, then B leaves and C joins on D[2]; JDX: B alone.
    Every fetch is recorded."""
    frames = {
        "IDX.XSHG": pd.DataFrame({"A": [0.6, 0.6, 0.5, 0.5], "B": [0.4, 0.4, 0.0, 0.0], "C": [0.0, 0.0, 0.5, 0.5]},
                                 index=D),
        "JDX.XSHG": pd.DataFrame({"B": [1.0] * 4}, index=D),
    }
    fetched = []

    def weights(order_book_id, dates):
        fetched.append(order_book_id)
        return frames[order_book_id].reindex(dates).rename_axis(index="date", columns="order_book_id")
    monkeypatch.setattr(basketmix, "get_stock_index_weight", weights)
    monkeypatch.setattr(secmaster, "get_asset_type",
                        lambda oid: AssetType.INDEX if oid.endswith("DX.XSHG") else AssetType.STOCK)
    return fetched


def test_short_future_nets_with_a_direct_holding(index_weights):
    w = holdings([(D[0], "IF2401", AssetType.FUTURES, -0.2), (D[0], "A", AssetType.STOCK, 0.1),
                  (D[0], "BOND", AssetType.BOND, 0.5)], name="weight")
    before = w.copy()
    got = equity_lookthru(w, {"IF2401": "IDX.XSHG"})
    expected = holdings([(D[0], "A", AssetType.STOCK, -0.02), (D[0], "B", AssetType.STOCK, -0.08),
                         (D[0], "C", AssetType.STOCK, 0.0)])
    pd.testing.assert_series_equal(got, expected, check_exact=False, rtol=0, atol=1e-15)
    assert got.name is None
    pd.testing.assert_series_equal(w, before)


def test_held_dates_constituent_changes_and_two_futures(index_weights):
    w = holdings([(D[1], "IF2401", AssetType.FUTURES, 0.5), (D[1], "IF2402", AssetType.FUTURES, 0.3),
                  (D[3], "IF2401", AssetType.FUTURES, 0.4), (D[2], "CASH", AssetType.CASH, 1.0),
                  (D[3], "E", AssetType.FUND, 0.1),
                  (D[2], "IF2403", AssetType.FUTURES, 0.0)])           # a weight of 0: rows of 0
    got = equity_lookthru(w, {"IF2401": "IDX.XSHG", "IF2402": "IDX.XSHG", "IF2403": "JDX.XSHG"})
    expected = holdings([(D[1], "A", AssetType.STOCK, 0.8 * 0.6), (D[1], "B", AssetType.STOCK, 0.8 * 0.4),
                         (D[1], "C", AssetType.STOCK, 0.0), (D[2], "B", AssetType.STOCK, 0.0),
                         (D[3], "A", AssetType.STOCK, 0.2), (D[3], "B", AssetType.STOCK, 0.0),
                         (D[3], "C", AssetType.STOCK, 0.2)])
    pd.testing.assert_series_equal(got, expected, check_exact=False, rtol=0, atol=1e-15)
    # The weights are fetched once per entry of the map, also for the same index.
    assert index_weights == ["IDX.XSHG", "IDX.XSHG", "JDX.XSHG"]


def test_without_derivatives(index_weights):
    w = holdings([(D[1], "S2", AssetType.STOCK, 0.3), (D[0], "S1", AssetType.STOCK, 0.2),
                  (D[0], "E", AssetType.FUND, 0.5)], name="weight")
    got = equity_lookthru(w, {})
    pd.testing.assert_series_equal(got, w.xs(AssetType.STOCK, level="asset_type", drop_level=False))
    assert got.name == "weight"
    assert equity_lookthru(w.drop(index="S1", level="order_book_id").drop(index="S2", level="order_book_id"),
                           {}) is None


def test_preconditions(index_weights):
    w = holdings([(D[0], "IF2401", AssetType.FUTURES, -0.2), (D[0], "SF", AssetType.FUTURES, -0.2)])
    with pytest.raises(AssertionError, match="000001.XSHE"):
        equity_lookthru(w, {"IF2401": "IDX.XSHG", "SF": "000001.XSHE", "X": "JDX.XSHG"})
    assert index_weights == []                                 # refused before anything is fetched
    with pytest.raises(KeyError):
        equity_lookthru(w, {"IF2402": "IDX.XSHG"})


def test_assertion_is_skipped_with_optimisation():
    script = (
        "import pandas as pd\n"
        "from norvane.analysis.hedging.lookthru import equity_lookthru\n"
        "from norvane.marketdata import basketmix, secmaster\n"
        "secmaster.get_asset_type = lambda oid: 'stock'\n"
        "basketmix.get_stock_index_weight = lambda oid, dates: pd.DataFrame({'A': 1.0}, index=dates)\n"
        "i = pd.MultiIndex.from_tuples([(pd.Timestamp('2024-01-02'), 'F', 'futures')])\n"
        "i.names = ['date', 'order_book_id', 'asset_type']\n"
        "print(equity_lookthru(pd.Series([0.5], index=i), {'F': 'A.XSHG'}).iloc[0])\n")
    out = subprocess.run([sys.executable, "-O", "-c", script], cwd=ROOT, capture_output=True, text=True,
                         env={"PYTHONPATH": str(ROOT)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "0.5"


def test_sample_market_stock_portfolio_hedged_with_index_futures(sample_store, monkeypatch):
    """The stocks of the leading index held at 0.9 of its weights, hedged by 0.8
    short in its December 2023 future."""
    from lumeport.sample import stocks
    monkeypatch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())
    index_id, future = stocks.INDEX_A[0], "IF2312"
    with lumeport.using(sample_store):
        all_days = lumeport.get_trading_dates("2023-10-09", "2023-12-14")
        dates = pd.DatetimeIndex(all_days[1:], name="date")
        mapped = get_derivatives_underlying_index([future, "IO2403-C-3200", "MO2406-C-1100", "000001.XSHE",
                                                   index_id, "CU2311", "510901.XSHG"])
        assert mapped == {future: index_id, "IO2403-C-3200": index_id}
        underlying_map = {future: index_id}

        shares = basketmix.get_stock_index_weight(index_id, dates)
        stock_w = (0.9 * shares).stack()
        stock_w = stock_w[stock_w > 0]
        rows = [(d, s, AssetType.STOCK, v) for (d, s), v in stock_w.items()]
        rows += [(d, future, AssetType.FUTURES, -0.8) for d in dates]
        rows += [(d, "CNY", AssetType.CASH, 0.1) for d in dates]
        weights = holdings(rows)

        looked = equity_lookthru(weights, underlying_map)
        assert set(looked.index.get_level_values("asset_type")) == {AssetType.STOCK}
        net = looked.groupby(level="date").sum()
        np.testing.assert_allclose(net, 0.1, rtol=0, atol=1e-12)      # 0.9 long against 0.8 short
        wide = looked.droplevel("asset_type").unstack(fill_value=0.0)
        np.testing.assert_allclose(wide, 0.1 * shares.reindex(columns=wide.columns), rtol=0, atol=1e-12)

        closes = lumeport.get_price(list(shares.columns) + [future, index_id], all_days[0], all_days[-1],
                                    fields="close")
        prices = closes[[future, index_id]]
        stock_r = closes[shares.columns].pct_change().iloc[1:].stack()
        returns = holdings([(d, s, AssetType.STOCK, v) for (d, s), v in stock_r.items()])
        future_r = prices[future].pct_change().iloc[1:]
        stock_part = (weights.xs(AssetType.STOCK, level="asset_type") * returns.droplevel("asset_type"))
        p = stock_part.groupby(level="date").sum() - 0.8 * future_r
        p.index.name = "date"

        for flag in (False, True):
            got = get_daily_hedging_attribution(weights, returns, prices, p, underlying_map, flag)
            np.testing.assert_allclose(got.sum(axis=1), p, rtol=0, atol=1e-12)
            # Everything is explained: the future's basis, alpha and (without look-through) timing.
            np.testing.assert_allclose(got["other_return"], 0.0, rtol=0, atol=1e-12)
            basis = -0.8 * ((prices[future] - prices[index_id]).diff() / prices[future].shift()).iloc[1:]
            np.testing.assert_allclose(got[future], basis, rtol=0, atol=1e-12)
        # Long 0.9 + 0.1 cash against 0.8 short: a quarter of the long side is unhedged.
        stocks_return = stock_part.groupby(level="date").sum()
        split = get_daily_hedging_attribution(weights, returns, prices, p, underlying_map, False)
        np.testing.assert_allclose(split["market_timing_return"], stocks_return * (1 - 0.8), rtol=0, atol=1e-12)
