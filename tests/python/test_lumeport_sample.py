import time

import numpy as np
import pandas as pd
import pytest

import lumeport
from lumeport.sample import factors

START, END = "2022-07-01", "2024-12-31"


@pytest.fixture
def market(sample_store):
    with lumeport.using(sample_store):
        yield sample_store


def total_returns(ids, start, end):
    """Close-to-close returns with splits and pre-tax cash taken in on their ex-dates
    (dates x ids; NaN where the previous trading day has no close)."""
    close = lumeport.get_price(ids, start, end, fields="close", expect_df=True)["close"].unstack(0)
    close = close.reindex(pd.DatetimeIndex(lumeport.get_trading_dates(start, end)))
    ratio, cash = pd.DataFrame(1.0, close.index, close.columns), pd.DataFrame(0.0, close.index, close.columns)
    splits = lumeport.get_split(ids, start, end)
    if splits is not None:
        for (oid, day), row in splits.iterrows():
            ratio.loc[day, oid] *= row["split_coefficient_to"] / row["split_coefficient_from"]
    for _, row in lumeport.get_dividend(ids, start, end).iterrows():
        cash.loc[row["ex_dividend_date"], row.name[0]] += row["dividend_cash_before_tax"] / row["round_lot"]
    return (close * ratio + cash) / close.shift(1) - 1


def stock_ids():
    frame = lumeport.all_instruments(type="CS")
    return list(frame["order_book_id"])


@pytest.mark.parametrize("index_id", ["000901.XSHG", "000902.XSHG", "399901.XSHE"])
def test_index_prices_follow_their_weighted_constituents(market, index_id):
    docs = lumeport.client.get_client().execute("__internal__index_weights", index_id, 20220701, 20241231)
    weights = pd.DataFrame({d["date"]: {r["order_book_id"]: r["weight"] for r in d["data"]} for d in docs}).T
    weights = weights.fillna(0.0).sort_index()
    assert np.allclose(weights.sum(axis=1), 1.0)
    returns = total_returns(list(weights.columns), START, END).reindex(index=weights.index, columns=weights.columns)
    held = (weights.shift(1) * returns).sum(axis=1, min_count=1).iloc[1:]
    level = lumeport.get_price(index_id, START, END, fields="close")
    assert level.index.equals(weights.index)
    np.testing.assert_allclose(held, level.pct_change().iloc[1:], atol=1e-6)
    assert weights.ne(weights.shift(1)).any(axis=1).all()      # drifting weights, a composition every day


@pytest.mark.parametrize("model", factors.MODELS)
def test_stock_returns_follow_the_factor_model(market, model):
    """A loading of day T-1 times the factor returns of T explains the stock's return
    of T up to the specific noise (about 1.5% a day)."""
    ids = stock_ids()
    loadings = lumeport.get_loadings(ids, "2023-01-01", "2023-12-31", model=model)
    returns = lumeport.get_factor_return("2023-01-01", "2024-01-31", model=model)
    assert list(returns.columns) == list(loadings.columns)
    days = list(returns.index)
    effective = loadings.rename(index=dict(zip(days[:-1], days[1:])), level="date")
    explained = (effective * returns.reindex(effective.index.get_level_values("date")).to_numpy()).sum(axis=1)
    actual = total_returns(ids, "2023-01-01", "2024-01-31").stack().swaplevel().reindex(explained.index)
    residual = (actual - explained).dropna()
    assert len(residual) > 0.95 * len(explained)
    assert abs(residual.mean()) < 1e-3 and residual.std() < 0.017        # 0.02 with the industries mixed up
    assert np.corrcoef(actual[residual.index], explained[residual.index])[0, 1] > 0.7


def test_factor_labels_split_into_styles_industries_and_country(market):
    for model in factors.MODELS:
        columns = list(lumeport.get_loadings("000001.XSHE", "2023-01-03", "2023-01-03", model=model).columns)
        styles = [c for c in columns if c in factors.STYLE_FACTORS]
        assert styles == list(factors.MODEL_STYLE_FACTORS[model]) and columns[-1] == "comovement"
        industries = set(columns) - factors.STYLE_FACTORS - factors.COUNTRY_FACTORS
        assert len(industries) >= 10
        one_hot = lumeport.get_loadings(stock_ids(), "2023-01-03", "2023-01-03", model=model)[sorted(industries)]
        assert (one_hot.sum(axis=1) == 1.0).all()


def test_placeholder_stock_has_loadings_on_every_exchange_day(market):
    for model in factors.MODELS:
        dates = lumeport.get_loadings(["000001.XSHE"], "2022-06-01", END, model=model).index.get_level_values("date")
        assert list(dates) == lumeport.get_trading_dates("2022-06-01", END)


RETIRED = {"餐饮旅游": "社会服务", "化工": "基础化工", "休闲服务": "社会服务", "电气设备": "电力设备",
           "纺织服装": "纺织服饰", "黑色金属": "钢铁", "商业贸易": "商贸零售", "采掘": "煤炭"}
DROPPED = {"交运设备", "信息服务", "信息设备", "建筑建材", "金融服务"}


def test_shenwan_table_agrees_with_the_factor_industries(market):
    """Read as the library reads it (version 3, retired names mapped, dropped names
    left out, the first record delivered wins on equal start dates), the Shenwan
    table gives each stock the industry of its loadings."""
    records = lumeport.client.get_client().execute("__internal__shenwan_industry")
    assert {r["version"] for r in records} == {2, 3}
    assert {r["index_name"] for r in records} & set(RETIRED) and {r["index_name"] for r in records} & DROPPED
    history = {}
    for r in records:
        if r["version"] == 3 and r["index_name"] not in DROPPED:
            history.setdefault(r["order_book_id"], []).append((r["start_date"], RETIRED.get(r["index_name"],
                                                                                            r["index_name"])))
    assert any(len({s for s, _ in h}) < len(h) for h in history.values())   # two records on one start date
    loadings = lumeport.get_loadings(stock_ids(), START, END)
    industries = set(loadings.columns) - factors.STYLE_FACTORS - factors.COUNTRY_FACTORS
    labelled = loadings[sorted(industries)].idxmax(axis=1)
    moved = 0
    for oid, day in labelled.index[::7]:
        pairs = sorted(history[oid], key=lambda p: p[0], reverse=True)
        assert next(name for start, name in pairs if start <= day) == labelled[(oid, day)]
    for oid in labelled.index.get_level_values(0).unique():
        moved += labelled[oid].nunique() > 1
    assert moved == 1
    citic = lumeport.client.get_client().execute("__internal__zx2019_industry")
    assert {r["order_book_id"] for r in citic} == set(stock_ids())


def test_the_market_holds_what_the_analyses_meet(market):
    stocks = lumeport.all_instruments(type="CS")
    assert 75 <= len(stocks) <= 90 and stocks["industry_name"].notna().all()
    assert (stocks["listed_date"] > START).sum() == 1 and (stocks["de_listed_date"] != "0000-00-00").sum() == 1
    closes = lumeport.get_price(list(stocks["order_book_id"]), START, END, fields="close").notna()
    listed = closes.cummax() & closes[::-1].cummax()[::-1]
    assert (listed & ~closes).any().sum() == 1                               # one suspension
    splits, dividends = lumeport.get_split(list(stocks["order_book_id"])), lumeport.get_dividend(
        list(stocks["order_book_id"]))
    keys = dividends.reset_index().groupby(["order_book_id", "ex_dividend_date"]).size()
    assert (keys > 1).any() and set(splits.index) & set(keys.index)         # two dividends a day; split + dividend

    indexes = lumeport.all_instruments(type="INDX")["order_book_id"]
    assert len(indexes) >= 3 and all(lumeport.index_weights(i) is not None for i in indexes)
    assert not any(i.startswith("ZVB") for i in lumeport.all_instruments()["order_book_id"])

    funds = lumeport.fund.all_instruments()
    etfs = set(lumeport.all_instruments(type="ETF")["order_book_id"])
    assert etfs & set(funds["order_book_id"]) and funds["order_book_id"].duplicated().any()
    assert {"Bond", "Stock", "Hybrid", "Money", "ShortBond", "StockIndex", "BondIndex", "Related", "QDII",
            "Other"} < set(funds["type"])
    flags = funds["accrued_daily"]
    assert flags.map(lambda v: v is True).any() and flags.map(lambda v: v is False).any() and flags.isna().any()

    futures = lumeport.all_instruments(type="Future")
    assert {"Index", "Government", "Commodity"} < set(futures["product"].dropna())
    assert set(futures["underlying_order_book_id"].dropna()) <= set(indexes)
    options = lumeport.all_instruments(type="Option")
    underlying = {lumeport.instruments(u).type if u else "" for u in options["underlying_order_book_id"]}
    assert underlying == {"ETF", "Future", "INDX", "CS", ""}

    bonds = lumeport.convertible.instruments(list(lumeport.convertible.all_instruments()["order_book_id"]))
    assert len(bonds) == 10 and all(lumeport.instruments(b.stock_code).type == "CS" for b in bonds)
    assert sum(START <= b.listed_date.strftime("%Y-%m-%d") <= END for b in bonds) == 1
    history = lumeport.convertible.get_conversion_price([b.order_book_id for b in bonds])
    assert set(history.index.get_level_values(0)) == {b.order_book_id for b in bonds}
    assert (history.groupby(level=0)["conversion_price"].pct_change() < -0.15).sum() == 1   # one reset


def test_daily_profit_funds_publish_every_day(market):
    funds = lumeport.fund.all_instruments()
    daily = funds.loc[funds["accrued_daily"].map(bool), "order_book_id"]
    profits = lumeport.fund.get_nav(list(daily), "2024-02-01", "2024-02-29", "daily_profit", expect_df=True)
    assert profits.groupby(level=0).size().eq(29).all()


def test_rates_cover_the_period(market):
    curve = lumeport.get_yield_curve(START, END, tenor="1Y")
    assert list(curve.index) == lumeport.bond.get_trading_dates(START, END)
    assert curve["1Y"].between(0.0, 0.1).all()
    rates = lumeport.bond.get_interbank_offered_rate("SHIBOR3M", START, END)
    assert rates.between(0.0, 0.1).all() and len(rates) == len(curve)


def test_a_year_of_prices_for_a_hundred_ids_loads_quickly(market):
    ids = stock_ids() + list(lumeport.convertible.all_instruments()["order_book_id"])
    ids += list(lumeport.fund.all_instruments()["order_book_id"].unique())[:100 - len(ids)]
    started = time.perf_counter()
    prices = lumeport.get_price(ids, "2023-01-01", "2023-12-31", fields="close", expect_df=True)
    assert time.perf_counter() - started < 0.5
    assert len(prices) > 20000
