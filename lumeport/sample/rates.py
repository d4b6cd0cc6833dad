"""Rates of the sample market on interbank days: the treasury yield curve served
by the top-level client and interbank offered rates (decimal fractions)."""

import numpy as np
import pandas as pd

from lumeport.sample import stocks

SEED = 20220604

TENORS = (("0S", 0.0), ("1M", 1 / 12), ("2M", 2 / 12), ("3M", 0.25), ("6M", 0.5), ("9M", 0.75), ("1Y", 1.0),
          ("2Y", 2.0), ("3Y", 3.0), ("4Y", 4.0), ("5Y", 5.0), ("6Y", 6.0), ("7Y", 7.0), ("8Y", 8.0), ("9Y", 9.0),
          ("10Y", 10.0), ("15Y", 15.0), ("20Y", 20.0), ("30Y", 30.0), ("40Y", 40.0), ("50Y", 50.0))

# Offered rates: id, term in years, spread over the curve's short end.
OFFERED_RATES = (("SHIBORON", 0.0, -0.003), ("SHIBOR1W", 7 / 365, 0.0), ("SHIBOR2W", 14 / 365, 0.0005),
                 ("SHIBOR1M", 1 / 12, 0.001), ("SHIBOR3M", 0.25, 0.002), ("SHIBOR6M", 0.5, 0.0025),
                 ("SHIBOR9M", 0.75, 0.003), ("SHIBOR1Y", 1.0, 0.0035))

LAMBDA = 2.0


def _loadings(tau):
    """Nelson-Siegel loadings of level, slope and curvature at maturity ``tau`` (years)."""
    x = np.maximum(np.asarray(tau, dtype=float), 1e-6) / LAMBDA
    slope = (1 - np.exp(-x)) / x
    return np.column_stack([np.ones_like(x), slope, slope - np.exp(-x)])


def build(days):
    """Tables of the rates on the interbank days ``days``."""
    rng = np.random.default_rng(SEED)
    level = stocks._ar1(rng, (len(days),), 0.995, 0.003, mean=0.031)
    slope = stocks._ar1(rng, (len(days),), 0.99, 0.003, mean=-0.013)
    curvature = stocks._ar1(rng, (len(days),), 0.98, 0.004, mean=-0.004)
    betas = np.column_stack([level, slope, curvature])
    labels, taus = zip(*TENORS)
    curve = np.round(betas @ _loadings(taus).T, 6)
    yield_curve = pd.DataFrame({"date": np.repeat(days, len(labels)), "tenor": np.tile(labels, len(days)),
                                "rate": curve.ravel()})
    short = betas @ _loadings([0.0]).T
    offered = []
    for rate_id, tau, spread in OFFERED_RATES:
        base = betas @ _loadings([tau]).T if tau else short
        noise = stocks._ar1(rng, (len(days),), 0.8, 0.0015 if rate_id == "SHIBORON" else 0.0004)
        offered.append(pd.DataFrame({"rate_id": rate_id, "date": days,
                                     "rate": np.round(base[:, 0] + spread + noise, 5)}))
    return {"exchange_yield_curve": yield_curve, "offered_rates": pd.concat(offered, ignore_index=True)}
