"""Straightforward pandas renderings of the hedging attribution, the
look-through of index derivatives and the convertible terms, step for step:
the yardsticks of the benchmarks beside them."""

import numpy as np
import pandas as pd

import lumeport
from norvane.const import AssetType
from norvane.marketdata import basketmix


def linear_derivative_gainsplit(asset_weight, asset_prices, underlying_prices, mapping):
    dates = asset_weight.index.get_level_values("date").unique().sort_values()
    underlying_prices = underlying_prices.loc[:, ~underlying_prices.columns.duplicated()]
    residual_pnl = pd.DataFrame({d: asset_prices[d] - underlying_prices[mapping[d]]
                                 for d in asset_prices.columns}).diff().iloc[1:]
    shifted_asset_price = asset_prices.shift().iloc[1:]
    residual_return = residual_pnl / shifted_asset_price
    underlying_pnl = underlying_prices.diff().iloc[1:]
    underlying_daily_return = pd.DataFrame({d: underlying_pnl[mapping[d]] / shifted_asset_price[d]
                                            for d in shifted_asset_price.columns})
    daily_residual = asset_weight.unstack().fillna(0.0) * residual_return
    long_weight = asset_weight[asset_weight >= 0]
    short_weight = asset_weight[asset_weight < 0]
    series = underlying_daily_return.stack().dropna()
    series.index.names = ["date", "order_book_id"]

    def side(w):
        if w.empty:
            return pd.Series(0.0, index=dates)
        return (w * series).groupby(level="date").sum().reindex(dates, fill_value=0.0)
    daily_residual.fillna(0.0, inplace=True)
    return daily_residual, side(long_weight), side(short_weight)


def daily_hedging_attribution(weights, returns, asset_prices, p, underlying_map, lookthru):
    ids = [d for d, u in underlying_map.items() if u in asset_prices.columns]
    if not ids:
        out = pd.DataFrame({"other": p}, index=p.index)
        out.index = out.index.rename("date")
        return out
    decomp = weights[weights.index.get_level_values("order_book_id").isin(ids)].droplevel("asset_type")
    residual, long_r, short_r = linear_derivative_gainsplit(
        decomp, asset_prices[ids], asset_prices[[underlying_map[i] for i in ids]], underlying_map)
    if AssetType.STOCK in weights.index.get_level_values("asset_type"):
        sw = weights.xs(AssetType.STOCK, level="asset_type")
        sr = returns.xs(AssetType.STOCK, level="asset_type")
        stock = (sw * sr).groupby(level="date").sum()
        dates = long_r.index.union(stock.index)
        long_r = long_r.reindex(dates, fill_value=0) + stock.reindex(dates, fill_value=0)
    if lookthru:
        dates = long_r.index.union(short_r.index)
        frame = pd.DataFrame({"alpha_return": long_r.reindex(dates, fill_value=0)
                              + short_r.reindex(dates, fill_value=0)})
    else:
        long_w = weights[weights >= 0].groupby(level="date").sum().reindex(p.index, fill_value=0.0)
        short_w = weights[weights < 0].groupby(level="date").sum().reindex(p.index, fill_value=0.0)
        ratio = long_w / short_w.abs()
        coef = pd.DataFrame({"long_alpha": 1.0, "long_market_timing": 0.0, "short_alpha": 1.0,
                             "short_market_timing": 0.0}, index=long_r.index, dtype="f8")
        for i in coef.index:
            r = ratio.get(i, np.nan)
            if r >= 1.0:
                coef.loc[i, "long_alpha"] = 1 / r
                coef.loc[i, "long_market_timing"] = 1.0 - 1.0 / r
            else:
                coef.loc[i, "short_alpha"] = r
                coef.loc[i, "short_market_timing"] = 1.0 - r
        alpha = long_r * coef["long_alpha"] + short_r * coef["short_alpha"]
        timing = long_r * coef["long_market_timing"] + short_r * coef["short_market_timing"]
        frame = pd.DataFrame({"alpha_return": alpha, "market_timing_return": timing})
    res = residual.sum(axis=1).reindex(p.index, fill_value=0.0)
    alpha = frame.sum(axis=1).reindex(p.index, fill_value=0.0)
    other = (p - res - alpha).rename("other_return")
    return pd.concat([residual, frame, other], axis=1).reindex(p.index).fillna(0.0)


def equity_lookthru(weights, underlying_map):
    dates = weights.index.get_level_values("date").unique().sort_values()
    parts = []
    for d, index_id in underlying_map.items():
        w = weights.xs(d, level="order_book_id").droplevel("asset_type")
        cw = basketmix.get_stock_index_weight(index_id, dates)
        product = cw.mul(w, axis=0).dropna(how="any").stack()
        product.index.names = ["date", "order_book_id"]
        product.index = pd.MultiIndex.from_arrays(
            [product.index.get_level_values(0), product.index.get_level_values(1),
             [AssetType.STOCK] * len(product)], names=["date", "order_book_id", "asset_type"])
        parts.append(product)
    if AssetType.STOCK in weights.index.get_level_values("asset_type"):
        parts.append(weights[weights.index.get_level_values("asset_type") == AssetType.STOCK])
    if not parts:
        return None
    return pd.concat(parts).groupby(level=["date", "order_book_id", "asset_type"]).sum().sort_index()


def convertible_terms(ids, date):
    previous = lumeport.get_previous_trading_date(date)
    info = pd.DataFrame([vars(o) for o in lumeport.convertible.instruments(ids)]).set_index("order_book_id")
    close = lumeport.get_price(ids, previous, date, adjust_type="none", fields="close", expect_df=False)
    stock = lumeport.get_price(info["stock_code"], previous, date, adjust_type="none", fields="close")
    conversion = lumeport.convertible.get_conversion_price(ids)

    def in_force(day):
        rows = conversion[conversion["effective_date"] <= day]
        rows = rows[~rows.index.get_level_values(0).duplicated(keep="last")]
        return rows.droplevel(1)["conversion_price"]
    r_now = info["par_value"] / in_force(date)
    r_prev = info["par_value"] / in_force(previous)
    stock = stock.rename(columns=pd.Series(info.index, index=info["stock_code"]))
    listing = list(info.index[info["listed_date"] == date])
    seasoned = list(info.index[info["listed_date"] != date])
    parts = []
    if seasoned:
        s = seasoned
        holding = close[s].pct_change().iloc[-1]
        change = stock.loc[date, s] * r_now[s] - stock.loc[previous, s] * r_prev[s]
        underlying = change / close.loc[previous, s]
        premium = ((close.loc[date, s] - r_now[s] * stock.loc[date, s])
                   - (close.loc[previous, s] - r_prev[s] * stock.loc[previous, s])) / close.loc[previous, s]
        parts.append((holding, premium, underlying))
    if listing:
        f = info.loc[listing, "par_value"]
        value = r_now[listing] * stock.loc[date, listing]
        parts.append(((close.loc[date, listing] - f) / f, (close.loc[date, listing] - value) / f, (value - f) / f))
        close.loc[previous, listing] = f
    terms = pd.concat([pd.concat([p[k] for p in parts]) for k in range(3)], axis=1)
    terms.columns = ["holding_return", "premium_return", "underlying_return"]
    return terms, close.loc[previous]
