"""Bond pricing arithmetic on arrays, used by the sample bond market.

A bond's remaining payments on many valuation days come as two matrices, one
row per day and one column per payment: ``cf`` (amounts, 0 where a payment is
already made) and ``t`` (tenors in years). The quoting conventions are those the
attribution library prices with, so that its re-pricing of a valuation gives
back the valuation's own dirty price:

- a single remaining payment is discounted with simple interest, 1 / (1 + y t);
- several payments are compounded at the coupon frequency f, (1 + y/f)^(-t f),
  or annually when the bond has no usable frequency (``freq`` NaN or 0).
"""

import numpy as np

KEY_TENORS = np.array([0.25, 0.5, 1.0, 3.0, 5.0, 7.0, 10.0, 30.0])
KEY_COLUMNS = ["krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y", "krd_10y", "krd_30y"]


def tenor_years(pay_days, value_days):
    """Years from each valuation day (rows) to each payment (columns): whole
    days over the length of the payment's calendar year."""
    pay = np.asarray(pay_days, dtype="datetime64[D]")
    years = pay.astype("datetime64[Y]").astype(int) + 1970
    leap = (years % 4 == 0) & ((years % 100 != 0) | (years % 400 == 0))
    days = (pay[None, :] - np.asarray(value_days, dtype="datetime64[D]")[:, None]).astype(float)
    return days / np.where(leap, 366.0, 365.0)[None, :]


def remaining(cf_amounts, t):
    """Amounts still to be paid (tenor > 0), and tenors made harmless where not."""
    live = t > 0
    return np.where(live, cf_amounts, 0.0), np.where(live, t, 1.0), live.sum(axis=1)


def _factors(rate, t, freq, single):
    """Discount factor and its first two derivatives with respect to the rate.

    ``rate`` broadcasts against ``t``; ``single`` marks rows with one payment left.
    """
    f = float(freq) if freq and np.isfinite(freq) else 1.0
    base = 1.0 + rate / f
    n = t * f
    df = base ** (-n)
    d1 = -t * base ** (-n - 1.0)
    d2 = t * (t + 1.0 / f) * base ** (-n - 2.0)
    simple = 1.0 / (1.0 + rate * t)
    s = single[:, None]
    return (np.where(s, simple, df), np.where(s, -t * simple ** 2, d1), np.where(s, 2 * t * t * simple ** 3, d2))


def price(cf, t, ytm, freq, count):
    """Dirty price per row at yield ``ytm`` (one per row)."""
    df, _, _ = _factors(np.asarray(ytm, dtype=float)[:, None], t, freq, count == 1)
    return (cf * df).sum(axis=1)


def yield_measures(cf, t, ytm, freq, count):
    """Price, modified duration and convexity per row at yield ``ytm``."""
    df, d1, d2 = _factors(np.asarray(ytm, dtype=float)[:, None], t, freq, count == 1)
    p = (cf * df).sum(axis=1)
    return p, -(cf * d1).sum(axis=1) / p, (cf * d2).sum(axis=1) / p


def solve_yield(cf, t, target, freq, count, guess=None, tol=1e-14):
    """Yield per row that prices the payments to ``target`` (Newton steps)."""
    y = np.full(len(target), 0.03) if guess is None else np.array(guess, dtype=float)
    single = count == 1
    for _ in range(60):
        df, d1, _ = _factors(y[:, None], t, freq, single)
        gap = (cf * df).sum(axis=1) - target
        slope = (cf * d1).sum(axis=1)
        step = np.clip(gap / slope, -0.05, 0.05)
        y = y - step
        if np.all(np.abs(gap) <= tol * np.abs(target)):
            break
    return y


def interpolate(grid, curves, t):
    """Each row of ``curves`` (rates at the sorted tenors ``grid``) read at the
    tenors of the same row of ``t``; straight-line beyond both ends."""
    pos = np.clip(np.searchsorted(grid, t, side="right") - 1, 0, len(grid) - 2)
    lo, hi = grid[pos], grid[pos + 1]
    rows = np.arange(t.shape[0])[:, None]
    r0, r1 = curves[rows, pos], curves[rows, pos + 1]
    return r0 + (r1 - r0) * (t - lo) / (hi - lo)


def spot_price(cf, t, spot, z, freq, count):
    df, _, _ = _factors(spot + z[:, None], t, freq, count == 1)
    return (cf * df).sum(axis=1)


def solve_spread(cf, t, spot, target, freq, count, tol=1e-14):
    """Spread over the spot rates, per row, that prices the payments to ``target``."""
    z = np.zeros(len(target))
    single = count == 1
    for _ in range(60):
        df, d1, _ = _factors(spot + z[:, None], t, freq, single)
        gap = (cf * df).sum(axis=1) - target
        step = np.clip(gap / (cf * d1).sum(axis=1), -0.05, 0.05)
        z = z - step
        if np.all(np.abs(gap) <= tol * np.abs(target)):
            break
    return z


def tent_weights(t):
    """Share of each key tenor in a bump at tenor ``t`` (last axis = key tenors).

    Each key's weight rises linearly from the key before it and falls to the key
    after it; below the first key and beyond the last the end keys take it all,
    so the eight weights always sum to one.
    """
    tc = np.clip(t, KEY_TENORS[0], KEY_TENORS[-1])
    pos = np.clip(np.searchsorted(KEY_TENORS, tc, side="right") - 1, 0, len(KEY_TENORS) - 2)
    frac = (tc - KEY_TENORS[pos]) / (KEY_TENORS[pos + 1] - KEY_TENORS[pos])
    w = np.zeros(t.shape + (len(KEY_TENORS),))
    np.put_along_axis(w, pos[..., None], (1.0 - frac)[..., None], axis=-1)
    np.put_along_axis(w, (pos + 1)[..., None], frac[..., None], axis=-1)
    return w


def spot_risk(cf, t, spot, z, freq, count, bump=1e-4, convexity_bump=1e-3):
    """Key-rate durations (rows x 8), effective duration and effective convexity
    from central bumps of the spot curve, at spread ``z`` held fixed."""
    base = spot_price(cf, t, spot, z, freq, count)
    w = tent_weights(t)
    krd = np.empty((len(base), len(KEY_TENORS)))
    for k in range(len(KEY_TENORS)):
        up = spot_price(cf, t, spot + bump * w[..., k], z, freq, count)
        down = spot_price(cf, t, spot - bump * w[..., k], z, freq, count)
        krd[:, k] = (down - up) / (2 * bump * base)
    up = spot_price(cf, t, spot + bump, z, freq, count)
    down = spot_price(cf, t, spot - bump, z, freq, count)
    duration = (down - up) / (2 * bump * base)
    # A wider step for the second difference, which a 1bp step would drown in rounding.
    up = spot_price(cf, t, spot + convexity_bump, z, freq, count)
    down = spot_price(cf, t, spot - convexity_bump, z, freq, count)
    convexity = (up + down - 2 * base) / (convexity_bump ** 2 * base)
    return krd, duration, convexity
