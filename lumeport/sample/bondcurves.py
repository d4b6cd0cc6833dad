"""Yield curves of the sample bond market.

The treasury spot curve is a Nelson-Siegel curve whose level, slope and
curvature follow mean-reverting paths (the level's mean drifts down over the
period, as mainland rates did); the treasury yield-to-maturity curve holds the
par yields of annual-coupon bonds priced off that spot curve. Each issuer curve
is the treasury yield curve plus a spread by tenor that breathes with a common
credit factor and a curve factor of its own.
"""

import numpy as np

TREASURY = "中债国债收益率曲线"
TENORS = np.array([0.0, 0.08, 0.17, 0.25, 0.5, 0.75, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50])
ISSUER_TENORS = np.array([0.0, 0.25, 0.5, 1, 2, 3, 5, 7, 10, 15, 20, 30])

_TAU = 1.8

# name: (spread at the short end, at the long end, in bp; sensitivity to the credit factor)
ISSUER_CURVES = {
    "中债国开债收益率曲线": (8, 20, 0.2),
    "中债农发行债收益率曲线": (12, 26, 0.2),
    "中债地方政府债收益率曲线(AAA)": (10, 28, 0.3),
    "中债商业银行普通债收益率曲线(AAA)": (28, 45, 0.6),
    "中债商业银行二级资本债收益率曲线(AAA-)": (45, 72, 0.8),
    "中债城投债收益率曲线(AAA)": (35, 60, 0.8),
    "中债城投债收益率曲线(AA+)": (58, 95, 1.0),
    "中债城投债收益率曲线(AA)": (90, 150, 1.3),
    "中债企业债收益率曲线(AAA)": (35, 55, 0.7),
    "中债企业债收益率曲线(AA+)": (55, 90, 0.9),
    "中债企业债收益率曲线(AA)": (85, 140, 1.2),
    "中债企业债收益率曲线(AA-)": (150, 230, 1.5),
    "中债中短期票据收益率曲线(AAA)": (30, 55, 0.7),
    "中债中短期票据收益率曲线(AA+)": (50, 85, 0.9),
    "中债中短期票据收益率曲线(AA)": (80, 130, 1.2),
}


def _ar1(rng, n, start, mean, speed, vol):
    x = np.empty(n)
    x[0] = start
    shocks = rng.standard_normal(n) * vol
    for i in range(1, n):
        x[i] = x[i - 1] + speed * (mean[i] - x[i - 1]) + shocks[i]
    return x


def spot_rates(factors, t):
    """Nelson-Siegel spot rates (annual compounding) of each day at tenors ``t``."""
    level, slope, curve = (factors[:, i:i + 1] for i in range(3))
    x = np.maximum(np.asarray(t, dtype=float), 1e-9)[None, :] / _TAU
    g1 = (1 - np.exp(-x)) / x
    return level + slope * g1 + curve * (g1 - np.exp(-x))


def par_yields(factors, t):
    """Yield to maturity of a par bond at each tenor: zero rates up to one year,
    annual-coupon par yields beyond (the tenors beyond one year are whole years)."""
    years = np.arange(1, int(max(t)) + 1)
    discount = (1 + spot_rates(factors, years)) ** -years[None, :]
    annuity = np.cumsum(discount, axis=1)
    out = spot_rates(factors, t)
    for j, tenor in enumerate(t):
        if tenor > 1:
            n = int(round(tenor))
            out[:, j] = (1 - discount[:, n - 1]) / annuity[:, n - 1]
    return out


def simulate(n_days, seed=20220601):
    """Paths of the curves over ``n_days`` valuation days.

    Returns the treasury factors (days x 3), the treasury yield curve and spot
    curve at ``TENORS`` and every issuer curve at ``ISSUER_TENORS`` (each days x tenors).
    """
    rng = np.random.default_rng(seed)
    drift = np.linspace(0.0, 1.0, n_days)
    level = _ar1(rng, n_days, 0.0330, 0.0330 - 0.0105 * drift, 0.02, 0.00018)
    slope = _ar1(rng, n_days, -0.0170, -0.0170 + 0.0055 * drift, 0.03, 0.00015)
    curve = _ar1(rng, n_days, -0.0100, -0.0100 + 0.0020 * drift, 0.05, 0.00020)
    factors = np.column_stack([level, slope, curve])
    gov = par_yields(factors, TENORS)
    spot = spot_rates(factors, TENORS)

    credit = _ar1(rng, n_days, 0.0, -0.45 * drift, 0.02, 0.010)
    gov_at_issuer = gov[:, np.searchsorted(TENORS, ISSUER_TENORS)]
    shape = 1 - np.exp(-ISSUER_TENORS / 3.0)
    issuers = {}
    for name, (short, long, beta) in ISSUER_CURVES.items():
        own = _ar1(rng, n_days, 0.0, np.zeros(n_days), 0.04, 0.012)
        base = (short + (long - short) * shape) * 1e-4
        issuers[name] = gov_at_issuer + base[None, :] * (1 + beta * credit[:, None] + own[:, None])
    return factors, gov, spot, issuers
