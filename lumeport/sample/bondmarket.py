"""Bond side of the sample market.

Each bond is valued on every interbank trading day of its life inside the
window, ChinaBond fashion: its yield is its issuer curve read at its time to
maturity plus a spread of its own, and its dirty price is its remaining cash
flows (as known that day) discounted at that yield with the quoting conventions
of ``bondmath``. Clean price, accrued interest, durations, key-rate durations
and the bond indexes all follow from those prices.
"""

import numpy as np
import pandas as pd

from lumeport.sample import bondcurves, bondmath
from lumeport.sample.bonduniverse import curve_name, universe

FIRST_DAY = pd.Timestamp("2022-06-01")
LAST_DAY = pd.Timestamp("2024-12-31")
_OPTION_CLAUSES = ("回售", "赎回")
_REPAYMENT = "面值还本"
_NAN = float("nan")

INDEXES = {
    "ZVB001.INDX": "中债-国债及政策性银行债指数",
    "ZVB002.INDX": "中债-信用债总指数",
    "ZVB003.INDX": "中债-短期债券指数",
}


def _d(x):
    return np.datetime64(pd.Timestamp(x).date(), "D")


class _Market:
    """The simulated curves on the valuation days, read by every bond."""

    def __init__(self, days):
        self.days = np.asarray(days, dtype="datetime64[D]")
        _, self.gov, self.spot, issuers = bondcurves.simulate(len(self.days))
        self.curves = {bondcurves.TREASURY: (bondcurves.TENORS, self.gov)}
        self.curves.update({name: (bondcurves.ISSUER_TENORS, rates) for name, rates in issuers.items()})
        self.rng = np.random.default_rng(20240601)

    def day_index(self, date):
        """Position of the last valuation day on or before ``date`` (0 before the window)."""
        return max(int(np.searchsorted(self.days, _d(date), side="right")) - 1, 0)

    def curve_rates(self, names, rows, ttm):
        """Yield of curve ``names[i]`` on day ``rows[i]`` at tenor ``ttm[i]``."""
        out = np.empty(len(rows))
        for name in dict.fromkeys(names):
            pick = np.asarray([n == name for n in names])
            grid, rates = self.curves[name]
            out[pick] = bondmath.interpolate(grid, rates[rows[pick]], ttm[pick][:, None])[:, 0]
        return out


def _coupon_dates(bond):
    """Coupon dates to the initial maturity (the value date plus whole coupon
    intervals, the maturity closing a shorter last period), and whether each
    period is a full one."""
    final = bond.initial_maturity_date
    if not bond.coupon_frequency:
        return [final], np.array([False])
    step = int(12 / bond.coupon_frequency)
    ends = []
    while bond.value_date + pd.DateOffset(months=(len(ends) + 1) * step) < final:
        ends.append(bond.value_date + pd.DateOffset(months=(len(ends) + 1) * step))
    full = [True] * len(ends) + [final == bond.value_date + pd.DateOffset(months=(len(ends) + 1) * step)]
    return ends + [final], np.array(full)


class _Schedule:
    """A bond's coupon periods, principal and accrual, with what is known when."""

    def __init__(self, bond, market):
        self.bond = bond
        ends, full = _coupon_dates(bond)
        self.ends = np.array([_d(e) for e in ends])
        self.starts = np.concatenate([[_d(bond.value_date)], self.ends[:-1]])
        # A full period pays rate / frequency; a stub or a single zero-coupon period accrues by days / 365.
        span = (self.ends - self.starts).astype(float)
        self.year_fraction = np.where(full, 1.0 / (np.maximum(bond.coupon_frequency, 1) * span), 1.0 / 365)

        self.maturity = _d(bond.maturity_date)
        reps = [(_d(d), share * 100.0) for d, share, kind in bond.amortisation
                if kind == _REPAYMENT and _d(d) < self.maturity]
        self.repay_dates = np.array([r[0] for r in reps], dtype="datetime64[D]")
        self.repay_amounts = np.array([r[1] for r in reps], dtype=float)
        self.off_grid = any(r not in set(self.ends) for r in self.repay_dates)

        # Calendar days of the whole life, for accrual and principal.
        self.cal = np.arange(self.starts[0], self.ends[-1] + 1, dtype="datetime64[D]")
        paid = np.searchsorted(self.repay_dates, self.cal, side="right")
        self.outstanding = 100.0 - np.concatenate([[0.0], np.cumsum(self.repay_amounts)])[paid]
        self.period = np.minimum(np.searchsorted(self.ends, self.cal, side="right"), len(self.ends) - 1)
        weight = self.outstanding * self.year_fraction[self.period]
        units = np.concatenate([[0.0], np.cumsum(weight)])
        first = ((self.starts - self.starts[0]).astype(int))
        last = ((self.ends - self.starts[0]).astype(int))
        self.units = units[last] - units[first]          # rate x units = coupon of a period

        self.rates = self._initial_rates(market)
        if bond.coupon_method == "floating_rate":
            self.changes = []
        else:
            self.changes = sorted((int(np.searchsorted(self.ends, _d(on))) + 1, rate, _d(pub))
                                  for on, rate, pub in bond.coupon_changes)
        self.realised = self.rates_known(np.datetime64("2100-01-01"))
        daily = self.realised[self.period] * weight
        cum = np.concatenate([[0.0], np.cumsum(daily)])
        self.daily = daily
        self.accrued_eod = cum[1:] - cum[first[self.period]]
        self.accrued_intraday = cum[:-1] - cum[first[self.period]]

        exec_dates = sorted({_d(d) for kind, d in bond.options if kind in _OPTION_CLAUSES and d})
        self.exec_dates = np.array(exec_dates, dtype="datetime64[D]")

    def _initial_rates(self, market):
        bond = self.bond
        n = len(self.ends)
        if bond.coupon_method == "discount":
            return np.zeros(n)
        if bond.coupon_method == "floating_rate":
            one_year = np.searchsorted(bondcurves.TENORS, 1.0)
            fix = [market.gov[market.day_index(s), one_year] for s in self.starts.astype("datetime64[ns]")]
            fixings = np.round(np.asarray(fix) + bond.margin, 4)
            bond.coupon_rate = float(fixings[0])
            return fixings
        if bond.coupon_rate is None:
            bond.coupon_rate = _issue_rate(bond, market)
        return np.full(n, bond.coupon_rate)

    def rates_known(self, on):
        """Coupon rate of every period as known on day ``on``."""
        rates = self.rates.copy()
        if self.bond.coupon_method == "floating_rate":
            current = min(int(np.searchsorted(self.starts, on, side="right")) - 1, len(rates) - 1)
            rates[current + 1:] = rates[max(current, 0)]
            return rates
        for period, rate, published in self.changes:
            if published <= on:
                rates[period:] = rate
        return rates

    def flows(self, horizon, rates):
        """Payment dates and amounts up to ``horizon``, with the coupon ``rates``."""
        upto = self.ends <= horizon
        dates = list(self.ends[upto])
        amounts = list(rates[upto] * self.units[upto])
        early = self.repay_dates < horizon
        dates += list(self.repay_dates[early])
        amounts += list(self.repay_amounts[early])
        dates.append(horizon)
        amounts.append(100.0 - self.repay_amounts[early].sum())
        frame = pd.Series(amounts, index=pd.DatetimeIndex(np.array(dates, dtype="datetime64[ns]")))
        frame = frame.groupby(level=0).sum()
        return frame.index.values.astype("datetime64[D]"), frame.values

    def horizon(self, on):
        """Short horizon: the next exercise date after ``on``, else the maturity date."""
        if self.bond.coupon_method == "floating_rate":
            return self.ends[min(int(np.searchsorted(self.ends, on, side="right")), len(self.ends) - 1)]
        ahead = self.exec_dates[self.exec_dates > on]
        return ahead[0] if len(ahead) else self.maturity

    def cash_flow_rows(self, kind):
        """Initial (as at issue) or expected (as at the end of the data) cash flows."""
        if kind == "initial":
            on = self.starts[0]
            horizon = self.exec_dates[0] if len(self.exec_dates) else self.maturity
            rates = self.rates_known(on) if self.bond.coupon_method != "floating_rate" \
                else np.full(len(self.rates), self.rates[0])
        else:
            on = _d(LAST_DAY)
            horizon = self.maturity
            rates = self.rates_known(on)
        dates, amounts = self.flows(horizon, rates)
        principal = np.zeros(len(dates))
        for r, a in zip(self.repay_dates, self.repay_amounts):
            principal[dates == r] += a if r < horizon else 0.0
        principal[-1] = 100.0 - self.repay_amounts[self.repay_dates < horizon].sum()
        return dates, amounts - principal, principal, amounts


def _issue_rate(bond, market):
    """Coupon at issue: the issuer curve at the bond's term plus its own spread,
    from the curve of the issue day (or of the first day, moved by where rates
    stood earlier, for older bonds)."""
    row = market.day_index(bond.value_date)
    rating = bond.ratings[0][1] if bond.ratings else None
    term = np.array([bond.maturity_year])
    rate = market.curve_rates([curve_name(bond.family, rating)], np.array([row]), term)[0]
    rate += bond.spread_bp * 1e-4
    if bond.value_date < FIRST_DAY:
        rate += market.rng.normal(0.004, 0.003)
    return float(np.round(max(rate, 0.012), 4))


def _own_spread(bond, market, rows):
    """The bond's spread over its curve on valuation days ``rows``, in decimals."""
    n = len(market.days)
    mean = np.full(n, bond.spread_bp)
    for on, level in bond.spread_moves:
        start = market.day_index(on)
        ramp = np.clip((np.arange(n) - start + 1) / 3.0, 0.0, 1.0)
        mean = mean + (level - mean) * ramp
    shocks = market.rng.standard_normal(n) * bond.spread_vol_bp
    path = np.empty(n)
    path[0] = mean[0] + shocks[0]
    for i in range(1, n):
        path[i] = path[i - 1] + 0.03 * (mean[i] - path[i - 1]) + shocks[i]
    return path[rows] * 1e-4


def _ratings(bond, days):
    if not bond.ratings:
        return [None] * len(days)
    starts = np.array([_d(d) for d, _ in bond.ratings])
    labels = [r for _, r in bond.ratings]
    return [labels[i] for i in np.searchsorted(starts, days, side="right") - 1]


def _value_bond(bond, market):
    """Short and long valuations and exposures of one bond, as frames."""
    sch = _Schedule(bond, market)
    alive = (market.days >= sch.starts[0]) & (market.days < sch.maturity)
    rows = np.nonzero(alive)[0]
    days = market.days[rows]
    if not len(days):
        return sch, None, None, None
    ratings = _ratings(bond, days)
    names = [curve_name(bond.family, r) for r in ratings]
    spread = _own_spread(bond, market, rows)
    conv = bond.coupon_frequency if bond.regular and not sch.off_grid and bond.coupon_frequency else _NAN

    horizons = [sch.horizon(d) for d in days]
    groups = {}
    for i, d in enumerate(days):
        known = sum(published <= d for _, _, published in sch.changes)
        groups.setdefault((horizons[i], known), []).append(i)
    floating = bond.coupon_method == "floating_rate"

    short = {k: np.empty(len(days)) for k in ("dirty", "ytm", "md", "cx", "ttm", "sd", "ecx")}
    krd = np.empty((len(days), len(bondmath.KEY_TENORS)))
    long_parts = []
    for (horizon, _), idx in groups.items():
        idx = np.asarray(idx)
        d = days[idx]
        rates = sch.rates_known(d[0])
        dates, amounts = sch.flows(horizon, rates)
        t = bondmath.tenor_years(dates, d)
        cf, t, count = bondmath.remaining(np.broadcast_to(amounts, t.shape), t)
        to_horizon = (horizon - d).astype(float) / 365
        ytm = market.curve_rates([names[i] for i in idx], rows[idx], to_horizon) + spread[idx]
        p, md, cx = bondmath.yield_measures(cf, t, ytm, conv, count)
        spot = bondmath.interpolate(bondcurves.TENORS, market.spot[rows[idx]], t)
        z = bondmath.solve_spread(cf, t, spot, p, conv, count)
        k, sd, ecx = bondmath.spot_risk(cf, t, spot, z, conv, count)
        # A floating note is priced to its next reset but quoted to its maturity.
        ttm = (sch.maturity - d).astype(float) / 365 if floating else to_horizon
        for key, val in zip(("dirty", "ytm", "md", "cx", "ttm", "sd", "ecx"), (p, ytm, md, cx, ttm, sd, ecx)):
            short[key][idx] = val
        krd[idx] = k
        if horizon in set(sch.exec_dates):
            # Valued to maturity as well while an exercise date lies ahead.
            ldates, lamounts = sch.flows(sch.ends[-1], rates)
            lt = bondmath.tenor_years(ldates, d)
            lcf, lt, lcount = bondmath.remaining(np.broadcast_to(lamounts, lt.shape), lt)
            ly = bondmath.solve_yield(lcf, lt, p, conv, lcount, guess=ytm)
            _, lmd, lcx = bondmath.yield_measures(lcf, lt, ly, conv, lcount)
            long_parts.append(pd.DataFrame({"i": idx, "ytm": ly, "modified_duration": lmd, "convexity": lcx,
                                            "time_to_maturity": (sch.ends[-1] - d).astype(float) / 365}))

    pos = (days - sch.cal[0]).astype(int)
    accrued_eod = sch.accrued_eod[pos]
    frame = pd.DataFrame({
        "order_book_id": bond.order_book_id,
        "date": days.astype("datetime64[ns]"),
        "valuation_type": "short",
        "dirty_price_eod": short["dirty"],
        "clean_price": short["dirty"] - accrued_eod,
        "accrued_interest_eod": accrued_eod,
        "accrued_interest_intraday": sch.accrued_intraday[pos],
        "ytm": short["ytm"],
        "modified_duration": short["md"],
        "spread_duration": short["sd"],
        "convexity": short["cx"],
        "time_to_maturity": short["ttm"],
        "residual_principal": sch.outstanding[pos],
        "curve_name": names,
        "implied_credit_rate": ratings,
    })
    exposures = pd.DataFrame({"order_book_id": bond.order_book_id, "date": frame["date"], "valuation_type": "short"})
    for j, col in enumerate(bondmath.KEY_COLUMNS):
        exposures[col] = krd[:, j]
    exposures["effective_duration"] = short["sd"]
    exposures["effective_convexity"] = short["ecx"]

    long = None
    if long_parts:
        extra = pd.concat(long_parts).sort_values("i")
        long = frame.iloc[extra["i"].to_numpy()].copy()
        long["valuation_type"] = "long"
        for col in ("ytm", "modified_duration", "convexity", "time_to_maturity"):
            long[col] = extra[col].to_numpy()
        long["spread_duration"] = long["modified_duration"]
    return sch, frame, long, exposures


def _holding_returns(frame):
    """Day-on-day holding returns as the library infers them from the valuations:
    coupons from the fall of accrued interest, principal from the residual."""
    prev = frame.shift(1)
    gap = (frame["date"] - prev["date"]).dt.days
    daily = frame["accrued_interest_eod"] - frame["accrued_interest_intraday"]
    coupon = np.where(frame["accrued_interest_eod"] - prev["accrued_interest_eod"] > 0, 0.0,
                      prev["accrued_interest_eod"] + (gap - 1) * daily - frame["accrued_interest_intraday"])
    principal = prev["residual_principal"] - frame["residual_principal"]
    ret = (frame["dirty_price_eod"] + principal + np.nan_to_num(coupon) - prev["dirty_price_eod"]) \
        / prev["dirty_price_eod"]
    return ret.to_numpy()


def _index_members(name, bond, row):
    """Whether ``bond`` (valued as ``row``) belongs to index ``name`` at a rebalance."""
    if not bond.index_eligible:
        return False
    ttm = row["time_to_maturity"]
    if name == "ZVB001.INDX":
        return bond.kind in ("treasury", "cdb", "adbc") and bond.coupon_method == "fixed_rate" and ttm >= 1
    if name == "ZVB002.INDX":
        return (bond.family in ("lgfv", "enterprise", "note", "bank", "tier2") and ttm >= 1
                and bond.coupon_method == "fixed_rate"
                and row["implied_credit_rate"] in ("AAA", "AAA-", "AA+", "AA", "AA(2)"))
    return 0.08 <= ttm <= 1.0


def _indexes(bonds, valued, days):
    """Daily constituent weights (end of day, drifted between monthly
    rebalances, market-value targets) and index prices consistent with them."""
    n = len(days)
    month = pd.DatetimeIndex(days.astype("datetime64[ns]")).to_period("M")
    rebalance = np.r_[True, month[1:] != month[:-1]]
    panels = {}
    for bond in bonds:
        frame = valued.get(bond.order_book_id)
        if frame is None:
            continue
        pos = np.searchsorted(days, frame["date"].to_numpy().astype("datetime64[D]"))
        panel = {c: np.full(n, np.nan) for c in ("dirty", "ret", "ttm", "ytm", "md")}
        panel["dirty"][pos] = frame["dirty_price_eod"]
        panel["ret"][pos] = _holding_returns(frame)
        panel["ttm"][pos] = frame["time_to_maturity"]
        panel["ytm"][pos] = frame["ytm"]
        panel["md"][pos] = frame["modified_duration"]
        panel["rating"] = dict(zip(pos, frame["implied_credit_rate"]))
        panels[bond.order_book_id] = (bond, panel)

    weights, values = [], []
    for name in INDEXES:
        w = {}
        price = 100.0
        for i in range(n):
            if i:
                ret = sum(wt * panels[b][1]["ret"][i] for b, wt in w.items())
                price *= 1 + ret
                grown = {b: wt * (1 + panels[b][1]["ret"][i]) for b, wt in w.items()}
                total = sum(grown.values())
                w = {b: v / total for b, v in grown.items()}
            if rebalance[i]:
                next_reb = np.nonzero(rebalance[i + 1:])[0]
                horizon = days[i + 1 + next_reb[0]] if len(next_reb) else days[-1]
                size = {}
                for oid, (bond, panel) in panels.items():
                    if np.isnan(panel["dirty"][i]):
                        continue
                    row = {"time_to_maturity": panel["ttm"][i], "implied_credit_rate": panel["rating"].get(i)}
                    matures = days[i] + int(panel["ttm"][i] * 365) - 1
                    if _index_members(name, bond, row) and matures > horizon + 10:
                        size[oid] = bond.issue_size * panel["dirty"][i]
                total = sum(size.values())
                w = {b: s / total for b, s in sorted(size.items())}
            ids = list(w)
            wt = np.array([w[b] for b in ids])
            weights.append(pd.DataFrame({"order_book_id": name, "date": days[i], "constituent": ids, "weight": wt}))
            values.append((name, days[i], price, float(wt @ [panels[b][1]["ytm"][i] for b in ids]),
                           float(wt @ [panels[b][1]["md"][i] for b in ids])))
    index_values = pd.DataFrame(values, columns=["order_book_id", "date", "price_eod", "ytm", "modified_duration"])
    return pd.concat(weights, ignore_index=True), index_values


def _curve_rows(market):
    names, points = [], []
    for name, (grid, rates) in market.curves.items():
        for kind, table in (("yield_curve", rates), ("spot_rate_curve", market.spot)):
            if kind == "spot_rate_curve" and name != bondcurves.TREASURY:
                continue
            cid = len(names) + 1
            names.append({"curve_id": cid, "curve_name": name, "curve_type": kind})
            frame = pd.DataFrame({
                "curve_id": cid, "date": np.repeat(market.days, len(grid)).astype("datetime64[ns]"),
                "tenor": np.tile(grid, len(market.days)), "rate": table.ravel()})
            if name == bondcurves.TREASURY and kind == "yield_curve":
                # The vendor skipped the 40-year point one day.
                frame = frame[~((frame["date"] == "2023-03-15") & (frame["tenor"] == 40.0))]
            points.append(frame)
    return pd.DataFrame(names), pd.concat(points, ignore_index=True)


def _info_rows(bonds):
    rows, sectors, options = [], [], []
    for bond in bonds:
        for oid in (bond.order_book_id,) + bond.twins:
            exchange = "interbank" if oid.endswith(".IB") else oid.split(".")[1]
            rows.append({
                "order_book_id": oid, "symbol": bond.abbrev_symbol, "abbrev_symbol": bond.abbrev_symbol,
                "type": "Bond", "sector1": bond.sector1, "sector2": bond.sector2, "issuer": bond.issuer,
                "coupon_method": bond.coupon_method, "coupon_frequency": float(bond.coupon_frequency),
                "coupon_rate": bond.coupon_rate if bond.coupon_method != "discount" else None,
                "value_date": bond.value_date, "listed_date": bond.value_date + pd.Timedelta(days=7),
                "maturity_date": bond.maturity_date, "initial_maturity_date": bond.initial_maturity_date,
                "maturity_year": bond.maturity_year, "par_value": 100.0,
                "issue_price": 100.0 if bond.coupon_method != "discount" else None,
                "issue_size": bond.issue_size, "exchange": exchange,
                "bond_rating": bond.bond_rating, "issuer_rating": bond.issuer_rating,
                "interbank_code": bond.order_book_id if bond.order_book_id.endswith(".IB") else None,
            })
            if bond.concept:
                sectors.append({"order_book_id": oid, "standard": "ch_concept", "level": 1, "sector": bond.concept})
            options += [{"order_book_id": oid, "clause_type": kind, "exec_date": on, "exec_price": 100.0}
                        for kind, on in bond.options]
    return pd.DataFrame(rows), pd.DataFrame(sectors), pd.DataFrame(options)


def _terms_rows(bond, sch):
    """Coupon-rate records, repayments and cash flows of a bond (and its twins)."""
    adjust, prepay, flows = [], [], []
    ids = (bond.order_book_id,) + bond.twins
    if bond.coupon_frequency:
        records = [(sch.starts[0], sch.rates[0], sch.starts[0] - 3)]
        if bond.coupon_method == "floating_rate":
            records += [(s, r, s - 1) for s, r in zip(sch.starts[1:], sch.rates[1:]) if s <= _d(LAST_DAY)]
        else:
            records += [(_d(on), rate, _d(pub)) for on, rate, pub in bond.coupon_changes]
        adjust += [{"order_book_id": oid, "date": on, "coupon_rate": rate, "publish_date": pub}
                   for oid in ids for on, rate, pub in records]
    repayments = list(bond.amortisation)
    if bond.single_redemption_row:
        repayments.append((bond.maturity_date, 1.0, _REPAYMENT))
    prepay += [{"order_book_id": oid, "date": pd.Timestamp(on), "pay_type": kind, "prepay_ratio": share}
               for oid in ids for on, share, kind in repayments]
    for kind in ("initial", "expected"):
        if kind == "initial" and bond.no_initial_cash_flow:
            continue
        dates, interest, principal, total = sch.cash_flow_rows(kind)
        flows += [{"order_book_id": oid, "kind": kind, "date": d, "interest": i, "principal": p, "total_payment": t}
                  for oid in ids for d, i, p, t in zip(dates, interest, principal, total)]
    return adjust, prepay, flows


def _twin_copies(frame, bond):
    if frame is None or not bond.twins:
        return [frame]
    return [frame] + [frame.assign(order_book_id=t) for t in bond.twins]


def build(days):
    """Tables of the bond side; ``days`` holds the two calendars."""
    interbank = pd.DatetimeIndex(days["interbank"])
    window = interbank[(interbank >= FIRST_DAY) & (interbank <= LAST_DAY)]
    market = _Market(window.values.astype("datetime64[D]"))
    bonds = universe()

    valuations, exposures, adjust, prepay, flows = [], [], [], [], []
    valued = {}
    for bond in bonds:
        sch, short, long, expo = _value_bond(bond, market)
        a, p, f = _terms_rows(bond, sch)
        adjust += a
        prepay += p
        flows += f
        if short is None:
            continue
        valued[bond.order_book_id] = short
        if bond.gap_day:
            keep = short["date"] != pd.Timestamp(bond.gap_day)
            short, expo = short[keep], expo[keep.to_numpy()]
        if bond.duplicate_day:
            at = int(np.nonzero((short["date"] == pd.Timestamp(bond.duplicate_day)).to_numpy())[0][0])
            stale = short.iloc[[at - 1]].assign(date=short["date"].iloc[at])
            short = pd.concat([short.iloc[:at + 1], stale, short.iloc[at + 1:]], ignore_index=True)
        if long is not None and bond.order_book_id == "185123.XSHG":
            # The vendor repeats one long valuation row as well.
            at = len(long) // 2
            long = pd.concat([long.iloc[:at + 1], long.iloc[[at]], long.iloc[at + 1:]], ignore_index=True)
        for part, out in ((short, valuations), (long, valuations), (expo, exposures)):
            out += [copy for copy in _twin_copies(part, bond) if copy is not None]

    info, sectors, options = _info_rows(bonds)
    weights, index_values = _indexes(bonds, valued, market.days)
    curve_names, curves = _curve_rows(market)
    valuation_table = pd.concat(valuations, ignore_index=True)
    return {
        "bond_info": info,
        "bond_sectors": sectors,
        "bond_options": options,
        "bond_coupon_adjustments": pd.DataFrame(adjust),
        "bond_prepayments": pd.DataFrame(prepay),
        "bond_cash_flows": pd.DataFrame(flows),
        "bond_valuations": valuation_table,
        "bond_exposures": pd.concat(exposures, ignore_index=True),
        "bond_curve_names": curve_names,
        "bond_curves": curves,
        "bond_index_weights": weights,
        "bond_index_valuations": index_values,
    }
