"""One call of an analysis entry asks the market-data client once per datum:
on the real client each request is a round trip. On a balanced fund of the
sample market over September 2023, the process-wide caches emptied before the
call, so that what the call asks is what it would ask on a cold start.

Each row is an entry and a builder of one call of it on the fund: the builder
runs before the client is watched (so a view built for the call is not
counted), the call it returns is what is counted."""

import sys
from pathlib import Path

import pytest

from norvane.analysis import benchmark, classification, gainsplit
from norvane.analysis.fundview import Fundview, prepare_virtual_holding

from conftest import market_caches_emptied
from requests_count import asked_twice, watch_client

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    built = bf.build_fund("2023-09-01", "2023-09-28")
    return built, built.view()


def member(name):
    """A member of a fresh view: the view is built first, the member's first read counted."""
    def build(f, v):
        view = f.view()
        return lambda: getattr(view, name)
    return build


def categories(f, v):
    args = (v.shifted_asset_weight, v.asset_holding_return, v.benchmark_type, v.benchmark_detail,
            v.portfolio_daily_return, v.benchmark_daily_return, v.dates)
    return lambda: gainsplit.gainsplit_by_category_of_assets(*args)


def industries(standard):
    def build(f, v):
        args = (v.shifted_asset_weight, v.asset_holding_return, v.dates, standard)
        return lambda: classification.classify_by_industry(*args)
    return build


MIXED = bf.BENCHMARK["detail"]

CALLS = {
    "Fundview": lambda f, v: lambda: Fundview(f.weights, bf.BENCHMARK),
    "Fundview.benchmark_daily_return": member("benchmark_daily_return"),
    "Fundview.benchmark_holding_return": member("benchmark_holding_return"),
    "Fundview.portfolio_holding_return_no_leverage": member("portfolio_holding_return_no_leverage"),
    "prepare_virtual_holding": lambda f, v: lambda: prepare_virtual_holding(f.weights),
    "gainsplit_by_category_of_assets": categories,
    "get_benchmark_category_weight_and_rtn":
        lambda f, v: lambda: gainsplit.get_benchmark_category_weight_and_rtn("mixed_index", MIXED, v.dates),
    "classify_by_asset_type": lambda f, v: lambda: classification.classify_by_asset_type(
        v.shifted_asset_weight, v.asset_holding_return, v.dates),
    "classify_by_industry, sws": industries("sws"),
    "classify_by_industry, asset class": industries("asset_class"),
    "classify_by_industry, bond sector": industries("bond_sector1"),
    "get_benchmark_daily_return":
        lambda f, v: lambda: benchmark.get_benchmark_daily_return("mixed_index", MIXED, v.dates),
    "get_benchmark_daily_holding_return":
        lambda f, v: lambda: benchmark.get_benchmark_daily_holding_return("mixed_index", MIXED, v.dates),
    "get_benchmark_weights":
        lambda f, v: lambda: benchmark.get_benchmark_weights("mixed_index", MIXED, f.closes),
    "get_index_holding_return, stocks":
        lambda f, v: lambda: benchmark.get_index_holding_return(bf.STOCK_INDEX, v.dates),
    "get_index_holding_return, bonds":
        lambda f, v: lambda: benchmark.get_index_holding_return(bf.BOND_INDEX, v.dates),
}


@pytest.mark.parametrize("build", CALLS.values(), ids=CALLS.keys())
def test_one_call_asks_each_datum_once(fund, monkeypatch, build):
    call = build(*fund)
    with market_caches_emptied():
        asked = watch_client(monkeypatch)
        call()
    assert asked_twice(asked) == []
