"""Numpy renderings of the bond factor module's heavy steps, the yardsticks the
benchmarks hold the library to: whole arrays, no loop per bond or bond-day in
Python (loops run over dates, distinct schedules or curve names at most).

Cash flows travel as `Flows`: one entry per (date position, bond code) pair
served, its remaining payments a slice of flat tenor and amount arrays.
"""

from dataclasses import dataclass

import numpy as np
import pandas as pd

KEY_TENORS = np.array([0.25, 0.5, 1, 3, 5, 7, 10, 30], dtype=float)
KRD = ["krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]
TERMS = ["change_return", "carry_return", "spread_return", "interest_rate_return", "duration_return",
         "convexity_return", "higher_order_return"] + KRD
NS_PER_DAY = 86_400_000_000_000
NAT = np.iinfo(np.int64).min  # NaT as day numbers hold it


@dataclass
class Flows:
    """Remaining payments by tenor of the pairs a cash-flow map serves. `start`,
    `count`, `regular` and `listed` are (dates x bonds); `count` is -1 where the
    map has no entry (`listed` False) or a None flow. `order` gives, per date, the
    bond codes in the map's order."""
    start: np.ndarray
    count: np.ndarray
    regular: np.ndarray
    listed: np.ndarray
    tenors: np.ndarray
    amounts: np.ndarray
    order: list


def _empty_pairs(n_dates, n_bonds):
    """start, count, regular and listed of no pair served."""
    return (np.zeros((n_dates, n_bonds), dtype=np.int64), np.full((n_dates, n_bonds), -1, dtype=np.int64),
            np.zeros((n_dates, n_bonds), dtype=bool), np.zeros((n_dates, n_bonds), dtype=bool))


def flows_from_maps(maps, dates, ids):
    """Flows of ready cash-flow maps {date: {id: (Series, regular)}}: one loop per
    pair, made once before any timing (a numpy rendering receives its flows as
    arrays, as the library receives them as Series)."""
    code = {b: i for i, b in enumerate(ids)}
    start, count, regular, listed = _empty_pairs(len(dates), len(ids))
    tenors, amounts, order, at = [], [], [], 0
    for d, date in enumerate(dates):
        day = maps.get(date, {})
        order.append(np.array([code[oid] for oid in day], dtype=np.int64))
        for oid, (flow, reg) in day.items():
            b = code[oid]
            regular[d, b] = bool(reg)
            listed[d, b] = True
            if flow is None:
                continue
            t, a = flow.index.to_numpy(dtype=float), flow.to_numpy(dtype=float)
            start[d, b], count[d, b] = at, len(a)
            tenors.append(t)
            amounts.append(a)
            at += len(a)
    cat = (lambda x: np.concatenate(x)) if tenors else (lambda x: np.zeros(0))
    return Flows(start, count, regular, listed, cat(tenors), cat(amounts), order)


# ---- cash flows of a CashFlowBuilder --------------------------------------------------

def _days(values):
    """Day numbers (since 1970-01-01) of datetime-like values; NaT as int64 min."""
    ns = pd.DatetimeIndex(values).asi8
    return np.where(ns == NAT, ns, ns // NS_PER_DAY)


def _leap_denominator(days):
    year = days.astype("datetime64[D]").astype("datetime64[Y]").astype(np.int64) + 1970
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    return np.where(leap, 366.0, 365.0)


def _add_months(days, months):
    """Day numbers `months` after `days`, the day of month kept or clamped to the month's end."""
    first = days.astype("datetime64[D]").astype("datetime64[M]")
    offset = (days - first.astype("datetime64[D]").astype(np.int64))
    target = first + months
    length = ((target + 1).astype("datetime64[D]") - target.astype("datetime64[D]")).astype(np.int64)
    return target.astype("datetime64[D]").astype(np.int64) + np.minimum(offset, length - 1)


@dataclass
class Dated:
    """Dated payments of several flows: flow i is stamps/amounts[start[i]:start[i] + size[i]]."""
    start: np.ndarray
    size: np.ndarray
    days: np.ndarray
    amounts: np.ndarray


def _dated_of(series_list):
    """Dated flows of Series indexed by dates (None: an empty flow)."""
    sizes = np.array([0 if s is None else len(s) for s in series_list], dtype=np.int64)
    kept = [s for s in series_list if s is not None and len(s)]
    days = _days(np.concatenate([s.index.values for s in kept])) if kept else np.zeros(0, np.int64)
    amounts = np.concatenate([s.to_numpy(dtype=float) for s in kept]) if kept else np.zeros(0)
    return Dated(np.cumsum(sizes) - sizes, sizes, days, amounts)


def _grouped(frames, column):
    """(owner position, day, value) of every row of {position: frame indexed by date}."""
    owners, days, values = [], [], []
    for pos, frame in frames:
        owners.append(np.full(len(frame), pos, dtype=np.int64))
        days.append(_days(frame.index))
        values.append(frame[column].to_numpy(dtype=float))
    if not owners:
        return np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0)
    return np.concatenate(owners), np.concatenate(days), np.concatenate(values)


def schedules(terms, prepayments, adjustments):
    """Payment schedules of distinct bond terms, all at once. `terms` holds
    arrays: bond (id), zero, prepayment (bool), value/short (day numbers), par,
    rate, frequency, interval, payments. Returns (fits, Dated)."""
    n = len(terms["par"])
    zero = terms["zero"]
    count = np.where(zero, 1.0, np.trunc(terms["payments"] + 1.0) - 1.0)
    fits = zero | (count >= 1.0)
    k_max = int(np.nanmax(np.where(fits & ~zero, count, 1.0))) if n else 1
    k = np.arange(1, k_max + 1, dtype=float)
    live = (k[None, :] <= count[:, None]) & fits[:, None]
    months = k[None, :] * np.where(zero, 0.0, terms["interval"])[:, None]
    bad = live & ~zero[:, None] & (months != np.trunc(months))
    if bad.any():
        raise ValueError("a coupon date that is no whole number of months away")
    safe_months = np.where(live, months, 0).astype(np.int64)
    coupon = _add_months(np.broadcast_to(terms["value"][:, None], live.shape), safe_months)
    coupon = np.where(live, coupon, np.iinfo(np.int64).max)  # past every real day, rows stay sorted

    # the rate of each period, changes dated on a coupon date setting the next period
    rate = np.full(live.shape, np.nan)
    rate[:, 0] = terms["rate"]
    owner, day, value = _grouped([(i, adjustments[b]) for i, b in enumerate(terms["bond"])
                                  if not zero[i] and b in adjustments], "coupon_rate")
    if len(owner):
        key = np.lexsort((day, owner))
        if np.any((owner[key][1:] == owner[key][:-1]) & (day[key][1:] == day[key][:-1])):
            raise ValueError("a repayment or coupon-rate change is dated twice")
        at = _grid_position(coupon, owner, day)
        hit = (at >= 0) & (at + 1 < count[owner])
        rate[owner[hit], at[hit] + 1] = value[hit]
        rate[:, 0] = terms["rate"]
    rate = _fill_forward(rate)
    with np.errstate(divide="ignore", invalid="ignore"):  # zero-coupon rows divide by 0 and are not read
        rate = np.where(np.isnan(rate), _fill_forward(rate[:, ::-1])[:, ::-1], rate) / terms["frequency"][:, None]

    par = terms["par"][:, None]
    outstanding = np.broadcast_to(par, live.shape).copy()
    principal = np.zeros(live.shape)
    repaid_by = [i for i, b in enumerate(terms["bond"]) if terms["prepayment"][i] and not zero[i] and fits[i]]
    missing = [i for i in repaid_by if terms["bond"][i] not in prepayments]
    if missing:
        raise AttributeError("a bond repaid in instalments needs its repayment schedule")
    owner, day, share = _grouped([(i, prepayments[terms["bond"][i]]) for i in repaid_by], "prepay_ratio")
    if len(owner):
        keep = (day != NAT) & (day <= terms["short"][owner])
        owner, day, share = owner[keep], day[keep], share[keep]
        at = _grid_position(coupon, owner, day)
        off = np.unique(owner[at < 0])
        fits[off] = False
        live[off] = False
        ok = ~np.isin(owner, off)
        owner, day, share, at = owner[ok], day[ok], share[ok], at[ok]
        key = np.lexsort((day, owner))
        if np.any((owner[key][1:] == owner[key][:-1]) & (day[key][1:] == day[key][:-1])):
            raise ValueError("a repayment or coupon-rate change is dated twice")
        # running sums of the shares in the data's order, per bond, a missing share skipped
        rank = np.arange(len(owner)) - np.searchsorted(owner, owner)  # owner is grouped ascending
        padded = np.zeros((n, int(rank.max()) + 1 if len(rank) else 1))
        padded[owner, rank] = np.where(np.isnan(share), 0.0, share)
        repaid = np.cumsum(padded, axis=1)[owner, rank]
        real = ~np.isnan(share)
        residual = np.full(live.shape, np.nan)
        residual[owner[real], at[real]] = terms["par"][owner[real]] - repaid[real] * terms["par"][owner[real]]
        principal[owner[real], at[real]] = share[real] * terms["par"][owner[real]]
        carried = np.full(live.shape, np.nan)
        carried[:, 1:] = residual[:, :-1]
        carried = _fill_forward(carried)
        rows = np.unique(owner)
        outstanding[rows] = np.where(np.isnan(carried[rows]), par[rows], carried[rows])
    last = np.clip(count.astype(np.int64) - 1, 0, k_max - 1)
    rows = np.arange(n)
    principal[rows, last] = outstanding[rows, last]
    amounts = outstanding * rate + principal

    # zero-coupon bonds: principal and simple interest once, at the short maturity date
    tenor = (terms["short"] - terms["value"]) / 365.0
    amounts[:, 0] = np.where(zero, terms["par"] + terms["par"] * (tenor * terms["rate"]), amounts[:, 0])
    coupon[:, 0] = np.where(zero, terms["short"], coupon[:, 0])
    live = np.where(zero[:, None], np.arange(k_max)[None, :] == 0, live)

    size = live.sum(axis=1)
    return fits, Dated(np.cumsum(size) - size, size, coupon[live], amounts[live])


def _grid_position(coupon, owner, day):
    """Position of each (owner, day) among its row of ascending coupon days, -1 where on none."""
    width = coupon.shape[1]
    pos = (coupon[owner] < day[:, None]).sum(axis=1)
    hit = (pos < width) & (coupon[owner, np.minimum(pos, width - 1)] == day)
    return np.where(hit, pos, -1)


def _fill_forward(a):
    idx = np.where(np.isnan(a), 0, np.arange(a.shape[1])[None, :])
    np.maximum.accumulate(idx, axis=1, out=idx)
    out = a[np.arange(a.shape[0])[:, None], idx]
    return out


BLOCK = 1 << 16  # elements a blocked pass takes at once: its temporaries stay in the processor's cache


def _blocks(ends, block=BLOCK):
    """(lo, hi) runs of whole groups holding about `block` elements each, the
    groups' elements ending at the cumulative `ends`."""
    total = int(ends[-1]) if len(ends) else 0
    cuts = np.unique(np.concatenate([[0], np.searchsorted(ends, np.arange(block, total, block), side="right"),
                                     [len(ends)]]))
    return list(zip(cuts[:-1].tolist(), cuts[1:].tolist()))


_TERM_COLUMNS = ["rebuild", "regular", "prepayment", "value_date", "short_maturity_date", "par_value",
                 "coupon_rate", "coupon_frequency", "coupon_interval", "total_payment_number", "coupon_method"]


def builder_flows(builder, dates, ids):
    """What get_cash_flow_at serves on each of `dates` (positions into the
    result), for a builder's bonds coded by `ids`: each bond-date's schedule
    computed once per distinct terms, then every pair re-dated at once."""
    code = pd.Index(ids)
    records = builder.bond_information_dict
    cols = {c: [] for c in _TERM_COLUMNS}
    pair_day, pair_bond, order = [], [], []
    for d, date in enumerate(dates):
        rec = records.get(date)
        if rec is None:
            order.append(np.zeros(0, np.int64))
            continue
        pair_day.append(np.full(len(rec), d, dtype=np.int64))
        pair_bond.append(code.get_indexer(rec.index))
        order.append(pair_bond[-1])
        for c in _TERM_COLUMNS:
            cols[c].append(rec[c].to_numpy())
    n_dates, n_bonds = len(dates), len(ids)
    start, count, regular, listed = _empty_pairs(n_dates, n_bonds)
    if not pair_day:
        return Flows(start, count, regular, listed, np.zeros(0), np.zeros(0), [np.zeros(0, np.int64)] * n_dates)
    day_pos = np.concatenate(pair_day)
    bond = np.concatenate(pair_bond)
    col = {c: np.concatenate(v) for c, v in cols.items()}
    rebuild = col["rebuild"].astype(bool)
    reg = col["regular"].astype(bool)
    computed = rebuild & reg

    # dated flows: the published initial and expected ones, then the computed schedules
    initial = [builder.initial_cash_flows.get(b) for b in ids]
    expected = [builder.expect_cash_flows.get(b) for b in ids]
    pub = _dated_of(initial + expected)
    zero = col["coupon_method"] == "zero_coupon"
    c_rows = np.flatnonzero(computed)
    term_rows = np.column_stack([
        bond.astype(np.float64), zero, col["prepayment"].astype(bool),
        _days(col["value_date"]).astype(np.float64), _days(col["short_maturity_date"]).astype(np.float64),
        col["par_value"].astype(float), col["coupon_rate"].astype(float), col["coupon_frequency"].astype(float),
        col["coupon_interval"].astype(float), col["total_payment_number"].astype(float)])[c_rows]
    # a bond's schedule is computed again only where its terms differ from its previous date's
    by_bond = np.argsort(bond[c_rows], kind="stable")  # rows come date by date: now bond by bond, then date
    bits = term_rows[by_bond].view(np.int64)
    fresh = np.ones(len(by_bond), dtype=bool)
    fresh[1:] = np.any(bits[1:] != bits[:-1], axis=1)
    which = np.empty(len(by_bond), dtype=np.int64)
    which[by_bond] = np.cumsum(fresh) - 1
    distinct = term_rows[by_bond[fresh]]
    t = {"bond": [ids[int(b)] for b in distinct[:, 0]], "zero": distinct[:, 1] != 0,
         "prepayment": distinct[:, 2] != 0, "value": distinct[:, 3].astype(np.int64),
         "short": distinct[:, 4].astype(np.int64), "par": distinct[:, 5], "rate": distinct[:, 6],
         "frequency": distinct[:, 7], "interval": distinct[:, 8], "payments": distinct[:, 9]}
    fits, sched = schedules(t, builder.prepayment_infos, builder.coupon_rate_adjustment)

    flow = np.where(rebuild, n_bonds + bond, bond)  # initial, or expected unless computed below
    flow_regular = ~rebuild
    ok = fits[which]
    flow[c_rows[ok]] = 2 * n_bonds + which[ok]
    flow_regular[c_rows[ok]] = True
    all_start = np.concatenate([pub.start, len(pub.days) + sched.start])
    all_size = np.concatenate([pub.size, sched.size])
    pay = np.concatenate([pub.days, sched.days])
    amount = np.concatenate([pub.amounts, sched.amounts])
    present = np.concatenate([[s is not None for s in initial + expected], np.ones(len(sched.size), bool)])
    years, amounts, counts = _after(pay, amount, all_start, all_size, flow, present[flow],
                                    _days(pd.DatetimeIndex(dates))[day_pos])
    start[day_pos, bond] = np.cumsum(counts) - counts
    count[day_pos, bond] = np.where(present[flow], counts, -1)
    regular[day_pos, bond] = flow_regular
    listed[day_pos, bond] = True
    return Flows(start, count, regular, listed, years, amounts, order)


def _after(pay, amount, flow_start, flow_size, flow, present, day):
    """The payments of flow[j] (none where not present[j]) after day[j]: their
    years (days over the length of the payment's year), their amounts and the
    count per j. Searched by day where every flow's days ascend, else masked."""
    size = np.where(present, flow_size[flow], 0)
    denominator = _leap_denominator(np.where(pay == NAT, 0, pay))
    owner_of_pay = np.repeat(np.arange(len(flow_size)), flow_size)
    inner = owner_of_pay[1:] == owner_of_pay[:-1]
    if pay.size and pay.min() > NAT and np.all(pay[1:][inner] >= pay[:-1][inner]):
        low = min(pay.min(), day.min()) - 1
        span = max(pay.max(), day.max()) - low + 1
        key = owner_of_pay * span + (pay - low)
        first = np.searchsorted(key, flow * span + (day - low), side="right")
        counts = np.where(size > 0, np.maximum(flow_start[flow] + size - first, 0), 0)
        ends = np.cumsum(counts)
        years, amounts = np.empty(int(counts.sum())), np.empty(int(counts.sum()))
        for lo, hi in _blocks(ends):
            c, a, b = counts[lo:hi], int(ends[lo] - counts[lo]), int(ends[hi - 1])
            kept = np.repeat(first[lo:hi] - (ends[lo:hi] - c), c) + np.arange(a, b)
            np.subtract(pay[kept], np.repeat(day[lo:hi], c), out=years[a:b], casting="unsafe")
            years[a:b] /= denominator[kept]
            np.take(amount, kept, out=amounts[a:b])
        return years, amounts, counts
    owner = np.repeat(np.arange(len(flow)), size)
    every = np.repeat(flow_start[flow] - (np.cumsum(size) - size), size) + np.arange(size.sum())
    later = (pay[every] != NAT) & (pay[every] > day[owner])
    kept, owner = every[later], owner[later]
    counts = np.bincount(owner, minlength=len(flow))
    return (pay[kept] - day[owner]) / denominator[kept], amount[kept], counts


def map_at(flows, d, ids):
    """The cash-flow map {id: (Series or None, regular)} that get_cash_flow_at hands
    out for date position d, made from flows: one Series per served pair, the
    contract's own cost."""
    tenors, amounts = flows.tenors, flows.amounts
    b_all = flows.order[d]
    out = {}
    for b, s, c, r in zip(b_all.tolist(), flows.start[d, b_all].tolist(), flows.count[d, b_all].tolist(),
                          flows.regular[d, b_all].tolist()):
        out[ids[b]] = (None if c < 0 else
                       pd.Series(amounts[s:s + c], index=pd.Index(tenors[s:s + c], copy=False), copy=False), r)
    return out


# ---- the daily factor terms ----------------------------------------------------------

def _segments(x, t):
    """The segment of x each t[i] is interpolated on (searchsorted(side='left')
    clipped to the inner points, so the outer ones extrapolate): its lower
    point's position, its width and the distance of t from that point."""
    hi = np.clip(np.searchsorted(x, t, side="left"), 1, len(x) - 1)
    lo = hi - 1
    return lo, x[hi] - x[lo], t - x[lo]


def _interp_rows(y, rows, segments):
    """Linear interpolation on row rows[i] of y in segments[i]."""
    lo, width, dt = segments
    flat = y.ravel()
    at = rows * y.shape[1] + lo
    low = flat[at]
    slope = (flat[at + 1] - low) / width
    return slope * dt + low


def _grid(index, ids, dates):
    """(date position x bond code) -> first row of a (bond, date) MultiIndex, -1 where none."""
    levels, codes = index.levels, index.codes
    bond = np.where(codes[0] >= 0, ids.get_indexer(levels[0])[codes[0]], -1)
    day = np.where(codes[1] >= 0, dates.get_indexer(pd.DatetimeIndex(levels[1]))[codes[1]], -1)
    cell = np.full(len(dates) * len(ids), -1, dtype=np.int64)
    ok = (bond >= 0) & (day >= 0)
    rows = np.flatnonzero(ok)[::-1]  # the last write wins: reversed, the first row stays
    cell[(day * len(ids) + bond)[rows]] = rows
    dated = np.zeros(len(dates), dtype=bool)
    dated[day[day >= 0]] = True
    return cell.reshape(len(dates), len(ids)), dated


def _take(values, rows):
    """values[rows], NaN where a row is -1."""
    if not len(rows) or rows.min() >= 0:
        return values[rows]
    out = values[np.maximum(rows, 0)]
    out[rows < 0] = np.nan
    return out


@dataclass
class Repricing:
    """The pricing inputs of every priced bond-day, in the order of the terms' rows."""
    count: np.ndarray
    start: np.ndarray
    frequency: np.ndarray
    yields: np.ndarray  # (3, n): previous, rolled down the issuer curve, moved by the treasury shift
    dirty: np.ndarray
    tenors: np.ndarray
    amounts: np.ndarray


def reprice(r):
    """Carry and change dirty prices: three discountings of each bond-day's
    payments, one logarithm per yield and an exponential per payment, each
    bond-day's payments summed in their order (bincount adds its weights in
    turn). The payments are read in the order they are stored, a block of
    whole bond-days at a time."""
    count = r.count
    prices = np.zeros((3, len(count)))
    # one payment: simple interest
    single = np.flatnonzero(count == 1)
    t1, a1 = r.tenors[r.start[single]], r.amounts[r.start[single]]
    for k in range(3):
        prices[k, single] = a1 * (1.0 / (1.0 + r.yields[k, single] * t1))
    # several: compounded at the frequency
    many = np.flatnonzero(count > 1)
    c, start, f = count[many], r.start[many], r.frequency[many]
    log_base = np.log(1.0 + r.yields[:, many] / f)
    ends = np.cumsum(c)
    p = np.zeros((3, len(many)))
    for lo, hi in _blocks(ends):
        n, a, b = c[lo:hi], int(ends[lo] - c[lo]), int(ends[hi - 1])
        owner = np.repeat(np.arange(hi - lo), n)
        at = np.repeat(start[lo:hi] - (ends[lo:hi] - n), n) + np.arange(a, b)
        periods = r.tenors[at]
        periods *= f[lo:hi][owner]
        np.negative(periods, out=periods)
        amounts = r.amounts[at]
        e = np.empty(b - a)
        for k in range(3):
            np.multiply(periods, log_base[k, lo:hi][owner], out=e)
            np.exp(e, out=e)
            e *= amounts
            p[k, lo:hi] = np.bincount(owner, weights=e, minlength=hi - lo)
    prices[:, many] = p
    adjust = r.dirty / prices[0]
    return prices[1] * adjust, prices[2] * adjust


def daily_terms(basic_infos, valuations, gov_curves, gov_spot_curves, exposures, flows, trading_dates,
                principal_payments, curve_data, ids, pricer=reprice, keep=None):
    """calc_daily_attribution_terms on whole arrays: every bond-day of the period
    at once. `flows` are the cash-flow maps as Flows over (trading_dates, ids);
    `pricer` turns a Repricing into (carry, change) prices; `keep` (a dict), when
    given, receives the Repricing."""
    dates = pd.DatetimeIndex(trading_dates)
    n_dates, n_bonds = len(dates), len(ids)
    val, val_dated = _grid(valuations.index, ids, dates)
    exp, exp_dated = _grid(exposures.index, ids, dates)
    pp, pp_dated = _grid(principal_payments.index, ids, dates)
    freq_rows = ids.get_indexer(basic_infos.index)
    frequency = np.full(n_bonds, np.nan)
    known = np.zeros(n_bonds, dtype=bool)
    first = np.unique(freq_rows[freq_rows >= 0], return_index=True)[1]
    frequency[freq_rows[first]] = basic_infos["coupon_frequency"].to_numpy(dtype=float)[first]
    known[freq_rows[first]] = True

    # the day pairs the loop decomposes
    prev = np.arange(n_dates - 1)
    cur = prev + 1
    go = val_dated[cur] & val_dated[prev] & exp_dated[prev]
    prev, cur = prev[go], cur[go]
    if not len(prev):
        raise ValueError("No objects to concatenate")
    if not pp_dated[cur].all():
        raise KeyError(dates[cur[~pp_dated[cur]][0]])

    # rows: the bonds any input has on the pair, day by day in bond code order
    p_row, c_row, e_row, q_row = val[prev], val[cur], exp[prev], pp[cur]
    listed = (p_row >= 0) | (c_row >= 0) | (e_row >= 0) | (q_row >= 0)
    pair, bond = np.nonzero(listed)
    p, c, e, q = p_row[pair, bond], c_row[pair, bond], e_row[pair, bond], q_row[pair, bond]
    day_prev = prev[pair]

    col = {k: valuations[k].to_numpy(dtype=float) for k in
           ("time_to_maturity", "clean_price", "ytm", "dirty_price_eod", "accrued_interest_eod")}
    prev_ai, prev_clean = _take(col["accrued_interest_eod"], p), _take(col["clean_price"], p)
    prev_dirty, cur_clean = _take(col["dirty_price_eod"], p), _take(col["clean_price"], c)
    principal = _take(principal_payments.to_numpy(dtype=float), q)

    served = flows.count[day_prev, bond]
    priced = (p >= 0) & (c >= 0) & (e >= 0) & known[bond] & (served >= 0)
    i = np.flatnonzero(priced)
    pi, ci, bi, di = p[i], c[i], bond[i], day_prev[i]
    regular = flows.regular[di, bi]
    f = np.where(regular, frequency[bi], 1.0)
    f = np.where(f == 0.0, 1.0, f)
    ytm = col["ytm"][pi]
    ttm_prev, ttm_cur = col["time_to_maturity"][pi], col["time_to_maturity"][ci]

    # the issuer curve of each bond on the previous day, all on one grid of tenors
    # curve names coded as the curve data's index codes them
    cd_index = curve_data.index
    curve_names = cd_index.levels[0]
    row_curve = cd_index.codes[0]
    bond_curve = curve_names.get_indexer(valuations["curve_name"].to_numpy(dtype=object))[pi]
    if np.any(bond_curve < 0):
        raise KeyError("a bond-day without its issuer curve")
    row_day = dates.get_indexer(pd.DatetimeIndex(cd_index.levels[1]))[cd_index.codes[1]]
    on = np.flatnonzero(row_day >= 0)
    tenor = curve_data["tenor"].to_numpy(dtype=float)[on]
    rate = curve_data["rate"].to_numpy(dtype=float)[on]
    group = row_day[on] * len(curve_names) + row_curve[on]
    order = np.lexsort((tenor, group))  # stable: tenors that tie keep the data's order
    grid_x = np.unique(tenor)
    width = len(grid_x)
    counts = np.bincount(group, minlength=n_dates * len(curve_names))
    if not np.all((counts == 0) | (counts == width)) or np.any(tenor[order].reshape(-1, width) != grid_x):
        raise NotImplementedError("issuer curves on differing tenor grids")
    issuer = np.full((n_dates * len(curve_names), width), np.nan)
    issuer[group[order].reshape(-1, width)[:, 0]] = rate[order].reshape(-1, width)
    slot = di * len(curve_names) + bond_curve
    if np.any(counts[slot] == 0):
        raise KeyError("an issuer curve missing on a day")
    on_cur = _segments(grid_x, ttm_cur)
    rolled = ytm + (_interp_rows(issuer, slot, on_cur) - _interp_rows(issuer, slot, _segments(grid_x, ttm_prev)))

    gov_x = gov_curves.columns.to_numpy(dtype=float)
    gov = gov_curves.to_numpy(dtype=float)
    gov_row = gov_curves.index.get_indexer(dates)
    on_gov = _segments(gov_x, ttm_cur)
    shift = _interp_rows(gov, gov_row[di + 1], on_gov) - _interp_rows(gov, gov_row[di], on_gov)
    shifted = ytm + shift

    r = Repricing(flows.count[di, bi], flows.start[di, bi], f, np.vstack([ytm, rolled, shifted]),
                  col["dirty_price_eod"][pi], flows.tenors, flows.amounts)
    if keep is not None:
        keep["repricing"] = r
    carry, change = np.full(len(bond), np.nan), np.full(len(bond), np.nan)
    carry[i], change[i] = pricer(r)

    # the terms
    spot = gov_spot_curves.to_numpy(dtype=float)
    spot_row = gov_spot_curves.index.get_indexer(dates)
    spot_change = spot[spot_row[cur]] - spot[spot_row[prev]]  # per pair of days
    spot_cols = gov_spot_curves.columns.to_numpy(dtype=float)
    key_change = spot_change[:, [int(np.flatnonzero(spot_cols == t)[0]) for t in KEY_TENORS]]
    mean_change = np.nansum(spot_change, axis=1) / np.sum(~np.isnan(spot_change), axis=1)
    carry_clean, change_clean = carry - prev_ai, change - prev_ai
    now = cur_clean + principal
    out = np.empty((len(bond), len(TERMS)))
    out[:, 0] = (now - carry_clean) / prev_dirty
    out[:, 1] = (carry_clean - prev_clean) / prev_dirty
    out[:, 2] = (now - change_clean) / prev_dirty
    out[:, 3] = ir = (change_clean - carry_clean) / prev_dirty
    has = e >= 0
    duration = np.zeros(len(bond))
    for k, name in enumerate(KRD):  # column by column: no (bond-days x tenors) temporaries
        key_term = -(_take(exposures[name].to_numpy(dtype=float), e) * key_change[pair, k])
        duration += np.where(np.isnan(key_term), 0.0, key_term)
        out[:, 7 + k] = np.where(has, key_term, np.nan)
    m = mean_change[pair]
    convexity = _take(exposures["effective_convexity"].to_numpy(dtype=float), e) * (m * m) / 2.0
    out[:, 4] = np.where(has, duration, np.nan)
    out[:, 5] = np.where(has, convexity, np.nan)
    out[:, 6] = np.where(has, ir - duration - convexity, np.nan)
    index = pd.MultiIndex(levels=[ids, dates], codes=[bond, cur[pair]], names=["order_book_id", "date"],
                          verify_integrity=False).remove_unused_levels()
    return pd.DataFrame(out, index=index, columns=pd.Index(TERMS))


# ---- a CashFlowBuilder's construction -----------------------------------------------------


def _split_by_bond(obj):
    """{id: the bond's rows, the id level dropped}, ids sorted, as a grouping by the id level gives them."""
    if obj is None:
        return {}
    ids = obj.index.get_level_values(0).to_numpy(dtype=object)
    order = np.argsort(ids, kind="stable")
    ids = ids[order]
    rest = obj.index.get_level_values(1).take(order)
    cut = np.flatnonzero(ids[1:] != ids[:-1]) + 1
    bounds = zip(np.concatenate([[0], cut]).tolist(), np.concatenate([cut, [len(ids)]]).tolist())
    if isinstance(obj, pd.Series):
        values = obj.to_numpy()[order]
        return {ids[a]: pd.Series(values[a:b], index=rest[a:b], name=obj.name) for a, b in bounds}
    flat = obj.take(order).set_axis(rest, axis=0)
    return {ids[a]: flat.iloc[a:b].copy() for a, b in bounds}


def _dense(frame, columns, ids, dates):
    """(dates x bonds) arrays of a (bond, date) frame's columns, the first row of a
    repeated pair kept; and the dates that have rows."""
    cell, dated = _grid(frame.index, ids, dates)
    out = {}
    for c in columns:
        values = frame[c].to_numpy()
        if values.dtype.kind == "f":
            out[c] = _take(values, cell.ravel()).reshape(cell.shape)
        else:
            out[c] = np.where(cell >= 0, values[np.maximum(cell, 0)], np.nan).astype(object)
    return out, cell >= 0, dated


def _first_on_or_after(owner_day_sorted, owner, day):
    """For each (owner, day) query, the first of the owner's ascending days on or
    after `day`, NAT where none."""
    o_owner, o_day = owner_day_sorted
    if not len(o_owner):
        return np.full(len(owner), NAT)
    low = min(o_day.min(), day.min()) - 1
    span = max(o_day.max(), day.max()) - low + 1
    key = o_owner * span + (o_day - low)
    at = np.searchsorted(key, owner * span + (day - low), side="left")
    hit = at < len(key)
    hit[hit] = o_owner[at[hit]] == owner[hit]
    return np.where(hit, o_day[np.minimum(at, len(key) - 1)], NAT)


def builder_records(lumeport, bond_list, basic_infos, chinabond_valuation, trading_dates):
    """A CashFlowBuilder's attributes made on whole arrays: the client's data
    fetched as the builder fetches it, then the bond information of every date
    at once (bonds x dates), one frame per date at the end."""
    from types import SimpleNamespace
    bond = lumeport.bond
    dates = pd.DatetimeIndex(trading_dates)
    adjustments = bond.get_basic_info_adjustment(bond_list, groups=["coupon_rate"])
    prepayments = bond.get_prepayment_info(bond_list)

    def cash_flows(df):
        if df is None:
            return {}
        df.index.names = ["order_book_id", "date"]
        return _split_by_bond(df["total_payment"])
    initial = cash_flows(bond.get_initial_cash_flow(bond_list))
    expected = cash_flows(bond.get_expected_cash_flow(bond_list))
    options = bond.get_options(bond_list)
    if options is not None:
        options = options.reset_index()
        options = options[options["clause_type"].isin(["回售", "赎回"])]
        options = options[["order_book_id", "exec_date"]].sort_values(["order_book_id", "exec_date"])
    long = bond.get_valuation(bond_list, start_date=trading_dates[0], end_date=trading_dates[-1],
                              valuation_type="long", source="chinabond", fields=["time_to_maturity", "ytm"])
    if long is not None:
        long = long[~long.index.duplicated(keep="first")]

    ids = pd.Index(basic_infos.index)
    n_b, n_d = len(ids), len(dates)
    day = _days(dates)
    short, _, short_dated = _dense(chinabond_valuation, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"],
                                   ids, dates)
    if long is not None:
        lv, _, long_dated = _dense(long, ["time_to_maturity", "ytm"], ids, pd.DatetimeIndex(dates))
        gone = np.isnan(lv["time_to_maturity"])  # rows without a long maturity are dropped
        lv["ytm"] = np.where(gone, np.nan, lv["ytm"])
    else:
        long_dated = np.zeros(n_d, dtype=bool)

    method = basic_infos["coupon_method"].to_numpy(dtype=object)
    eligible = np.isin(method, ["zero_coupon", "fixed_rate"])
    value = _days(basic_infos["value_date"])
    maturity = _days(basic_infos["maturity_date"])
    initial_maturity = _days(basic_infos["initial_maturity_date"])
    frequency = basic_infos["coupon_frequency"].to_numpy(dtype=float)
    maturity_changed = (initial_maturity != NAT) & (maturity != NAT) & (initial_maturity != maturity)
    regular = basic_infos["maturity_year"].to_numpy(dtype=float) % 0.5 == 0
    with np.errstate(divide="ignore"):
        interval = 12 / frequency

    shape = (n_d, n_b)
    with_option = np.zeros(shape, dtype=bool)
    if long is not None:
        with_option |= ~np.isnan(short["time_to_maturity"]) & ~np.isnan(lv["time_to_maturity"]) \
            & long_dated[:, None]
    short_maturity = np.broadcast_to(maturity, shape).copy()
    changed = np.zeros(shape, dtype=bool)
    expired = np.zeros(shape, dtype=bool)
    if options is not None:
        o_bond = ids.get_indexer(options["order_book_id"])
        with_option |= np.isin(np.arange(n_b), o_bond[o_bond >= 0])[None, :]
        o_day = _days(options["exec_date"])
        dated = (o_bond >= 0) & (o_day != NAT)
        sorted_ = np.lexsort((o_day[dated], o_bond[dated]))
        table = (o_bond[dated][sorted_], o_day[dated][sorted_])
        at = np.minimum(np.searchsorted(table[0], np.arange(n_b)), max(len(table[0]) - 1, 0))
        first_exec = np.where((at < len(table[0])) & (table[0][at] == np.arange(n_b)) if len(table[0]) else False,
                              table[1][at] if len(table[0]) else NAT, NAT)
        future = _first_on_or_after(table, np.tile(np.arange(n_b), n_d), np.repeat(day, n_b)).reshape(shape)
        future = np.where(future == NAT, maturity[None, :], future)
        changed = (first_exec[None, :] == NAT) | (first_exec[None, :] != future)
        expired = ((first_exec[None, :] != NAT) & (future == NAT)) | (future == day[:, None])
        short_maturity = np.where(with_option, future, short_maturity)

    # payments ending where the short valuation says: months from the value date
    replace = maturity_changed[None, :] | changed | expired
    ttm = short["time_to_maturity"]
    fit = replace & eligible[None, :] & (value != NAT)[None, :] & ~np.isnan(ttm) & ~np.isnan(frequency)[None, :] \
        & ~np.isnan(interval)[None, :] & (frequency > 0)[None, :]
    d_idx, b_idx = np.nonzero(fit)
    run = (day[d_idx] - value[b_idx]) / 365.0
    months = np.round((ttm[d_idx, b_idx] + run) * 12.0).astype(np.int64)
    short_maturity[d_idx, b_idx] = _add_months(value[b_idx], months)

    curve = short["curve_name"]
    keep = eligible[None, :] & (short_maturity != NAT) & (value != NAT)[None, :] & ~np.isnan(frequency)[None, :] \
        & ~pd.isna(curve) & ~np.isnan(short["ytm"]) & ~np.isnan(ttm)
    with np.errstate(invalid="ignore"):
        payments = np.round((short_maturity - value[None, :]) / 365 * frequency[None, :])

    # coupon-rate changes published by each date, counted per bond
    rate_adjusted = np.zeros(shape, dtype=bool)
    if adjustments is not None:
        a_bond = ids.get_indexer(adjustments.index.get_level_values(0))
        a_pub = _days(adjustments["publish_date"])
        counted = (a_bond >= 0) & ~np.isnan(adjustments["coupon_rate"].to_numpy(dtype=float)) & (a_pub != NAT)
        a_bond, a_pub = a_bond[counted], a_pub[counted]
        key = np.lexsort((a_pub, a_bond))
        a_bond, a_pub = a_bond[key], a_pub[key]
        start = np.searchsorted(a_bond, np.arange(n_b))
        low = min(a_pub.min(), day.min()) if len(a_pub) else 0
        span = (max(a_pub.max(), day.max()) if len(a_pub) else 1) - low + 2
        upto = np.searchsorted(a_bond * span + (a_pub - low), np.arange(n_b)[None, :] * span + (day[:, None] - low),
                               side="right")
        rate_adjusted = upto - start[None, :] > 1
    published = np.isin(ids.to_numpy(dtype=object), list(initial))
    rebuild = maturity_changed[None, :] | rate_adjusted | changed | expired | ~published[None, :]

    instalments = np.zeros(n_b, dtype=bool)
    if prepayments is not None:
        face = prepayments[prepayments["pay_type"] == "面值还本"]
        p_bond = ids.get_indexer(face.index.get_level_values(0))
        counts = np.bincount(p_bond[(p_bond >= 0) & face["prepay_ratio"].notna().to_numpy()], minlength=n_b)
        instalments = np.isin(np.arange(n_b), p_bond[p_bond >= 0]) & (counts != 1)

    # one long frame of every kept (date, bond), cut into the dates' frames
    keep &= short_dated[:, None]
    d_idx, b_idx = np.nonzero(keep)
    columns = {c: basic_infos[c].to_numpy()[b_idx] for c in basic_infos.columns}
    columns["short_ttm"] = ttm[d_idx, b_idx]
    columns["short_ytm"] = short["ytm"][d_idx, b_idx]
    columns["short_dirty_price"] = short["dirty_price_eod"][d_idx, b_idx]
    columns["curve_name"] = curve[d_idx, b_idx]
    if long is not None:
        columns["long_ttm"] = lv["time_to_maturity"][d_idx, b_idx]
        columns["long_ytm"] = lv["ytm"][d_idx, b_idx]
    columns["regular"] = regular[b_idx]
    columns["with_option"] = with_option[d_idx, b_idx]
    columns["short_maturity_date"] = (short_maturity[d_idx, b_idx] * NS_PER_DAY).astype("datetime64[ns]")
    columns["coupon_interval"] = interval[b_idx]
    columns["total_payment_number"] = payments[d_idx, b_idx]
    columns["rebuild"] = rebuild[d_idx, b_idx]
    columns["prepayment"] = instalments[b_idx]
    columns["order_book_id"] = ids.to_numpy(dtype=object)[b_idx]
    whole = pd.DataFrame(columns, index=pd.Index(columns["order_book_id"], name="order_book_id"))
    bounds = np.searchsorted(d_idx, np.arange(n_d + 1))
    records = {}
    for d in np.flatnonzero(short_dated):
        frame = whole.iloc[bounds[d]:bounds[d + 1]].copy()
        if long is not None and not long_dated[d]:
            frame = frame.drop(columns=["long_ttm", "long_ytm"])
        records[dates[d]] = frame
    return SimpleNamespace(bond_list=bond_list, basic_infos=basic_infos, bond_information_dict=records,
                           expect_cash_flows=expected, initial_cash_flows=initial,
                           prepayment_infos=_split_by_bond(prepayments),
                           coupon_rate_adjustment=_split_by_bond(adjustments))
