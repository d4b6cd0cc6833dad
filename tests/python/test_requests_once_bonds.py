"""One call of a bond analysis asks the client once per datum: the entries it
calls inside take what it read and asked, and ask nothing again."""
import sys
from pathlib import Path

import pandas as pd
import pytest

from norvane.analysis.bond_factor import attribution as bond_factor
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from norvane.analysis.campisi import analysis, campisi
from norvane.const import AssetType
from requests_count import asked_twice, watch_client

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402


@pytest.fixture(scope="module")
def fund(whole_sample_market):
    raw = bf.build_fund("2023-07-03", "2023-07-14")
    return raw, raw.view()


def bond_weights(raw):
    return raw.bond_part().droplevel("asset_type").swaplevel().sort_index()


def held_bonds(raw, view):
    """The bond part's raw weights as the Campisi terms take them: closes by bonds."""
    bonds = raw.bond_part().droplevel("asset_type").unstack("order_book_id").fillna(0.0)
    return bonds.loc[bonds.index < view.dates[-1]]


def campisi_sides(raw, view):
    terms, _ = campisi.calc_portfolio_attribution_terms(held_bonds(raw, view), last_return_date=view.dates[-1])
    held = view.portfolio_daily_return.reindex(terms.index).fillna(0.0)
    return held, terms


# Each main entry and a builder of its arguments (by name) from the fund.
CALLS = {
    "bond_campisi_analysis": (analysis.bond_campisi_analysis, lambda raw, view: dict(
        daily_weights=raw.bond_part(), daily_returns=view.portfolio_daily_return,
        benchmark_info={"type": "index", "detail": bf.BOND_INDEX})),
    "bond_campisi_analysis, its Fundview's returns": (analysis.bond_campisi_analysis, lambda raw, view: dict(
        daily_weights=raw.bond_part(), daily_returns=None, benchmark_info={"type": "index", "detail": bf.BOND_INDEX})),
    "calc_portfolio_attribution_terms": (campisi.calc_portfolio_attribution_terms, lambda raw, view: dict(
        last_return_date=view.dates[-1])),
    "daily_campisi_attribution": (campisi.daily_campisi_attribution, lambda raw, view: dict(zip(
        ["portfolio_holding_return", "portfolio_attribution_terms", "benchmark_holding_return",
         "benchmark_attribution_terms"], campisi_sides(raw, view) * 2))),
    "multiperiod_bond_factor_attribution": (bond_factor.multiperiod_bond_factor_attribution, lambda raw, view: dict(
        daily_weights=bond_weights(raw), daily_returns=view.portfolio_daily_return, benchmark=bf.BOND_INDEX)),
    "daily_holding_factor_attribution": (bond_factor.daily_holding_factor_attribution, lambda raw, view: dict(
        daily_weights=bond_weights(raw), start_date=view.dates[0], end_date=view.dates[-1])),
    "calc_bond_index_attributions": (bond_factor.calc_bond_index_attributions, lambda raw, view: dict(
        benchmark=bf.BOND_INDEX, start_date=view.dates[0], end_date=view.dates[-1])),
    "get_bond_index_attributions": (bond_factor.get_bond_index_attributions, lambda raw, view: dict(
        benchmark=bf.BOND_INDEX, start_date=view.dates[0], end_date=view.dates[-1])),
    "calc_convertible_attribution_terms": (calc_convertible_attribution_terms, lambda raw, view: dict(
        previous_convertible_list=[bf.CONVERTIBLE], date=view.dates[-1])),
}


@pytest.mark.parametrize("entry", CALLS)
def test_one_call_asks_each_datum_once(fund, monkeypatch, no_database, entry):
    fn, build = CALLS[entry]
    args = build(*fund)
    if entry == "calc_portfolio_attribution_terms":
        args = (held_bonds(*fund),), args     # its weights are positional only
    else:
        args = (), args
    asked = watch_client(monkeypatch)
    fn(*args[0], **args[1])
    assert asked_twice(asked) == []


@pytest.mark.parametrize("stored", [False, True], ids=["computed for the store", "every day stored"])
def test_a_bond_index_attribution_of_the_store_asks_each_datum_once(fund, monkeypatch, db, stored):
    view = fund[1]

    def read():
        return bond_factor.get_bond_index_attributions(bf.BOND_INDEX, view.dates[0], view.dates[-1])
    if stored:
        read()
    asked = watch_client(monkeypatch)
    read()
    assert asked_twice(asked) == []
    if stored:
        # Nothing computed: the request's interbank days, and the index's
        # weights over its closes, which lay out the answer's rows.
        assert sorted(path for path, _, _ in asked) == [
            "bond.get_next_trading_date", "bond.get_previous_trading_date", "bond.get_previous_trading_date",
            "bond.get_trading_dates", "bond.get_trading_dates", "bond.index_weights"]
