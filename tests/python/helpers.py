"""Builders of small market fixtures shared by the test files."""

import contextlib
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from lumeport.sample import bondmath
from norvane.exceptions import DataWarning


HOLDING_LEVELS = ["date", "order_book_id", "asset_type"]


def holding_series(rows, name=None, sort=False):
    """A HoldingSeries (float values on date, order_book_id and asset_type) from
    (date, id, asset type, value) rows, in their order or sorted by the index."""
    index = pd.MultiIndex.from_tuples([(pd.Timestamp(d), oid, kind) for d, oid, kind, _ in rows],
                                      names=HOLDING_LEVELS)
    series = pd.Series([v for *_, v in rows], index=index, name=name, dtype=float)
    return series.sort_index() if sort else series


def factor_dates(dates):
    """The row index that the stock-index factor computation gives `dates`: an
    index of dates keeps its name, any other sequence of them is named "date"."""
    return pd.DatetimeIndex(dates, name=dates.name if isinstance(dates, pd.Index) else "date")


def data_warning(match, expected=True):
    """Expects one or more DataWarnings matching ``match``; none at all unless
    ``expected`` (the test run makes any other one an error)."""
    return pytest.warns(DataWarning, match=match) if expected else contextlib.nullcontext()


def data_warnings_of(call, *args):
    """The texts of the DataWarnings ``call(*args)`` issues, each one shown."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        call(*args)
    return [str(w.message) for w in seen if w.category is DataWarning]


class Refused:
    """An expected error in a table of mistakes: its class and the words of its
    text (notes included)."""

    def __init__(self, error, words):
        self.error, self.words = error, words


def mistake_table(cases):
    """The two tests of a table of (mistake, its valid twin, the pattern of the
    mistake's warning, or a ``Refused``), each a call on the test module's
    ``fund`` fixture: the mistake issues that one DataWarning (or raises that
    error and warns nothing), the twin says nothing."""
    @pytest.mark.parametrize("mistake, valid, words", cases)
    def test_a_mistake_is_named_once(fund, mistake, valid, words):
        if isinstance(words, Refused):
            def refused(*args):
                with pytest.raises(words.error) as raised:
                    mistake(*args)
                text = "\n".join([str(raised.value), *getattr(raised.value, "__notes__", [])])
                assert re.search(words.words, text), text

            assert data_warnings_of(refused, *fund) == []
            return
        said = data_warnings_of(mistake, *fund)
        assert len(said) == 1, said
        assert re.search(words, said[0]), said[0]

    @pytest.mark.parametrize("mistake, valid, words", cases)
    def test_its_valid_twin_says_nothing(fund, mistake, valid, words):
        assert data_warnings_of(valid, *fund) == []

    return test_a_mistake_is_named_once, test_its_valid_twin_says_nothing


class Calls(list):
    """The calls a spy let through, in order: ``(name, args, kwargs)`` each."""

    def names(self):
        return [name for name, _, _ in self]

    def of(self, name):
        """The first argument of each call of ``name``."""
        return [args[0] for n, args, _ in self if n == name]


def put_prices(market, closes, field="close"):
    """Prices {id: {date: price}}; a None price is left out."""
    market.insert("prices", [{"order_book_id": oid, "date": d, field: p}
                             for oid, series in closes.items() for d, p in series.items() if p is not None])


def put_valuations(market, rows):
    """Short valuations (id, date, dirty price, accrued interest intraday and at the
    end of the day, residual principal), the fields the holding returns read."""
    market.insert("bond_valuations", [
        {"order_book_id": oid, "date": d, "valuation_type": "short", "dirty_price_eod": dirty,
         "accrued_interest_intraday": ai_intraday, "accrued_interest_eod": ai_eod, "residual_principal": rp}
        for oid, d, dirty, ai_intraday, ai_eod, rp in rows])


def put_dirty_prices(market, prices):
    """Short valuations of bonds without coupons or repayments: {bond: {date: dirty price}}."""
    put_valuations(market, [(oid, d, p, 0.0, 0.0, 100.0) for oid, series in prices.items()
                            for d, p in series.items()])


def priced(flows, days, ytm, freq):
    """Dirty price, modified duration and convexity on each of ``days`` of the
    payments ``flows`` (amounts by payment date) at ``ytm`` (one yield, or one per
    day), with the sample market's own arithmetic: simple interest for a single
    payment left, else compounding at ``freq`` (annual when NaN or None)."""
    days = pd.DatetimeIndex(days)
    t = bondmath.tenor_years(flows.index.to_numpy(dtype="datetime64[D]"), days.to_numpy(dtype="datetime64[D]"))
    amounts = np.broadcast_to(flows.to_numpy(dtype=float), t.shape)
    cf, t, count = bondmath.remaining(amounts, t)
    yields = np.broadcast_to(np.asarray(ytm, dtype=float), (len(days),))
    return bondmath.yield_measures(cf, t, yields, np.nan if freq is None else freq, count)



def refuses_by_name(call, dates, error, name):
    """Calls ``call`` on the caller's own DatetimeIndex of ``dates`` (named
    "mine"): it fails with ``error`` whose text names ``name`` (or, with no error,
    returns), and the caller's index comes back unchanged either way."""
    mine = pd.DatetimeIndex(dates, name="mine")
    kept = mine.copy()
    if error is None:
        call(mine)
    else:
        with pytest.raises(error) as raised:
            call(mine)
        assert f"'{name}'" in str(raised.value)
    assert mine.name == "mine" and mine.equals(kept) and mine.freq == kept.freq
