"""Malformed arguments to the portfolio side of an analysis (see fuzz.py): the
Fundview with every member read, and the virtual holdings, on the sample market."""

import pandas as pd
import pytest

from fuzz import Entry, check
from helpers import holding_series
from norvane.analysis import fundview
from norvane.const import AssetType

D = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")
MEMBERS = ["shifted_asset_weight", "asset_holding_return", "portfolio_holding_return_no_leverage",
           "shifted_asset_weight_no_leverage", "dates", "benchmark_daily_return", "benchmark_holding_return"]


def weights():
    return holding_series([(d, oid, kind, w) for d in D for oid, kind, w in (
        ("000001.XSHE", AssetType.STOCK, 0.5), ("CNY", AssetType.CASH, 0.3), ("009004", AssetType.FUND, 0.2))],
        name="weight")


def every_member(daily_weights, benchmark_info, daily_returns, special_asset_return, leverage_ratio):
    view = fundview.Fundview(daily_weights, benchmark_info, daily_returns, special_asset_return, leverage_ratio)
    return [getattr(view, m) for m in MEMBERS]


ENTRIES = [
    Entry(every_member, lambda: {
        "daily_weights": weights(), "benchmark_info": {"type": "index", "detail": "000901.XSHG"},
        "daily_returns": None, "special_asset_return": None,
        "leverage_ratio": pd.Series([1.0, 1.1, 1.2], index=D)}),
    Entry(fundview.prepare_virtual_holding, lambda: {"daily_weights": weights(), "special_assets_return": None}),
    Entry(fundview.checked_benchmark_info, lambda: {"benchmark_info": {"type": "cash", "detail": 0.0001}}),
]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.name)
def test_malformed_arguments(entry, sample_market):
    check(entry)
