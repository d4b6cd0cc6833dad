import numpy as np
import pandas as pd
import pytest

from norvane.analysis import ratingrank
from norvane.analysis.ratingrank import credit_sector_score


@pytest.fixture(autouse=True)
def empty_memo():
    credit_sector_score.cache_clear()
    yield
    credit_sector_score.cache_clear()


@pytest.mark.parametrize("label, score", [
    ("AAA", 699997), ("AA+", 500097), ("AA", 499998), ("AA-", 499897), ("A+", 300098), ("A", 299999),
    ("A-", 299898), ("A-1", 299897), ("BBB+", 160096), ("BBB", 159997), ("BB", 139998), ("B", 119999),
    ("C", 101999), ("D", 100199), ("", 100000),
    ("A+A", 500097),                  # same counts and length as AA+
    ("aaa", 99997), ("Total", 99995),  # lower case counts only through the length
    ("城投债", 99997),                 # three characters, not nine bytes
    ("A\U0001F600", 299998),           # a character outside the basic plane is one character
    ("A\ud800", 299998),               # so is a lone surrogate
    (np.str_("AA+"), 500097),          # a subclass of str scores as its text
    ("total", -3), ("汇总", -3), ("other", -2), ("其他", -2), ("无评级", -2), ("cash", -1), ("现金", -1),
    ("Other", 99995), (" cash", 99995),  # reserved words match the whole text, case included
    (None, 0), (float("nan"), 0), (np.nan, 0), (pd.NaT, 0),
])
def test_scores(label, score):
    got = credit_sector_score(label)
    assert got == score and type(got) is int


def test_descending_scores_put_ratings_first_and_the_total_last():
    labels = ["total", "其他", "BBB", "cash", None, "A-", "城投债", "AAA", "城投", "AA+", "", "D", "无评级", "A-1"]
    ordered = sorted(labels, key=credit_sector_score, reverse=True)
    assert ordered == ["AAA", "AA+", "A-", "A-1", "BBB", "D", "", "城投", "城投债", None, "cash", "其他", "无评级",
                       "total"]


class Label(str):
    """A label of the caller's own text type."""


def test_memo_is_the_hosts_lru_cache():
    assert ratingrank.lru_cache.__module__ == "functools" and ratingrank.pd is pd
    assert credit_sector_score.cache_info().maxsize == 128
    assert credit_sector_score.__name__ == "credit_sector_score"

    label = Label("AA")
    assert credit_sector_score(label) == credit_sector_score(label) == 499998
    assert credit_sector_score.cache_info().misses == 1    # the repeat came from the memo
    assert credit_sector_score(Label("AA")) == 499998      # an equal key shares the entry
    info = credit_sector_score.cache_info()
    assert (info.hits, info.misses, info.currsize) == (2, 1, 1)

    for i in range(128):
        credit_sector_score("B" * i)
    assert credit_sector_score.cache_info().currsize == 128
    misses = credit_sector_score.cache_info().misses
    credit_sector_score(label)                             # evicted, so scored again
    assert credit_sector_score.cache_info().misses == misses + 1


# Unhashable labels are refused by the memo; other values that are neither
# text nor missing by the function, naming its argument.
@pytest.mark.parametrize("label, error", [([], TypeError), ({"A": 1}, TypeError), (5, TypeError),
                                          (2.5, TypeError), (("A", "A"), TypeError), (b"AA", TypeError)])
def test_failures_leave_nothing_in_the_memo(label, error):
    with pytest.raises(error) as raised:
        credit_sector_score(label)
    assert isinstance(label, (list, dict)) or "'r'" in str(raised.value)
    assert credit_sector_score.cache_info().currsize == 0


def test_label_is_positional_only():
    with pytest.raises(TypeError):
        credit_sector_score(r="AAA")
    with pytest.raises(TypeError):
        credit_sector_score()
