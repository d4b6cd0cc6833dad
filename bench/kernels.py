"""Times the attribution kernels against pure pandas/numpy renderings of the
same formulas, in the same process, on 2,500 dates x 30 classes.

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/kernels.py [--repeat N]

Prints, per kernel, the median processor time of ours and of the pandas
rendering, called in turns with the order rotated each round, the ratio
(pandas / ours: above 1 means ours is faster) and the largest absolute
difference between the two results, checked (at most 1e-12) before any
timing counts.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from _timing import machine, measure_in_turns  # noqa: E402
from norvane.analysis.linking import linking_coef  # noqa: E402
from norvane.analysis.tiltpick import calc_tiltpick_attribution  # noqa: E402
from norvane.exceptions import AnalysisError  # noqa: E402

N_DATES = 2500
N_CLASSES = 30
TOLERANCE = 1e-12


def pandas_linking_coef(p_returns, b_returns):
    p_nv = (p_returns + 1).prod()
    b_nv = (b_returns + 1).prod()
    if p_nv < 0 or b_nv < 0 or (p_returns < -1).any() or (b_returns < -1).any():
        raise AnalysisError("组合日收益率小于负1, 无法分析")
    if p_nv != b_nv:
        a = (p_nv - b_nv) / (np.log(p_nv) - np.log(b_nv))
    else:
        a = b_nv
    alpha = (np.log1p(p_returns) - np.log1p(b_returns)) / (p_returns - b_returns)
    alpha[~np.isfinite(alpha)] = 1 / (1 + b_returns)
    return a * alpha


def pandas_aligned(pw, pr, bw, br):
    """Both sides on the sorted union of classes and the union of dates:
    weights carried forward then 0, returns 0 where added."""
    sectors = sorted(set(pw.columns) | set(bw.columns))
    # pandas' own union: much quicker than a sorted set of boxed timestamps,
    # and the same dates for unique date-time indexes.
    dates = pw.index.union(bw.index)
    pw = pw.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    bw = bw.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    pr = pr.reindex(index=dates, columns=sectors, fill_value=0)
    br = br.reindex(index=dates, columns=sectors, fill_value=0)
    return pw, pr, bw, br


def pandas_tiltpick(pw, pr, bw, br, p_linking, b_linking):
    pw, pr, bw, br = pandas_aligned(pw, pr, bw, br)
    p_mean = pw.mean().rename("portfolio_weight")
    b_mean = bw.mean().rename("benchmark_weight")
    a_mean = (p_mean - b_mean).rename("active_weight")
    daily_allocation = (pw - bw) * br.mul(b_linking, axis=0)
    daily_selection = pw * (pr.mul(p_linking, axis=0) - br.mul(b_linking, axis=0))
    allocation = daily_allocation.sum().rename("allocation").rename_axis("sector")
    selection = daily_selection.sum().rename("selection").rename_axis("sector")
    weights = pd.concat([p_mean, b_mean, a_mean], axis=1).rename_axis("sector")
    return allocation, selection, weights


def market(seed=7):
    """Two sides on 2,500 business days; the benchmark skips a few dates and
    holds a few classes that the portfolio lacks, and the reverse."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2014-01-01", periods=N_DATES, name="date")
    classes = [f"sector{i:02d}" for i in range(N_CLASSES)]

    def weights(cols, index):
        w = rng.uniform(0, 1, (len(index), len(cols)))
        w[rng.uniform(size=w.shape) < 0.02] = np.nan  # days without a weight
        return pd.DataFrame(w / np.nansum(w, axis=1, keepdims=True), index=index, columns=cols)

    def returns(cols, index):
        return pd.DataFrame(rng.normal(0.0003, 0.01, (len(index), len(cols))), index=index, columns=cols)

    p_cols, b_cols = classes[:-2], classes[2:]
    b_dates = dates[rng.uniform(size=len(dates)) > 0.01]
    pw, pr = weights(p_cols, dates), returns(p_cols, dates)
    bw, br = weights(b_cols, b_dates), returns(b_cols, b_dates)
    p_daily = (pw.fillna(0) * pr).sum(axis=1)
    b_daily = (bw.fillna(0) * br).sum(axis=1).reindex(dates, fill_value=0.0)
    return pw, pr, bw, br, p_daily, b_daily


def largest_difference(ours, theirs):
    if isinstance(ours, tuple):
        return max(largest_difference(o, t) for o, t in zip(ours, theirs))
    pd.testing.assert_index_equal(ours.index, theirs.index)
    return float(np.nanmax(np.abs(np.asarray(ours, dtype=float) - np.asarray(theirs, dtype=float))))


def report(name, ours, theirs, repeat):
    diffs = []

    def check(mine, pandas_result):
        diffs.append(largest_difference(mine, pandas_result))
        assert diffs[-1] <= TOLERANCE, f"{name}: the pandas rendering differs by {diffs[-1]:.1e}"
    t_ours, t_theirs = measure_in_turns([ours, theirs], repeat, check)
    print(f"{name:28s} ours {t_ours.cpu * 1e3:8.3f} ms   pandas {t_theirs.cpu * 1e3:8.3f} ms   "
          f"ratio {t_theirs.cpu / t_ours.cpu:6.2f}x   max |diff| {diffs[0]:.1e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=50)
    repeat = parser.parse_args().repeat

    pw, pr, bw, br, p_daily, b_daily = market()
    zeros = pd.Series(0.0, index=p_daily.index)
    print(f"{N_DATES} dates x {N_CLASSES} classes, median processor time of {repeat} runs; {machine()}")
    report("linking_coef (vs zeros)", lambda: linking_coef(p_daily, zeros),
           lambda: pandas_linking_coef(p_daily, zeros), repeat)
    report("linking_coef (two sides)", lambda: linking_coef(p_daily, b_daily),
           lambda: pandas_linking_coef(p_daily, b_daily), repeat)
    p_link = linking_coef(p_daily, zeros)
    b_link = linking_coef(b_daily, pd.Series(0.0, index=b_daily.index))
    report("calc_tiltpick_attribution", lambda: calc_tiltpick_attribution(pw, pr, bw, br, p_link, b_link),
           lambda: pandas_tiltpick(pw, pr, bw, br, p_link, b_link), repeat)


if __name__ == "__main__":
    main()
