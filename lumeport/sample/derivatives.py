"""Futures, options and convertible bonds of the sample market, priced from the
closes of their underlyings (stocks, indexes, an ETF, futures)."""

import numpy as np
import pandas as pd
from scipy.stats import norm

from lumeport.sample import stocks

SEED = 20220602
RATE = 0.02

# Futures products: code, name, exchange, product code (None: not given), underlying,
# contract months, listing lead in days, expiry rule, tick, multiplier, variety.
FUTURES = (
    ("IF", "样本龙头股指", "CFFEX", "Index", stocks.INDEX_A[0], range(1, 13), 92, "third_friday", 0.2, 300, "股指"),
    ("IM", "样本综合股指", "CFFEX", "Index", stocks.INDEX_C[0], range(1, 13), 92, "third_friday", 0.2, 200, "股指"),
    ("T", "十年期国债", "CFFEX", "Government", None, (3, 6, 9, 12), 275, "second_friday", 0.005, 10000, "国债"),
    ("TF", "五年期国债", "CFFEX", "Government", None, (3, 6, 9, 12), 275, "second_friday", 0.005, 10000, "国债"),
    ("CU", "铜", "SHFE", "Commodity", None, range(1, 13), 92, "fifteenth", 10.0, 5, "铜"),
    ("RB", "螺纹钢", "SHFE", "Commodity", None, (1, 5, 10), 180, "fifteenth", 1.0, 10, "螺纹钢"),
    ("AU", "黄金", "SHFE", None, None, (6, 12), 180, "fifteenth", 0.02, 1000, "黄金"),
    ("EC", "集运指数", "INE", "Other", None, (4, 8), 120, "fifteenth", 0.1, 50, "集运指数"),
)

# Spot levels and daily volatility of the futures without an index underlying.
DRIVERS = {"T": (101.0, 0.0015), "TF": (102.0, 0.001), "CU": (68000.0, 0.013), "RB": (4200.0, 0.015),
           "AU": (400.0, 0.009), "EC": (1800.0, 0.03)}

CONVERTIBLE_IDS = ([f"11390{k}.XSHG" for k in range(1, 7)] + [f"12390{k}.XSHE" for k in range(1, 5)])
CONVERTIBLE_LISTED_IN_PERIOD = pd.Timestamp("2023-09-18")
CONVERSION_RESET = (pd.Timestamp("2023-11-16"), pd.Timestamp("2023-11-20"), 0.8)   # announced, effective, factor


def _on_or_after(days, day):
    pos = days.searchsorted(day)
    return days[pos] if pos < len(days) else None


def _nth_weekday(year, month, weekday, nth):
    first = pd.Timestamp(year, month, 1)
    return first + pd.Timedelta(days=(weekday - first.dayofweek) % 7 + 7 * (nth - 1))


def _round_tick(values, tick):
    return np.round(np.round(np.asarray(values) / tick) * tick, 6)


class Contract:
    def __init__(self, code, month, listed, expiry):
        self.code, self.month, self.listed, self.expiry = code, month, listed, expiry
        self.id = f"{code}{month.strftime('%y%m')}"


def _contracts(spec, all_days, first, last):
    code, months, lead, rule = spec[0], spec[5], spec[6], spec[7]
    out = []
    for year in range(first.year, last.year + 2):
        for month in months:
            if rule == "third_friday":
                nominal = _nth_weekday(year, month, 4, 3)
            elif rule == "second_friday":
                nominal = _nth_weekday(year, month, 4, 2)
            else:
                nominal = pd.Timestamp(year, month, 15)
            expiry = _on_or_after(all_days, nominal)
            listed = _on_or_after(all_days, expiry - pd.Timedelta(days=lead))
            if expiry >= first and listed <= last:
                out.append(Contract(code, pd.Timestamp(year, month, 1), listed, expiry))
    return out


def _futures(rng, days, closes, all_days):
    rows, prices, settlements = [], [], {}
    for spec in FUTURES:
        code, name, exchange, product, underlying, _, _, _, tick, multiplier, variety = spec
        if underlying is not None:
            spot = closes[underlying].to_numpy()
            carry = -0.03 + stocks._ar1(rng, (len(days),), 0.98, 0.02)
        else:
            level, vol = DRIVERS[code]
            spot = level * np.exp(np.cumsum(rng.normal(0.0, vol, len(days))))
            carry = np.full(len(days), -0.01 if code in ("T", "TF") else 0.02)
        for contract in _contracts(spec, all_days, days[0], days[-1]):
            live = (days >= contract.listed) & (days <= contract.expiry)
            tau = (contract.expiry - days[live]).days.to_numpy() / 365.0
            settle = _round_tick(spot[live] * (1 + carry[live] * tau), tick)
            close = _round_tick(settle * (1 + rng.normal(0.0, 0.0008, live.sum())), tick)
            prices.append(pd.DataFrame({"order_book_id": contract.id, "date": days[live], "close": close,
                                        "settlement": settle}))
            settlements[contract.id] = pd.Series(settle, index=days[live])
            rows.append({"order_book_id": contract.id, "symbol": f"{name}{contract.id[len(code):]}", "type": "Future",
                         "exchange": exchange, "listed_date": contract.listed.strftime("%Y-%m-%d"),
                         "de_listed_date": contract.expiry.strftime("%Y-%m-%d"), "round_lot": 1,
                         "industry_name": variety, "product": product, "underlying_order_book_id": underlying,
                         "contract_multiplier": float(multiplier),
                         "maturity_date": contract.expiry.strftime("%Y-%m-%d")})
    return rows, prices, settlements


def _strike_step(size):
    """The round number (1, 2, 2.5 or 5 times a power of ten) nearest above ``size``."""
    power = 10.0 ** np.floor(np.log10(size))
    return next(round(m * power, 6) for m in (1, 2, 2.5, 5, 10) if m * power >= size)


def _option_price(kind, spot, strike, tau, vol, on_future):
    """Black-Scholes on a spot, Black on a futures price."""
    tau = np.maximum(tau, 1 / 365)
    forward = spot if on_future else spot * np.exp(RATE * tau)
    d1 = (np.log(forward / strike) + 0.5 * vol * vol * tau) / (vol * np.sqrt(tau))
    d2 = d1 - vol * np.sqrt(tau)
    sign = 1.0 if kind == "C" else -1.0
    return np.exp(-RATE * tau) * sign * (forward * norm.cdf(sign * d1) - strike * norm.cdf(sign * d2))


def _options(rng, days, closes, futures, etf_id):
    """Option series on an ETF, on index futures, directly on an index, on a stock, on a
    commodity future, on a treasury future, and one whose underlying is not given."""
    groups = [  # id prefix, underlying, expiries, vol, tick, multiplier, exchange, on a future
        ("ETF", etf_id, ("2023-03-22", "2024-03-27"), 0.20, 0.0001, 10000, "XSHG", False),
        ("IO", "IF2303", ("2023-03-17",), 0.22, 0.2, 100, "CFFEX", True),
        ("IO", "IF2403", ("2024-03-15",), 0.22, 0.2, 100, "CFFEX", True),
        ("MO", stocks.INDEX_C[0], ("2023-06-16", "2024-06-21"), 0.25, 0.2, 100, "CFFEX", False),
        ("SO", stocks.stock_ids()[1], ("2023-09-27",), 0.30, 0.001, 10000, "XSHE", False),
        ("CU", "CU2311", ("2023-10-25",), 0.18, 1.0, 5, "SHFE", True),
        ("TO", "T2312", ("2023-11-24",), 0.04, 0.001, 10000, "CFFEX", True),
    ]
    rows, prices = [], []
    serial = 10009001
    for prefix, underlying, expiries, vol, tick, multiplier, exchange, on_future in groups:
        spot_all = futures[underlying] if on_future else closes[underlying].dropna()
        for expiry in map(pd.Timestamp, expiries):
            listed = _on_or_after(days, max(expiry - pd.Timedelta(days=120), spot_all.index[0]))
            spot = spot_all[(spot_all.index >= listed) & (spot_all.index <= expiry)]
            step = _strike_step(spot.iloc[0] * 0.05)
            atm = round(round(spot.iloc[0] / step) * step, 6)
            for strike in (atm - step, atm + step):
                for kind in ("C", "P"):
                    if prefix == "ETF":
                        oid, serial = str(serial), serial + 1
                    else:
                        month = underlying[-4:] if on_future else expiry.strftime("%y%m")
                        oid = f"{prefix}{month}-{kind}-{strike:g}"
                    tau = (expiry - spot.index).days.to_numpy() / 365.0
                    value = _option_price(kind, spot.to_numpy(), strike, tau, vol, on_future)
                    close = np.maximum(_round_tick(value, tick), tick)
                    prices.append(pd.DataFrame({"order_book_id": oid, "date": spot.index, "close": close,
                                                "settlement": close}))
                    rows.append(_option_row(oid, underlying, kind, strike, listed, expiry, multiplier, exchange))
    # An option whose underlying is not given: priced off a walk of its own.
    walk = 100 * np.exp(np.cumsum(rng.normal(0.0, 0.01, len(days))))
    live = (days >= pd.Timestamp("2023-02-01")) & (days <= pd.Timestamp("2023-06-21"))
    tau = (pd.Timestamp("2023-06-21") - days[live]).days.to_numpy() / 365.0
    close = np.maximum(_round_tick(_option_price("C", walk[live], 100.0, tau, 0.2, False), 0.01), 0.01)
    prices.append(pd.DataFrame({"order_book_id": "XO2306-C-100", "date": days[live], "close": close,
                                "settlement": close}))
    rows.append(_option_row("XO2306-C-100", "", "C", 100.0, days[live][0], days[live][-1], 10, "XSHG"))
    return rows, prices


def _option_row(oid, underlying, kind, strike, listed, expiry, multiplier, exchange):
    return {"order_book_id": oid, "symbol": oid, "type": "Option", "exchange": exchange,
            "listed_date": listed.strftime("%Y-%m-%d"), "de_listed_date": expiry.strftime("%Y-%m-%d"),
            "round_lot": 1, "underlying_order_book_id": underlying, "option_type": kind,
            "strike_price": float(strike), "exercise_type": "E", "contract_multiplier": float(multiplier),
            "maturity_date": expiry.strftime("%Y-%m-%d")}


def _convertibles(rng, days, closes, stock_tables, universe):
    """Ten convertibles on distinct stocks; conversion prices follow the stocks' cash
    dividends and splits, and one is reset downwards."""
    normal = [i for i in range(len(universe.ids)) if i not in universe.special and i != 0]
    underlyings = [universe.ids[i] for i in rng.choice(normal, len(CONVERTIBLE_IDS), replace=False)]
    splits = stock_tables["splits"].set_index(["order_book_id", "ex_dividend_date"])
    dividends = stock_tables["dividends"].groupby(["order_book_id", "ex_dividend_date"])
    dividends = dividends["dividend_cash_before_tax"].sum()
    rows, prices, conversions = [], [], []
    for k, (bid, stock) in enumerate(zip(CONVERTIBLE_IDS, underlyings)):
        in_period = k == len(CONVERTIBLE_IDS) - 1
        listed = CONVERTIBLE_LISTED_IN_PERIOD if in_period else pd.Timestamp(2020 + k % 2, 1 + k, 10 + k)
        issued = listed - pd.Timedelta(days=25)
        stock_close = closes[stock]
        base = stock_close[stock_close.index <= max(issued, days[0])].iloc[-1]
        price = round(base * (1.05 if in_period else rng.uniform(0.85, 1.25)), 2)
        history = [(issued - pd.Timedelta(days=5), issued, price)]
        events = {d: d - pd.Timedelta(days=5)                  # effective day -> announcement
                  for (s, d) in splits.index.union(dividends.index) if s == stock and d > issued}
        if k == 2:
            events[CONVERSION_RESET[1]] = CONVERSION_RESET[0]
        for day in sorted(events):
            if day == CONVERSION_RESET[1] and k == 2:
                price = round(price * CONVERSION_RESET[2], 2)
            else:
                split = splits.loc[(stock, day)] if (stock, day) in splits.index else None
                ratio = 1.0 if split is None else split["split_coefficient_to"] / split["split_coefficient_from"]
                price = round((price - dividends.get((stock, day), 0.0) / 10) / ratio, 2)
            history.append((events[day], day, price))
        conversions += [(bid, info, effective, cp) for info, effective, cp in history]

        live = days[(days >= listed) & stock_close.notna().to_numpy()]
        in_force = pd.Series([cp for _, _, cp in history], index=[e for _, e, _ in history]).reindex(
            live.union([e for _, e, _ in history])).ffill().reindex(live).to_numpy()
        value = 100.0 / in_force * stock_close.reindex(live).to_numpy()
        years_left = ((listed + pd.DateOffset(years=6)) - live).days.to_numpy() / 365.0
        floor = 100.0 * np.exp(-0.03 * years_left) + 6.0
        premium_noise = np.exp(stocks._ar1(rng, (len(live),), 0.95, 0.01))
        close = np.round((floor + 8.0 * np.log1p(np.exp((value - floor) / 8.0))) * premium_noise, 3)
        prices.append(pd.DataFrame({"order_book_id": bid, "date": live, "close": close}))
        rows.append({"order_book_id": bid, "symbol": f"样本转债{k + 1:02d}", "type": "Convertible",
                     "exchange": bid[-4:], "listed_date": listed.strftime("%Y-%m-%d"), "de_listed_date": "0000-00-00",
                     "round_lot": 10, "maturity_date": (listed + pd.DateOffset(years=6)).strftime("%Y-%m-%d"),
                     "stock_code": stock, "par_value": 100.0})
    conversion = pd.DataFrame(conversions,
                              columns=["order_book_id", "info_date", "effective_date", "conversion_price"])
    return rows, prices, conversion


def build(days, closes, stock_tables, universe, all_days, etf_id):
    """Tables of the derivatives and convertibles on the exchange days ``days``;
    ``closes`` holds the underlyings' closes (days x ids)."""
    rng = np.random.default_rng(SEED)
    future_rows, prices, futures = _futures(rng, days, closes, all_days)
    option_rows, option_prices = _options(rng, days, closes, futures, etf_id)
    convertible_rows, convertible_prices, conversion = _convertibles(rng, days, closes, stock_tables, universe)
    return {
        "instruments": pd.DataFrame(future_rows + option_rows + convertible_rows),
        "prices": pd.concat(prices + option_prices + convertible_prices, ignore_index=True),
        "conversion_prices": conversion,
    }
