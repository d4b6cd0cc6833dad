"""Stocks of the sample market, their factor model, corporate actions, industry
tables and the stock indexes built on them.

Each day's total return of a stock is drawn from the factor model: the country
factor, its industry's factor and its style loadings of the previous trading day
times the style factor returns, plus specific noise. Closes follow from those
returns through the day's split and cash dividend (rounded to the cent), and the
indexes are cap-weighted over the realised returns, so an index's return on a
day is its previous day's stored weights times its constituents' returns.
"""

import numpy as np
import pandas as pd

from lumeport.sample import factors

SEED = 20220601

# Shenwan level-1 name (the factor model's industry label), Shenwan code, CITIC
# level-1 name, national-economy industry, number of stocks.
INDUSTRIES = (
    ("银行", "SW480", "银行", "货币金融服务", 8),
    ("非银金融", "SW490", "非银行金融", "资本市场服务", 7),
    ("食品饮料", "SW340", "食品饮料", "酒、饮料和精制茶制造业", 7),
    ("医药生物", "SW370", "医药", "医药制造业", 8),
    ("电子", "SW270", "电子", "计算机、通信和其他电子设备制造业", 8),
    ("计算机", "SW710", "计算机", "软件和信息技术服务业", 7),
    ("电力设备", "SW630", "电力设备及新能源", "电气机械和器材制造业", 7),
    ("汽车", "SW280", "汽车", "汽车制造业", 6),
    ("基础化工", "SW220", "基础化工", "化学原料和化学制品制造业", 6),
    ("煤炭", "SW740", "煤炭", "煤炭开采和洗选业", 5),
    ("社会服务", "SW460", "消费者服务", "商务服务业", 5),
    ("家用电器", "SW330", "家电", "电气机械和器材制造业", 6),
)
INDUSTRY_NAMES = tuple(row[0] for row in INDUSTRIES)

# Retired Shenwan names under which some current classifications are still
# delivered, and names whose records the library drops.
RETIRED_NAMES = {"煤炭": "采掘", "社会服务": "餐饮旅游", "基础化工": "化工", "电力设备": "电气设备"}
DROPPED_NAME = {"银行": "金融服务", "非银金融": "金融服务", "计算机": "信息服务"}

SW2021 = pd.Timestamp("2021-07-30")      # start of the current (version 3) classification
SW2014 = pd.Timestamp("2014-01-01")

IPO_DAY = pd.Timestamp("2023-03-15")
DELISTED = pd.Timestamp("2024-08-30")    # de-listing date: the last close is the day before
SUSPENSION = (pd.Timestamp("2023-08-14"), pd.Timestamp("2023-08-25"))
SWITCH_DAY = pd.Timestamp("2023-07-03")  # one stock moves from 计算机 to 电子
REBALANCES = (pd.Timestamp("2023-06-12"), pd.Timestamp("2024-06-17"))

# Stock indexes: id, name, base level.
INDEX_A = ("000901.XSHG", "样本龙头指数", 3000.0)
INDEX_B = ("000902.XSHG", "样本金融消费指数", 2500.0)
INDEX_C = ("399901.XSHE", "样本综合指数", 1000.0)
INDEXES = (INDEX_A, INDEX_B, INDEX_C)


def stock_ids():
    ids = ["000001.XSHE"] + [f"{2 + 3 * i:06d}.XSHE" for i in range(24)]
    ids += [f"{300010 + 7 * i}.XSHE" for i in range(10)]
    ids += [f"{600000 + 4 * i}.XSHG" for i in range(30)]
    ids += [f"{688001 + 5 * i}.XSHG" for i in range(15)]
    return ids


class Universe:
    """Who is who among the stocks: industries, listing and the special cases."""

    def __init__(self, rng):
        self.ids = stock_ids()
        n = len(self.ids)
        industry = np.concatenate([np.full(row[4], k) for k, row in enumerate(INDUSTRIES)])
        # 000001.XSHE stays a bank; the others are shuffled over the industries.
        industry[1:] = rng.permutation(industry[1:])
        self.industry = industry
        self.ipo = n - 1                      # a STAR-market stock listed inside the period
        self.delisted = 40                    # a Shanghai main-board stock
        self.suspended = 5
        self.switcher = int(np.flatnonzero(industry == INDUSTRY_NAMES.index("计算机"))[1])
        self.twin_record = int(np.flatnonzero(industry == INDUSTRY_NAMES.index("电子"))[2])
        years = rng.integers(1995, 2021, n)
        months, mdays = rng.integers(1, 13, n), rng.integers(1, 28, n)
        self.listed = [pd.Timestamp(int(y), int(m), int(d)) for y, m, d in zip(years, months, mdays)]
        self.listed[0] = pd.Timestamp("1991-04-03")
        self.listed[self.ipo] = IPO_DAY
        self.special = {self.ipo, self.delisted, self.suspended}

    def industry_path(self, days):
        """Industry index of each stock on each day (days x stocks)."""
        path = np.tile(self.industry, (len(days), 1))
        path[days >= SWITCH_DAY, self.switcher] = INDUSTRY_NAMES.index("电子")
        return path


def _ar1(rng, shape, phi, scale, mean=0.0):
    """Stationary AR(1) paths along axis 0."""
    out = np.empty(shape)
    out[0] = mean + rng.normal(0.0, scale, shape[1:])
    shocks = rng.normal(0.0, scale * np.sqrt(1 - phi * phi), shape)
    for t in range(1, shape[0]):
        out[t] = mean + phi * (out[t - 1] - mean) + shocks[t]
    return out


def _corporate_actions(rng, universe, days, trading):
    """Ex-date events on days the stock and its previous day have closes:
    {(day index, stock index): [split ratio, [dividend yields]]}."""
    events = {}
    n = len(universe.ids)
    for year in (2022, 2023, 2024):
        window = np.flatnonzero((days >= pd.Timestamp(year, 6, 1)) & (days <= pd.Timestamp(year, 7, 31)))
        payers = [i for i in range(n) if i == 0 or rng.random() < 0.5]
        for i in payers:
            choices = [t for t in window if t > 0 and trading[t, i] and trading[t - 1, i]]
            if choices:
                t = int(rng.choice(choices))
                events.setdefault((t, i), [1.0, []])[1].append(float(rng.uniform(0.01, 0.035)))
    # Splits, two of them on a dividend's ex-date; one stock pays two dividends on one ex-date.
    with_dividend = sorted(k for k in events if k[1] not in universe.special)
    for (t, i), ratio in zip(with_dividend[:2], (1.5, 1.3)):
        events[(t, i)][0] = ratio
    events[with_dividend[2]][1].append(0.004)
    for i, ratio in zip((12, 33, 57, 70), (2.0, 1.2, 1.5, 1.4)):
        later = np.flatnonzero(days >= pd.Timestamp("2022-09-01"))
        t = int(rng.choice([t for t in later if trading[t, i] and trading[t - 1, i]]))
        events.setdefault((t, i), [1.0, []])[0] = ratio
    return events


def _simulate(rng, universe, days):
    n_days, n = len(days), len(universe.ids)
    listed = np.array([days >= day for day in universe.listed]).T
    alive = listed.copy()                                  # has loadings
    alive[days >= DELISTED, universe.delisted] = False
    trading = alive.copy()                                 # has a close
    trading[(days >= SUSPENSION[0]) & (days <= SUSPENSION[1]), universe.suspended] = False

    styles = factors.ALL_STYLE_FACTORS
    exposures = _ar1(rng, (n_days, n, len(styles)), 0.99, 1.0)
    exposures += rng.normal(0.0, 0.6, (1, n, len(styles)))
    industry = universe.industry_path(days)

    country = rng.normal(0.0003, 0.011, n_days)
    industry_returns = rng.normal(0.0, 0.009, (n_days, len(INDUSTRIES)))
    style_returns = rng.normal(0.0, 0.0025, (n_days, len(styles)))
    country[0] = industry_returns[0] = style_returns[0] = 0.0
    specific_vol = rng.uniform(0.010, 0.018, n)
    specific = rng.normal(0.0, 1.0, (n_days, n)) * specific_vol

    model = np.zeros((n_days, n))
    model[1:] = (country[1:, None] + np.take_along_axis(industry_returns[1:], industry[:-1], axis=1)
                 + np.einsum("tik,tk->ti", exposures[:-1], style_returns[1:]) + specific[1:])

    events = _corporate_actions(rng, universe, days, trading)
    closes = np.full((n_days, n), np.nan)
    realised = np.full((n_days, n), np.nan)
    last = np.where(trading[0], np.round(np.clip(np.exp(rng.normal(3.0, 0.6, n)), 6.0, 150.0), 2), np.nan)
    closes[0] = last
    splits, dividends, ex_factors = [], [], []
    cum_factor = np.ones(n)
    for t in range(1, n_days):
        ratio, cash = np.ones(n), np.zeros(n)
        for i in range(n):
            event = events.get((t, i))
            if event:
                ratio[i] = event[0]
                cash[i] = sum(round(10 * y * last[i], 2) for y in event[1]) / 10
                for y in event[1]:
                    dividends.append((universe.ids[i], days[t], round(10 * y * last[i], 2)))
                if event[0] != 1.0:
                    splits.append((universe.ids[i], days[t], 10.0, 10.0 * event[0]))
                cum_factor[i] *= ratio[i] * last[i] / (last[i] - cash[i])
                ex_factors.append((universe.ids[i], days[t], cum_factor[i]))
        today = trading[t]
        first = today & np.isnan(last)                    # a new listing: its first close, no return
        price = np.round((last * (1 + model[t]) - cash) / ratio, 2)
        price[first] = 25.0
        move = today & ~first
        realised[t, move] = price[move] * ratio[move] / last[move] - 1 + cash[move] / last[move]
        closes[t, today] = price[today]
        last = np.where(today, price, last)
    return {"alive": alive, "trading": trading, "exposures": exposures, "industry": industry,
            "country": country, "industry_returns": industry_returns, "style_returns": style_returns,
            "closes": closes, "realised": realised, "splits": splits, "dividends": dividends,
            "ex_factors": ex_factors}


def _members(rng, universe, days):
    """Index membership on each day (days x stocks) per index id."""
    n = len(universe.ids)
    normal = [i for i in range(n) if i not in universe.special]
    a = np.zeros((len(days), n), dtype=bool)
    picked = list(rng.choice(normal, 40, replace=False))
    spare = [i for i in normal if i not in picked]
    a[:] = np.isin(np.arange(n), picked)
    for day, (out, into) in zip(REBALANCES, ((picked[3], spare[0]), (picked[7], spare[1]))):
        a[days >= day, out], a[days >= day, into] = False, True
    b = np.zeros_like(a)
    favoured = {INDUSTRY_NAMES.index(k) for k in ("银行", "非银金融", "食品饮料", "家用电器")}
    b[:] = np.isin(np.arange(n), [i for i in normal if universe.industry[i] in favoured][:20])
    c = np.ones_like(a)
    c[:, universe.suspended] = False
    c[days < REBALANCES[0], universe.ipo] = False
    c[days >= REBALANCES[1], universe.delisted] = False
    return {INDEX_A[0]: a, INDEX_B[0]: b, INDEX_C[0]: c}


def _indexes(rng, universe, days, sim):
    members = _members(rng, universe, days)
    growth = np.nan_to_num(sim["realised"], nan=0.0) + 1.0
    caps = np.exp(rng.normal(5.0, 1.0, len(universe.ids)))[None, :] * np.cumprod(growth, axis=0)
    weights, levels = {}, {}
    for index_id, name, base in INDEXES:
        held = members[index_id]
        w = np.where(held, caps, 0.0)
        w /= w.sum(axis=1, keepdims=True)
        daily = np.einsum("ti,ti->t", w[:-1], np.nan_to_num(sim["realised"][1:], nan=0.0))
        levels[index_id] = np.round(base * np.cumprod(np.concatenate([[1.0], 1.0 + daily])), 4)
        weights[index_id] = w
    return members, weights, levels


def _industry_tables(universe, days):
    """Shenwan (with an older version, retired and dropped names) and CITIC histories."""
    sw, citic = [], []
    for i, oid in enumerate(universe.ids):
        k = universe.industry[i]
        name, code, citic_name = INDUSTRIES[k][0], INDUSTRIES[k][1], INDUSTRIES[k][2]
        start = max(SW2021, universe.listed[i])
        sw.append((oid, 2, code, RETIRED_NAMES.get(name, name), max(SW2014, universe.listed[i])))
        if name in DROPPED_NAME and universe.listed[i] < SW2014:
            sw.append((oid, 3, code, DROPPED_NAME[name], SW2014))
        delivered = RETIRED_NAMES[name] if name in RETIRED_NAMES and i % 2 else name
        sw.append((oid, 3, code, delivered, start))
        if i == universe.twin_record:      # same start date: the first record delivered wins
            sw.append((oid, 3, INDUSTRIES[5][1], INDUSTRIES[5][0], start))
        citic.append((oid, start, f"CI{k + 1:02d}", citic_name))
        if i == universe.switcher:
            sw.append((oid, 3, INDUSTRIES[4][1], INDUSTRIES[4][0], SWITCH_DAY))
            citic.append((oid, SWITCH_DAY, "CI05", INDUSTRIES[4][2]))
    sw = pd.DataFrame(sw, columns=["order_book_id", "version", "index_code", "index_name", "start_date"])
    citic = pd.DataFrame(citic, columns=["order_book_id", "start_date", "first_industry_code", "first_industry_name"])
    return {"sw_industry": sw, "citic_industry": citic}


def _factor_tables(universe, days, sim):
    alive = sim["alive"]
    t_idx, i_idx = np.nonzero(alive)
    base = pd.DataFrame({"order_book_id": np.array(universe.ids)[i_idx], "date": days[t_idx],
                         "industry": np.array(INDUSTRY_NAMES)[sim["industry"][t_idx, i_idx]]})
    loadings, returns, models = [], [], []
    styles = factors.ALL_STYLE_FACTORS
    for model, names in factors.MODEL_STYLE_FACTORS.items():
        frame = base.copy()
        frame.insert(0, "model", model)
        for name in names:
            frame[name] = np.round(sim["exposures"][t_idx, i_idx, styles.index(name)], 6)
        loadings.append(frame)
        values = np.column_stack([sim["style_returns"][:, [styles.index(f) for f in names]],
                                  sim["industry_returns"], sim["country"]])[1:]
        labels = list(names) + list(INDUSTRY_NAMES) + [factors.COUNTRY_FACTOR]
        returns.append(pd.DataFrame({
            "model": model, "date": np.repeat(days[1:], len(labels)),
            "factor": np.tile(labels, len(days) - 1), "value": values.ravel()}))
        kinds = ["style"] * len(names) + ["industry"] * len(INDUSTRY_NAMES) + ["country"]
        models.append(pd.DataFrame({"model": model, "factor": labels, "kind": kinds}))
    return {"factor_loadings": pd.concat(loadings, ignore_index=True),
            "factor_returns": pd.concat(returns, ignore_index=True),
            "factor_models": pd.concat(models, ignore_index=True)}


def _instrument_rows(universe):
    rows = []
    for i, oid in enumerate(universe.ids):
        name, _, _, nation, _ = INDUSTRIES[universe.industry[i]]
        rows.append({"order_book_id": oid, "symbol": f"{name}{i + 1:02d}", "type": "CS",
                     "exchange": oid[-4:], "listed_date": universe.listed[i].strftime("%Y-%m-%d"),
                     "de_listed_date": DELISTED.strftime("%Y-%m-%d") if i == universe.delisted else "0000-00-00",
                     "round_lot": 200 if oid.startswith("688") else 100, "industry_name": nation})
    for index_id, name, _ in INDEXES:
        rows.append({"order_book_id": index_id, "symbol": name, "type": "INDX", "exchange": index_id[-4:],
                     "listed_date": "2005-01-04", "de_listed_date": "0000-00-00", "round_lot": 1})
    return pd.DataFrame(rows)


def build(days):
    """Tables of the stocks and stock indexes on the exchange days ``days``, and the
    closes (days x ids, stocks and indexes) that other instruments are priced from."""
    rng = np.random.default_rng(SEED)
    universe = Universe(rng)
    sim = _simulate(rng, universe, days)
    members, weights, levels = _indexes(rng, universe, days, sim)

    ids = np.array(universe.ids)
    t_idx, i_idx = np.nonzero(sim["trading"])
    prices = [pd.DataFrame({"order_book_id": ids[i_idx], "date": days[t_idx], "close": sim["closes"][t_idx, i_idx]})]
    index_rows = []
    for index_id, _, _ in INDEXES:
        prices.append(pd.DataFrame({"order_book_id": index_id, "date": days, "close": levels[index_id]}))
        t_idx, i_idx = np.nonzero(members[index_id])
        index_rows.append(pd.DataFrame({"index_id": index_id, "date": days[t_idx], "order_book_id": ids[i_idx],
                                        "weight": weights[index_id][t_idx, i_idx]}))
    dividends = pd.DataFrame(sim["dividends"],
                             columns=["order_book_id", "ex_dividend_date", "dividend_cash_before_tax"])
    dividends.insert(1, "declaration_announcement_date", dividends["ex_dividend_date"] - pd.Timedelta(days=21))
    dividends.insert(2, "book_closure_date", dividends["ex_dividend_date"] - pd.Timedelta(days=1))
    dividends.insert(4, "payable_date", dividends["ex_dividend_date"])
    dividends["round_lot"] = 10.0

    closes = pd.DataFrame(sim["closes"], index=days, columns=universe.ids)
    for index_id, _, _ in INDEXES:
        closes[index_id] = levels[index_id]
    tables = {
        "instruments": _instrument_rows(universe),
        "prices": pd.concat(prices, ignore_index=True),
        "splits": pd.DataFrame(sim["splits"], columns=["order_book_id", "ex_dividend_date", "split_coefficient_from",
                                                       "split_coefficient_to"]),
        "dividends": dividends,
        "ex_factors": pd.DataFrame(sim["ex_factors"], columns=["order_book_id", "ex_date", "ex_cum_factor"]),
        "stock_index_weights": pd.concat(index_rows, ignore_index=True),
        **_industry_tables(universe, days),
        **_factor_tables(universe, days, sim),
    }
    return tables, closes, universe
