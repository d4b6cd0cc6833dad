"""Pandas renderings of the bond daily terms, for the tests and the benchmark.

`one_day_terms` and `holding_returns` follow the described steps literally
(a loop over bonds, SciPy interpolators, grouped shifts), so a test can hold the
native functions to them value for value. `daily_terms` is the fastest fair
vectorised rendering of the daily loop: one pass per day over whole arrays,
the payments of a day padded into one matrix.
"""

import numpy as np
import pandas as pd
from scipy.interpolate import interp1d

KEY_TENORS = [0.25, 0.5, 1, 3, 5, 7, 10, 30]
KRD = ["krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]
TERMS = ["change_return", "carry_return", "spread_return", "interest_rate_return", "duration_return",
         "convexity_return", "higher_order_return"] + KRD


def ytm_price(cash_flow, ytm, coupon_frequency):
    """The described pricing, each term a payment times its discount factor."""
    v, t = cash_flow.values, cash_flow.index.values
    if len(cash_flow) == 1:
        return 0.0 + v[0] * (1.0 / (1 + ytm * t[0]))
    if coupon_frequency is None:
        f = 1.0
    elif coupon_frequency == 0:
        raise ZeroDivisionError("float division")
    else:
        f = coupon_frequency
    price = 0.0
    for a, x in zip(v, t):
        price += a * (1 + ytm / f) ** -(x * f)
    return price


def _line(x, y):
    return interp1d(list(x), list(y), kind="linear", fill_value="extrapolate")


def one_day_terms(bond_information, current_gov_curve, current_valuations, current_gov_spot_curve,
                  previous_exposures, previous_valuations, previous_gov_curve, previous_gov_spot_curve,
                  previous_cash_flows, principal_payment, previous_curve_data, mend_zero_frequency=True):
    valid = [b for b in bond_information.index if b in previous_exposures.index
             and b in previous_valuations.index and b in current_valuations.index]
    carry, change, cache = {}, {}, {}
    now, before = _line(current_gov_curve.index, current_gov_curve.values), \
        _line(previous_gov_curve.index, previous_gov_curve.values)
    freqs = bond_information["coupon_frequency"]
    for b in valid:
        if b not in previous_cash_flows:
            continue
        flow, regular = previous_cash_flows[b]
        if flow is None:
            continue
        f = freqs[b] if regular else None
        if mend_zero_frequency and f == 0:
            f = None
        pv, cv = previous_valuations.loc[b], current_valuations.loc[b]
        ratio = pv.dirty_price_eod / ytm_price(flow, pv.ytm, f)
        name = pv.curve_name
        if name not in cache:
            sel = previous_curve_data.loc[name].set_index("tenor")["rate"]
            cache[name] = _line(sel.index, sel.values)
        curve = cache[name]
        carry[b] = ytm_price(flow, pv.ytm + (curve(cv.time_to_maturity) - curve(pv.time_to_maturity)), f) * ratio
        t = cv.time_to_maturity
        change[b] = ytm_price(flow, pv.ytm + (now(t) - before(t)), f) * ratio
    carry = pd.Series(carry, name="carry_dirty_price", dtype=float)
    change = pd.Series(change, name="change_dirty_price", dtype=float)
    carry_clean = carry - previous_valuations.accrued_interest_eod
    change_clean = change - previous_valuations.accrued_interest_eod
    base = previous_valuations["dirty_price_eod"]
    cur = current_valuations["clean_price"] + principal_payment
    out = {
        "change_return": (cur - carry_clean) / base,
        "carry_return": (carry_clean - previous_valuations["clean_price"]) / base,
        "spread_return": (cur - change_clean) / base,
        "interest_rate_return": (change_clean - carry_clean) / base,
    }
    spot_change = current_gov_spot_curve - previous_gov_spot_curve
    krd = previous_exposures[KRD].copy()
    krd.columns = KEY_TENORS
    krd_return = -(krd * spot_change.loc[KEY_TENORS])
    krd_return.columns = KRD
    out["duration_return"] = krd_return.sum(axis=1)
    out["convexity_return"] = previous_exposures.effective_convexity * spot_change.mean() ** 2 / 2
    out["higher_order_return"] = out["interest_rate_return"] - out["duration_return"] - out["convexity_return"]
    frame = pd.concat([pd.Series(v, name=k) for k, v in out.items()] + [krd_return], axis=1)
    return frame[TERMS]


def holding_returns(valuations):
    prev = valuations.groupby(level="order_book_id").shift(1)
    accrual = valuations.accrued_interest_eod - valuations.accrued_interest_intraday
    principal = prev.residual_principal - valuations.residual_principal
    diff = valuations.accrued_interest_eod - prev.accrued_interest_eod
    days = valuations.index.get_level_values(1).to_series(index=valuations.index)
    gap = days.groupby(level="order_book_id").diff().dt.days.fillna(1)
    remaining = (gap - 1) * accrual
    coupon = pd.Series(np.where(diff > 0, 0, prev.accrued_interest_eod + remaining
                                - valuations.accrued_interest_intraday), index=valuations.index).fillna(0.0)
    holding = ((valuations.dirty_price_eod + principal + coupon - prev.dirty_price_eod)
               / prev.dirty_price_eod).fillna(0.0)
    clean = ((valuations.clean_price + principal - prev.clean_price) / prev.dirty_price_eod).fillna(0.0)
    return holding, clean, principal


def _price_matrix(amounts, tenors, counts, ytm, freq):
    """Dirty prices of padded payment rows (0 amounts past each row's count)."""
    y = ytm[:, None]
    f = np.where(np.isnan(freq) | (freq == 0), 1.0, freq)[:, None]
    compound = amounts / (1 + y / f) ** (tenors * f)
    simple = amounts / (1 + y * tenors)
    return np.where((counts == 1)[:, None], simple, compound).sum(axis=1)


def daily_terms(basic_infos, valuations, gov_curves, gov_spot_curves, exposures, flows_at, trading_dates,
                principal_payments, curve_data):
    """The daily loop on whole arrays per day. `flows_at(date)` gives the day's
    payments as (ids, amounts, tenors, counts, regular) with padded matrices."""
    by_day = {d: g.droplevel(1) for d, g in valuations.groupby(level="date")}
    exp_by_day = {d: g.droplevel(1) for d, g in exposures.groupby(level="date")}
    pp_by_day = {d: g.droplevel(1) for d, g in principal_payments.groupby(level="date")}
    curves_by_day = {d: g.droplevel(1) for d, g in curve_data.groupby(level="date")}
    freq_all = basic_infos["coupon_frequency"]
    tenors = gov_curves.columns.to_numpy(dtype=float)
    key_pos = [list(gov_spot_curves.columns).index(t) for t in KEY_TENORS]
    frames = {}
    for prev_d, cur_d in zip(trading_dates[:-1], trading_dates[1:]):
        if cur_d not in by_day or prev_d not in by_day or prev_d not in exp_by_day:
            continue
        pv, cv, ex, pp = by_day[prev_d], by_day[cur_d], exp_by_day[prev_d], pp_by_day[cur_d]
        ids, amounts, t, counts, regular = flows_at(prev_d)
        keep = pd.Index(ids).isin(pv.index) & pd.Index(ids).isin(cv.index) & pd.Index(ids).isin(ex.index)
        ids, amounts, t, counts, regular = ids[keep], amounts[keep], t[keep], counts[keep], regular[keep]
        p, c = pv.reindex(ids), cv.reindex(ids)
        freq = np.where(regular, freq_all.reindex(ids).to_numpy(), np.nan)
        ytm = p.ytm.to_numpy()
        ratio = p.dirty_price_eod.to_numpy() / _price_matrix(amounts, t, counts, ytm, freq)
        # issuer roll-down: one interpolation per curve over its bonds
        cd = curves_by_day[prev_d]
        roll = np.full(len(ids), np.nan)
        names = p.curve_name.to_numpy()
        for name in pd.unique(names):
            sel = cd.loc[name]
            x, yv = sel.tenor.to_numpy(), sel.rate.to_numpy()
            o = np.argsort(x, kind="mergesort")
            x, yv = x[o], yv[o]
            m = names == name
            roll[m] = _interp(x, yv, c.time_to_maturity.to_numpy()[m]) - _interp(x, yv, p.time_to_maturity.to_numpy()[m])
        tt = c.time_to_maturity.to_numpy()
        shift = _interp(tenors, gov_curves.loc[cur_d].to_numpy(), tt) - _interp(tenors, gov_curves.loc[prev_d].to_numpy(), tt)
        carry = pd.Series(_price_matrix(amounts, t, counts, ytm + roll, freq) * ratio, index=ids)
        change = pd.Series(_price_matrix(amounts, t, counts, ytm + shift, freq) * ratio, index=ids)
        cc, ch = carry - pv.accrued_interest_eod, change - pv.accrued_interest_eod
        base, now = pv.dirty_price_eod, cv.clean_price + pp
        spot = (gov_spot_curves.loc[cur_d] - gov_spot_curves.loc[prev_d]).to_numpy()
        krd = pd.DataFrame(-(ex[KRD].to_numpy() * spot[key_pos]), index=ex.index, columns=KRD)
        ir = (ch - cc) / base
        dur = krd.sum(axis=1)
        conv = ex.effective_convexity * np.nanmean(spot) ** 2 / 2
        day = pd.concat([(now - cc) / base, (cc - pv.clean_price) / base, (now - ch) / base, ir, dur, conv,
                         ir - dur - conv, krd], axis=1)
        day.columns = TERMS
        frames[cur_d] = day
    out = pd.concat(frames, names=["date", "order_book_id"]).swaplevel(0, 1)
    return out


def _interp(x, y, t):
    i = np.clip(np.searchsorted(x, t, side="left"), 1, len(x) - 1)
    return (y[i] - y[i - 1]) / (x[i] - x[i - 1]) * (t - x[i - 1]) + y[i - 1]


def holding_terms(daily_weights, return_terms, classification_exposures, krd, next_date):
    """The weighting by a holding, as described: aligned products and per-date sums."""
    dates = daily_weights.index.levels[1]
    new_dates = list(dates[1:]) + [next_date]
    shift_weights = daily_weights.copy()
    shift_weights.index = shift_weights.index.set_levels(new_dates, level="date")
    krd_duration = krd.mul(daily_weights, axis=0).groupby(level="date").sum().shift(1).iloc[1:]
    details = classification_exposures.mul(shift_weights, axis=0)
    by_date = details.groupby(level="date")
    sector_weights = by_date.sum()
    shares = details / by_date.transform("sum")
    sector_spread = shares.mul(return_terms["spread_return"], axis=0).groupby(level="date").sum()
    attributions = return_terms.mul(shift_weights, axis=0).fillna(0.0)
    return attributions, sector_weights, sector_spread, krd_duration
