import numpy as np
import pandas as pd
import pytest

import lumeport
from helpers import data_warning, data_warnings_of
from norvane.analysis.bond_factor.convertible import calc_convertible_attribution_terms

T1, T = pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03")
COLUMNS = ["holding_return", "premium_return", "underlying_return"]


def convertible(market, bid, stock, listed, conversions, closes, stock_closes, par=100.0):
    """One bond on its own stock: conversions as (effective date, price), closes
    and stock closes as {date: close}."""
    market.insert("instruments", [{"order_book_id": bid, "type": "Convertible", "stock_code": stock,
                                   "par_value": par, "listed_date": listed}])
    market.insert("conversion_prices", [{"order_book_id": bid, "info_date": pd.Timestamp(e) - pd.Timedelta(days=3),
                                         "effective_date": e, "conversion_price": p} for e, p in conversions])
    market.insert("prices", [{"order_book_id": oid, "date": d, "close": c}
                             for oid, rows in ((bid, closes), (stock, stock_closes)) for d, c in rows.items()])


@pytest.fixture
def bonds(calendars):
    """A: the seasoned worked example; B: listing on T (the client still has a
    T-1 close for it); C: seasoned, conversion price reset on T."""
    convertible(calendars, "A.XSHG", "SA.XSHG", "2020-05-06", [("2020-05-01", 10.0)],
                {T1: 110.0, T: 121.0}, {T1: 10.0, T: 11.0})
    convertible(calendars, "B.XSHE", "SB.XSHE", "2024-01-03", [("2023-12-01", 10.0)],
                {T1: 99.0, T: 120.0}, {T1: 10.5, T: 11.0})
    convertible(calendars, "C.XSHG", "SC.XSHG", "2021-03-01",
                [("2021-02-20", 12.0), ("2023-06-01", 10.0), ("2024-01-03", 8.0), ("2024-01-04", 5.0)],
                {T1: 105.0, T: 108.0}, {T1: 9.0, T: 9.3})
    return calendars


def test_worked_examples(bonds):
    terms, previous = calc_convertible_attribution_terms(["B.XSHE", "A.XSHG"], T)
    assert list(terms.columns) == COLUMNS
    assert list(terms.index) == ["A.XSHG", "B.XSHE"]      # seasoned bonds first
    assert terms.index.name == "order_book_id"
    assert terms.dtypes.eq(np.float64).all()
    a, b = terms.loc["A.XSHG"], terms.loc["B.XSHE"]
    assert a.to_dict() == pytest.approx({"holding_return": 0.1, "premium_return": 1 / 110,
                                         "underlying_return": 10 / 110}, abs=1e-15)
    assert b.to_dict() == pytest.approx({"holding_return": 0.2, "premium_return": 0.1,
                                         "underlying_return": 0.1}, abs=1e-15)
    # The listing bond's previous close is its par, whatever the client had for T-1.
    assert previous.to_dict() == {"B.XSHE": 100.0, "A.XSHG": 110.0}
    assert previous.name == T1


@pytest.mark.parametrize("ids, order", [
    (["C.XSHG", "A.XSHG"], ["C.XSHG", "A.XSHG"]),
    (["B.XSHE"], ["B.XSHE"]),
    (["B.XSHE", "C.XSHG", "A.XSHG"], ["C.XSHG", "A.XSHG", "B.XSHE"]),
])
def test_groups_keep_list_order_seasoned_first(bonds, ids, order):
    terms, _ = calc_convertible_attribution_terms(ids, T)
    assert list(terms.index) == order
    np.testing.assert_allclose(terms["premium_return"] + terms["underlying_return"], terms["holding_return"],
                               rtol=0, atol=1e-15)


def test_conversion_reset_on_the_day_changes_only_the_current_ratio(bonds):
    terms, _ = calc_convertible_attribution_terms(["C.XSHG"], T)
    r_prev, r_now = 100 / 10.0, 100 / 8.0                 # the 2024-01-04 row is not in force yet
    assert terms.loc["C.XSHG", "underlying_return"] == pytest.approx((9.3 * r_now - 9.0 * r_prev) / 105.0,
                                                                     abs=1e-15)
    assert terms.loc["C.XSHG", "premium_return"] == pytest.approx(
        ((108.0 - 9.3 * r_now) - (105.0 - 9.0 * r_prev)) / 105.0, abs=1e-15)


def test_last_delivered_row_is_the_price_in_force(bonds, monkeypatch):
    # The client hands two rows of one bond in force on both days out of date order.
    history = pd.DataFrame({"effective_date": pd.to_datetime(["2023-07-01", "2023-05-01"]),
                            "conversion_price": [20.0, 10.0]},
                           index=pd.MultiIndex.from_tuples([("A.XSHG", 1), ("A.XSHG", 2)]))
    monkeypatch.setattr(lumeport.convertible, "get_conversion_price", lambda ids: history.copy())
    terms, _ = calc_convertible_attribution_terms(["A.XSHG"], T)
    assert terms.loc["A.XSHG", "underlying_return"] == pytest.approx(10 / 110, abs=1e-15)


def test_missing_data_gives_the_documented_terms(bonds):
    bonds.insert("instruments", [
        {"order_book_id": oid, "type": "Convertible", "stock_code": "SA.XSHG", "par_value": 100.0,
         "listed_date": "2020-01-02"} for oid in ("NOT.XSHG", "NOPREV.XSHG", "NOCP.XSHG")])
    bonds.insert("prices", [{"order_book_id": "NOT.XSHG", "date": T1, "close": 104.0},
                            {"order_book_id": "NOPREV.XSHG", "date": T, "close": 104.0},
                            {"order_book_id": "NOCP.XSHG", "date": T1, "close": 100.0},
                            {"order_book_id": "NOCP.XSHG", "date": T, "close": 103.0}])
    bonds.insert("conversion_prices", [{"order_book_id": oid, "effective_date": "2020-01-01",
                                        "conversion_price": 10.0} for oid in ("NOT.XSHG", "NOPREV.XSHG")])
    got = []
    said = data_warnings_of(lambda: got.append(calc_convertible_attribution_terms(
        ["NOT.XSHG", "NOPREV.XSHG", "NOCP.XSHG", "GHOST.XSHG"], T)))
    terms, previous = got[0]
    # Each want of data is told: the unknown id left out, the closes missing.
    assert said == [
        "calc_convertible_attribution_terms: argument 'previous_convertible_list': no convertible instrument "
        "records for 'GHOST.XSHG' on 2024-01-03; they are left out of the result (likely cause: an id the client "
        "does not know: a typo, the other market's suffix, or an instrument of another kind than its asset type)",
        "calc_convertible_attribution_terms: argument 'previous_convertible_list': no close prices for 'NOT.XSHG', "
        "'NOPREV.XSHG' on 2024-01-02, 2024-01-03; their holding returns are 0.0 there (missing without the close "
        "before), their premium and underlying returns missing (likely causes: 'NOT.XSHG': its data ends on "
        "2024-01-02: past its last trading day or maturity, or past the client's last day of data; 'NOPREV.XSHG': "
        "its data starts on 2024-01-03: held before it was listed or issued)"]
    # No close on T: a holding return of 0 and nothing else.
    assert terms.loc["NOT.XSHG", "holding_return"] == 0.0
    assert terms.loc["NOT.XSHG", ["premium_return", "underlying_return"]].isna().all()
    # No close on T-1: nothing at all.
    assert terms.loc["NOPREV.XSHG"].isna().all()
    # No conversion price in force: the holding return alone.
    assert terms.loc["NOCP.XSHG", "holding_return"] == pytest.approx(0.03)
    assert terms.loc["NOCP.XSHG", ["premium_return", "underlying_return"]].isna().all()
    # Unknown to the client: no terms, but its (missing) close is still reported.
    assert "GHOST.XSHG" not in terms.index
    assert list(previous.index) == ["NOT.XSHG", "NOPREV.XSHG", "NOCP.XSHG", "GHOST.XSHG"]
    assert np.isnan(previous["GHOST.XSHG"])


def test_a_bond_without_a_listing_day_is_seasoned(bonds):
    convertible(bonds, "P.XSHG", "SA.XSHG", "0000-00-00", [("2020-05-01", 10.0)], {T1: 110.0, T: 121.0}, {})
    terms, previous = calc_convertible_attribution_terms(["P.XSHG", "A.XSHG"], T)
    assert terms.loc["P.XSHG"].tolist() == terms.loc["A.XSHG"].tolist()
    assert previous["P.XSHG"] == 110.0


@pytest.mark.parametrize("ids, day, error, name", [
    *[(["A.XSHG"], day, ValueError, "date") for day in (None, pd.NaT, "no day")],
    (["A.XSHG", 7], T, TypeError, "previous_convertible_list"),    # asked of the client, never dropped there
], ids=["no day", "NaT", "a text that is no day", "an id that is no text"])
def test_what_is_no_day_or_no_id_is_refused_by_name(bonds, ids, day, error, name):
    with pytest.raises(error, match=f"'{name}'"):
        calc_convertible_attribution_terms(ids, day)


def test_two_bonds_on_one_stock_each_read_its_closes(bonds):
    convertible(bonds, "A2.XSHG", "SA.XSHG", "2021-05-06", [("2021-05-01", 20.0)],
                {T1: 100.0, T: 104.0}, {})
    terms, _ = calc_convertible_attribution_terms(["A.XSHG", "A2.XSHG"], T)
    assert terms.loc["A.XSHG", "underlying_return"] == pytest.approx(10 / 110, abs=1e-15)
    assert terms.loc["A2.XSHG", "underlying_return"] == pytest.approx(5 * (11.0 - 10.0) / 100.0, abs=1e-15)


def test_five_client_calls_whatever_the_number_of_bonds(bonds, spy):
    for owner, name in ((lumeport, "get_previous_trading_date"), (lumeport.convertible, "instruments"),
                        (lumeport, "get_price"), (lumeport.convertible, "get_conversion_price")):
        log = spy(owner, name)
    ids = ["A.XSHG", "B.XSHE", "C.XSHG"]
    calc_convertible_attribution_terms(previous_convertible_list=list(ids), date=T)
    calls = [(name, kwargs) for name, _, kwargs in log]
    assert calls == [
        ("get_previous_trading_date", {}), ("instruments", {}),
        ("get_price", {"adjust_type": "none", "fields": "close", "expect_df": False}),
        ("get_price", {"adjust_type": "none", "fields": "close"}), ("get_conversion_price", {})]


def test_a_day_without_any_price(bonds):
    # The client has no close at all from T-1 to T: every close reads as missing.
    with data_warning(r"^calc_convertible_attribution_terms: argument 'previous_convertible_list': no close prices "
                      r"for 'A.XSHG', 'B.XSHE' on 2024-02-19, 2024-02-20; their holding returns are 0.0 there .*"
                      r"\(likely cause: dates the client has no such data for\)$"):
        terms, previous = calc_convertible_attribution_terms(["A.XSHG", "B.XSHE"], pd.Timestamp("2024-02-20"))
    assert list(terms.index) == ["A.XSHG", "B.XSHE"]
    assert terms.loc["A.XSHG"].isna().all()
    assert terms.loc["B.XSHE"].isna().all()          # lists on another day: seasoned here
    assert previous.isna().all() and previous.name == pd.Timestamp("2024-02-19")


@pytest.mark.parametrize("ids", [[], ["GHOST.XSHG"]])
def test_no_known_bond_gives_empty_results(bonds, ids):
    with data_warning("no convertible instrument records for 'GHOST.XSHG' on 2024-01-03; they are left out",
                      expected=bool(ids)):
        terms, previous = calc_convertible_attribution_terms(ids, T)
    assert terms.empty and list(terms.columns) == COLUMNS and terms.index.name == "order_book_id"
    assert previous.dtype == np.float64 and previous.isna().all()


def test_bad_arguments(bonds):
    with pytest.raises(TypeError, match="previous_convertible_list"):
        calc_convertible_attribution_terms("A.XSHG", T)
    with pytest.raises(ValueError, match="date"):
        calc_convertible_attribution_terms(["A.XSHG"], pd.NaT)
    with pytest.raises(TypeError):
        calc_convertible_attribution_terms(["A.XSHG"])


def test_sample_market_quarter(sample_store):
    """Ten convertibles held over the fourth quarter of 2023: one lists in the
    period, one has its conversion price reset."""
    from lumeport.sample import derivatives
    with lumeport.using(sample_store):
        days = lumeport.get_trading_dates("2023-09-01", "2023-12-29")
        closes = lumeport.get_price(derivatives.CONVERTIBLE_IDS, days[0], days[-1], fields="close")
        held = list(derivatives.CONVERTIBLE_IDS)
        seen_listing = False
        listed = derivatives.CONVERTIBLE_LISTED_IN_PERIOD
        for day in days[1:]:
            # The bond held before it lists has no closes yet: told.
            with data_warning(rf"no close prices for '{held[-1]}' on .*its data starts on {listed:%Y-%m-%d}: held "
                              "before it was listed", expected=day < listed):
                terms, previous = calc_convertible_attribution_terms(held, day)
            assert list(terms.columns) == COLUMNS
            listing = terms.index[-1] if day == derivatives.CONVERTIBLE_LISTED_IN_PERIOD else None
            full = terms.dropna()
            np.testing.assert_allclose(full["premium_return"] + full["underlying_return"], full["holding_return"],
                                       rtol=0, atol=1e-12)
            for bid in full.index:
                base = 100.0 if bid == listing else closes.loc[:day].iloc[-2][bid]
                assert full.loc[bid, "holding_return"] == pytest.approx(closes.loc[day, bid] / base - 1, abs=1e-12)
            if listing is not None:
                seen_listing = True
                assert previous[listing] == 100.0
            # Only the bond listing in the period lacks terms, and only before it lists.
            missing = set(terms.index) - set(full.index)
            assert missing == ({held[-1]} if day < derivatives.CONVERTIBLE_LISTED_IN_PERIOD else set())
        assert seen_listing
