"""Right answers on valid input at the edges of the market data, on the sample
market: a convertible's listing day is measured from par wherever its return
is read, and a public fund the client lists twice alike is one fund. Each
figure comes with silence (the test run makes a DataWarning an error); a stock
held before its listing still warns, naming the close that is missing."""

import pandas as pd
import pytest

import lumeport
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.fundview import Fundview
from norvane.const import AssetType
from norvane.marketdata import gainfeed

from helpers import data_warning

D = pd.Timestamp
CONVERTIBLE = "123904.XSHE"        # subscribed at par 100, lists on Mon 18 Sep 2023 and closes at 119.936
TWICE = "009002"                   # the client's fund list holds it twice, alike
IPO = "688071.XSHG"                # lists on Wed 15 Mar 2023
CASH = "CNY"


@pytest.fixture(scope="module", autouse=True)
def sample(whole_sample_market):
    return whole_sample_market


def held(closes, holdings):
    """Raw weights: each (id, asset type, weight) at every close, the rest in cash."""
    rows = [(D(c), oid, kind, w) for c in closes for oid, kind, w in holdings]
    rows += [(D(c), CASH, AssetType.CASH, 1.0 - sum(w for _, _, w in holdings)) for c in closes]
    index = pd.MultiIndex.from_tuples([r[:3] for r in rows], names=["date", "order_book_id", "asset_type"])
    return pd.Series([r[3] for r in rows], index=index).sort_index()


def portfolio(closes, holdings):
    view = Fundview(held(closes, holdings), {"type": "cash", "detail": 0.0})
    return view.portfolio_holding_return_no_leverage.tolist()


def nav_changes(fund, closes):
    """A net-value fund's return of each trading day after each close, from the client's net values."""
    days = list(lumeport.get_trading_dates(closes[0], lumeport.get_next_trading_date(closes[-1])))
    nav = lumeport.fund.get_nav(fund, days[0], days[-1], "adjusted_net_value", expect_df=True)
    values = nav["adjusted_net_value"].xs(fund).reindex(pd.DatetimeIndex(days))
    return (values.pct_change().dropna()).tolist()


LISTING_DAY = 119.936 / 100 - 1    # 19.936 %
NEXT_DAY = 113.910 / 119.936 - 1
CLOSES = ["2024-01-02", "2024-01-03", "2024-01-04"]


@pytest.mark.parametrize("figures, expected", [
    pytest.param(lambda: gainfeed.get_equity_daily_returns([CONVERTIBLE], pd.DatetimeIndex([D("2023-09-18")]))
                 [CONVERTIBLE].tolist(), lambda: [LISTING_DAY], id="a convertible's listing day"),
    pytest.param(lambda: portfolio(["2023-09-15", "2023-09-18"], [(CONVERTIBLE, AssetType.CONVERTIBLE, 0.05)]),
                 lambda: [0.05 * LISTING_DAY, 0.05 * NEXT_DAY],
                 id="a fund holding a convertible from the close before it lists"),
    pytest.param(lambda: calc_convertible_attribution_terms([CONVERTIBLE], D("2023-09-18"))[0]
                 .loc[CONVERTIBLE, ["holding_return"]].tolist(), lambda: [LISTING_DAY],
                 id="the convertible attribution, the same figure"),
    pytest.param(lambda: gainfeed.get_public_fund_daily_returns(
                     [TWICE], lumeport.get_trading_dates("2024-01-03", "2024-01-05"))[TWICE].tolist(),
                 lambda: nav_changes(TWICE, CLOSES), id="a fund listed twice alike"),
    pytest.param(lambda: portfolio(CLOSES, [(TWICE, AssetType.PUBLIC_FUND, 0.5)]),
                 lambda: [0.5 * r for r in nav_changes(TWICE, CLOSES)], id="a portfolio holding it"),
])
def test_right_figures_in_silence(figures, expected):
    assert figures() == pytest.approx(expected(), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("call", [
    pytest.param(lambda: gainfeed.get_equity_daily_returns([IPO], pd.DatetimeIndex([D("2023-03-15")])),
                 id="get_equity_daily_returns"),
    pytest.param(lambda: portfolio(["2023-03-14", "2023-03-15"], [(IPO, AssetType.STOCK, 0.05)]), id="Fundview"),
])
def test_a_stock_held_before_it_lists_names_the_close_before_listing(call):
    # The data have no offer price: the listing day's return stays 0.0, and the
    # close missing is that of the day before, not the listing day's own.
    with data_warning(rf"argument '\w+': no close prices for '{IPO}' on 2023-03-14; their returns of the trading "
                      r"day after are 0.0 \(likely cause: its data starts on 2023-03-15: held before it was listed"):
        call()
