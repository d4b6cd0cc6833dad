import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd

import lumeport
from lumeport.sample import factors
from norvane.analysis.stock_factor.const import COUNTRY_FACTORS, MODEL_STYLE_FACTORS, STYLE_FACTORS
from norvane.analysis.stock_factor.risk import get_risk_free_rate

ROOT = Path(__file__).resolve().parents[2]


def test_every_non_industry_loading_column_of_both_models_is_named(sample_store):
    with lumeport.using(sample_store):
        for model in ("v1", "v2"):
            frame = lumeport.get_loadings(["000001.XSHE"], "2024-03-01", "2024-03-01", model=model)
            rest = set(frame.columns) - STYLE_FACTORS - COUNTRY_FACTORS
            assert rest and not rest & set(factors.ALL_STYLE_FACTORS)
            assert (frame[list(rest)].sum(axis=1) == 1.0).all()   # one industry per stock
    assert COUNTRY_FACTORS == {"comovement"}


def test_the_package_names_the_factors_the_sample_market_generates():
    assert STYLE_FACTORS == set(factors.ALL_STYLE_FACTORS)
    assert MODEL_STYLE_FACTORS == factors.MODEL_STYLE_FACTORS
    assert COUNTRY_FACTORS == {factors.COUNTRY_FACTOR}


def test_the_factor_names_need_no_sample_generator():
    # A real data client has no `lumeport.sample`.
    code = "import sys, norvane.analysis.stock_factor.const; print('lumeport' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "False"


def test_risk_free_rate_is_a_per_day_return_on_every_trading_date(sample_store):
    with lumeport.using(sample_store):
        start, end = pd.Timestamp("2024-02-01"), pd.Timestamp("2024-03-29")
        rate = get_risk_free_rate(start, end)
        dates = pd.DatetimeIndex(lumeport.get_trading_dates(start, end))
        curve = lumeport.get_yield_curve(start - pd.Timedelta(days=31), end, tenor="3M")["3M"]
    assert rate.index.equals(dates) and rate.notna().all()
    day = dates[5]
    annual = curve.loc[:day].iloc[-1]
    np.testing.assert_allclose(rate[day], (1 + annual) ** (1 / 250) - 1)
    assert 0 < rate.max() < 0.001


def test_risk_free_rate_without_a_curve_is_zero(calendars):
    rate = get_risk_free_rate(pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-05"))
    assert rate.tolist() == [0.0] * 4
