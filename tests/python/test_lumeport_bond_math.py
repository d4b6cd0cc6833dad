"""Pricing arithmetic of the sample bond market."""

import numpy as np
import pytest

from lumeport.sample import bondmath as bm

ANNUAL = float("nan")


def rows(amounts, tenors):
    """One valuation row of payments."""
    cf, t, count = bm.remaining(np.array([amounts], dtype=float), np.array([tenors], dtype=float))
    return cf, t, count


@pytest.mark.parametrize("amounts, tenors, freq, expected", [
    ([101.5], [0.4], 2.0, 101.5 / 1.012),        # one payment left: simple interest, whatever the frequency
    ([101.5], [0.4], ANNUAL, 101.5 / 1.012),
    ([101.5], [0.4], 0.0, 101.5 / 1.012),
    ([1.5, 101.5], [0.5, 1.0], 2.0, 100.0000),
    ([1.5, 101.5], [0.5, 1.0], ANNUAL, 100.0217),
    ([1.5, 101.5], [-0.2, 0.3], 2.0, 101.5 / 1.009),   # a payment already made does not count
])
def test_quoting_conventions(amounts, tenors, freq, expected):
    cf, t, count = rows(amounts, tenors)
    assert bm.price(cf, t, np.array([0.03]), freq, count)[0] == pytest.approx(expected, abs=5e-5)


SHAPES = {
    "ten-year semi-annual": ([1.4] * 19 + [101.4], [0.3 + 0.5 * i for i in range(20)], 2.0),
    "seven-year annual": ([3.1] * 6 + [103.1], [0.8 + i for i in range(7)], 1.0),
    "odd-dated, annual compounding": ([2.9, 2.9, 102.3], [0.2, 1.2, 1.95], ANNUAL),
    "single payment": ([102.0], [0.6], 1.0),
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("ytm", [-0.002, 0.018, 0.045, 0.25])
def test_yield_reprices_and_measures_are_the_derivatives(shape, ytm):
    amounts, tenors, freq = SHAPES[shape]
    cf, t, count = rows(amounts, tenors)
    target = bm.price(cf, t, np.array([ytm]), freq, count)
    solved = bm.solve_yield(cf, t, target, freq, count)
    assert bm.price(cf, t, solved, freq, count)[0] == pytest.approx(target[0], rel=1e-12)
    assert solved[0] == pytest.approx(ytm, abs=1e-10)

    p, md, cx = bm.yield_measures(cf, t, np.array([ytm]), freq, count)
    h = 1e-5
    up, down = (bm.price(cf, t, np.array([ytm + s]), freq, count)[0] for s in (h, -h))
    assert md[0] == pytest.approx((down - up) / (2 * h * p[0]), rel=1e-7)
    assert cx[0] == pytest.approx((up + down - 2 * p[0]) / (h * h * p[0]), rel=1e-4)


def test_tenors_count_days_over_the_payment_years_length():
    t = bm.tenor_years(np.array(["2021-07-01", "2024-01-01", "2021-01-01"], dtype="datetime64[D]"),
                       np.array(["2021-01-01"], dtype="datetime64[D]"))
    assert t[0].tolist() == pytest.approx([181 / 365, 1095 / 366, 0.0])


@pytest.mark.parametrize("tenor, weights", [
    (0.1, {0.25: 1.0}),
    (0.25, {0.25: 1.0}),
    (4.0, {3.0: 0.5, 5.0: 0.5}),
    (9.25, {7.0: 0.25, 10.0: 0.75}),
    (30.0, {30.0: 1.0}),
    (50.0, {30.0: 1.0}),
])
def test_key_rate_bumps_split_a_tenor_between_its_neighbour_keys(tenor, weights):
    w = bm.tent_weights(np.array([[tenor]]))[0, 0]
    assert w.sum() == pytest.approx(1.0)
    assert dict(zip(bm.KEY_TENORS, w)) == pytest.approx({k: weights.get(k, 0.0) for k in bm.KEY_TENORS})


def test_interpolation_reads_each_row_on_its_own_curve_and_extends_the_ends():
    grid = np.array([0.0, 1.0, 5.0])
    curves = np.array([[0.01, 0.02, 0.04], [0.03, 0.03, 0.03]])
    t = np.array([[0.5, 3.0, 7.0], [0.5, 3.0, 7.0]])
    np.testing.assert_allclose(bm.interpolate(grid, curves, t), [[0.015, 0.03, 0.05], [0.03] * 3], rtol=1e-12)


@pytest.mark.parametrize("shape", ["ten-year semi-annual", "seven-year annual", "single payment"])
def test_key_rate_durations_add_up_to_the_duration(shape):
    amounts, tenors, freq = SHAPES[shape]
    cf, t, count = rows(amounts, tenors)
    flat = np.full(t.shape, 0.021)
    price = bm.price(cf, t, np.array([0.026]), freq, count)
    z = bm.solve_spread(cf, t, flat, price, freq, count)
    assert z[0] == pytest.approx(0.005, abs=1e-12)
    krd, duration, convexity = bm.spot_risk(cf, t, flat, z, freq, count)
    _, md, cx = bm.yield_measures(cf, t, np.array([0.026]), freq, count)
    # Off a flat curve, a bump of every key is a parallel move of the yield itself.
    assert krd.sum() == pytest.approx(md[0], rel=1e-6)
    assert duration[0] == pytest.approx(md[0], rel=1e-6)
    assert convexity[0] == pytest.approx(cx[0], rel=1e-3)


def test_a_payment_at_a_key_tenor_loads_that_key_only():
    cf, t, count = rows([104.0], [5.0])
    krd, _, _ = bm.spot_risk(cf, t, np.full(t.shape, 0.02), np.zeros(1), 1.0, count)
    assert np.flatnonzero(np.abs(krd[0]) > 1e-12).tolist() == [bm.KEY_COLUMNS.index("krd_5y")]
