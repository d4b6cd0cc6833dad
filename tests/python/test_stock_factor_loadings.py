import logging
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import lumeport
from factor_reference import daily_factor_attribution as pandas_rendering
from norvane.analysis.stock_factor import loadings
from norvane.exceptions import DataWarning, MissingData

D = pd.Timestamp
NAN = float("nan")
COLUMNS = ["beta", "银行", "电子", "comovement"]
A, B, C, E = "000001.XSHE", "000002.XSHE", "000003.XSHE", "000004.XSHE"


def holdings(rows):
    """(date, id, weight, return) rows -> weights and returns on (date, order_book_id)."""
    index = pd.MultiIndex.from_tuples([(D(d), oid) for d, oid, _, _ in rows], names=["date", "order_book_id"])
    return (pd.Series([w for *_, w, _ in rows], index=index, dtype=float),
            pd.Series([r for *_, r in rows], index=index, dtype=float))


def loading_frame(rows, levels=("order_book_id", "date")):
    """(id, loading date, beta, industry) rows -> the client's frame: one-hot industries, comovement 1."""
    records = [{"order_book_id": oid, "date": D(d), "beta": beta, "银行": float(ind == "银行"),
                "电子": float(ind == "电子"), "comovement": 1.0} for oid, d, beta, ind in rows]
    return pd.DataFrame(records).set_index(list(levels))[COLUMNS]


@pytest.fixture
def client(calendars, monkeypatch):
    """Serves hand-made loadings and records the client calls."""
    served = {"frame": None, "loadings": [], "next": []}

    def get_loadings(order_book_ids, start_date, end_date, model=None):
        served["loadings"].append((list(order_book_ids), start_date, end_date, model))
        frame = served["frame"]
        if isinstance(frame, Exception):
            raise frame
        return None if frame is None else frame.copy()

    real_next = lumeport.get_next_trading_date

    def get_next_trading_date(date, n=1):
        served["next"].append(D(date))
        return real_next(date, n)

    monkeypatch.setattr(lumeport, "get_loadings", get_loadings)
    monkeypatch.setattr(lumeport, "get_next_trading_date", get_next_trading_date)
    return served


def dates_of(*texts):
    return pd.DatetimeIndex([D(t) for t in texts])


def test_worked_example(client):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (A, "2024-01-03", 2.0, "银行"),
                                     (A, "2024-01-04", 3.0, "银行"), (B, "2024-01-02", -1.0, "电子")])
    weights, returns = holdings([
        ("2024-01-03", A, 0.5, 0.01), ("2024-01-03", B, 0.3, 0.02), ("2024-01-03", C, 0.2, 0.05),
        ("2024-01-04", A, 1.2, -0.01), ("2024-01-04", B, 0.8, 0.03),
        ("2024-01-05", A, 1.0, 0.02)])
    dates = dates_of("2024-01-03", "2024-01-04", "2024-01-05")
    with pytest.warns(DataWarning, match=f"^factor_equity_daily_attribution: argument 'stock_weights': no factor "
                                         f"loadings of model v1 for '{C}' on 2024-01-03; they add nothing"):
        got = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")

    assert list(got) == ["exposure", "normalized_exposure", "industry_exposure", "industry_returns"]
    expected = pd.DataFrame([[0.2, 0.5, 0.3, 0.8], [1.6, 1.2, 0.8, 2.0], [3.0, 1.0, 0.0, 1.0]],
                            index=dates, columns=COLUMNS)
    pd.testing.assert_frame_equal(got["exposure"], expected)
    # C has no loadings but its weight counts in the day's sum.
    pd.testing.assert_frame_equal(got["normalized_exposure"], expected.div([1.0, 2.0, 1.0], axis=0))
    pd.testing.assert_frame_equal(got["industry_exposure"], expected[["银行", "电子"]])
    # B's carried loading gives it exposure on 01-04 but no industry return.
    pd.testing.assert_frame_equal(got["industry_returns"], pd.DataFrame(
        [[0.01, 0.02], [-0.01, 0.0], [0.02, 0.0]], index=dates, columns=["银行", "电子"]))

    # One request for every held stock over the window before the dates; one shift per loading date.
    assert client["loadings"] == [([A, B, C], D("2024-01-02"), D("2024-01-04"), "v1")]
    assert client["next"] == [D("2024-01-02"), D("2024-01-03"), D("2024-01-04")]


def test_dates_without_sums_weights_or_loadings(client):
    client["frame"] = loading_frame([(A, "2024-01-03", 2.0, "银行"), (A, "2024-01-08", 5.0, "银行")])
    weights, returns = holdings([("2024-01-05", A, 1.0, 0.01)])
    dates = dates_of("2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09")
    # Holdings on one date of five: the others are told.
    with pytest.warns(DataWarning, match="^factor_equity_daily_attribution: argument 'stock_weights': no holdings on "
                                         "2024-01-03, 2024-01-04, 2024-01-08, 2024-01-09;"):
        got = loadings.factor_equity_daily_attribution(weights, returns, dates, "v2")
    exposure = got["exposure"]
    assert exposure.loc[D("2024-01-03")].isna().all()            # before every sum
    assert (exposure.loc[D("2024-01-04")] == 0.0).all()          # loadings, no weights
    assert exposure.loc[D("2024-01-05"), "beta"] == 2.0          # carried loading
    assert exposure.loc[D("2024-01-08"), "beta"] == 2.0          # no sums of its own: carried
    assert (exposure.loc[D("2024-01-09")] == 0.0).all()
    assert got["normalized_exposure"].loc[D("2024-01-03")].isna().all()
    assert (got["industry_returns"] == 0.0).all().all()


def test_short_positions_give_infinite_industry_returns(client):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (B, "2024-01-02", 1.0, "银行"),
                                     (C, "2024-01-02", 0.0, "电子"), (E, "2024-01-02", 0.0, "电子")])
    weights, returns = holdings([("2024-01-03", A, 1.0, 0.02), ("2024-01-03", B, -1.0, 0.01),
                                 ("2024-01-03", C, 0.5, 0.0), ("2024-01-03", E, -0.5, 0.0)])
    got = loadings.factor_equity_daily_attribution(weights, returns, dates_of("2024-01-03"), "v1")
    assert got["industry_returns"].loc[D("2024-01-03"), "银行"] == np.inf
    assert got["industry_returns"].loc[D("2024-01-03"), "电子"] == 0.0
    assert got["exposure"].loc[D("2024-01-03"), "银行"] == 0.0


def test_level_names_and_level_order_do_not_matter_and_inputs_stay(client):
    rows = [(A, "2024-01-02", 1.0, "银行"), (B, "2024-01-02", -1.0, "电子"), (B, "2024-01-03", 4.0, "电子")]
    weights, returns = holdings([("2024-01-03", A, 0.5, 0.01), ("2024-01-03", B, 0.5, 0.02),
                                 ("2024-01-04", B, 1.0, 0.03)])
    dates = [D("2024-01-03"), D("2024-01-04")]
    client["frame"] = loading_frame(rows)
    plain = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")

    client["frame"] = loading_frame(rows, levels=("date", "order_book_id"))
    renamed_w, renamed_r = weights.copy(), returns.copy()
    renamed_w.index = renamed_w.index.set_names(["d", "s"])
    renamed_r.index = renamed_r.index.set_names(["x", "y"])
    before = renamed_w.copy()
    other = loadings.factor_equity_daily_attribution(renamed_w, renamed_r, dates, "v1")
    for key in plain:
        pd.testing.assert_frame_equal(other[key], plain[key])
    pd.testing.assert_series_equal(renamed_w, before)
    assert list(renamed_w.index.names) == ["d", "s"]
    assert plain["exposure"].index.name == "date"   # a list of dates names the index


def _levels_in_reverse(series):
    """The same rows on index levels listed in reverse order."""
    index = series.index
    levels = [level[::-1] for level in index.levels]
    codes = [len(level) - 1 - code for level, code in zip(index.levels, index.codes)]
    return pd.Series(series.to_numpy(), index=pd.MultiIndex(levels=levels, codes=codes, names=index.names))


def _levels_with_unused_labels(series):
    """The same rows on index levels that also list a date and a stock no row uses."""
    extra = pd.Series([9.0], index=pd.MultiIndex.from_tuples([(D("2024-01-10"), E)], names=series.index.names))
    return pd.concat([series, extra]).iloc[:-1]


@pytest.mark.parametrize("relevel", [_levels_in_reverse, _levels_with_unused_labels])
def test_the_order_and_unused_labels_of_the_index_levels_do_not_matter(client, relevel):
    # Sums whose last bit depends on their order: stocks are summed in id order whatever the levels.
    client["frame"] = loading_frame([(A, "2024-01-02", 0.3, "银行"), (B, "2024-01-02", 0.6, "电子"),
                                     (C, "2024-01-02", 0.7, "银行"), (B, "2024-01-03", 4.0, "电子")])
    weights, returns = holdings([("2024-01-03", A, 0.1, 0.01), ("2024-01-03", B, 0.7, 0.02),
                                 ("2024-01-03", C, 0.3, -0.03), ("2024-01-04", B, 1.0, 0.03),
                                 ("2024-01-04", C, 0.1, 0.04)])
    dates = dates_of("2024-01-03", "2024-01-04")
    plain = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    other_w, other_r = relevel(weights), relevel(returns)
    other = loadings.factor_equity_daily_attribution(other_w, other_r, dates, "v1")
    for key in plain:
        pd.testing.assert_frame_equal(other[key], plain[key], check_exact=True)
    # The client is asked for the held stocks only, in the level's order.
    held = [oid for oid in other_w.index.levels[1] if oid != E]
    assert client["loadings"][-1][0] == held


def _row_major(frame):
    return pd.DataFrame(np.ascontiguousarray(frame.to_numpy()), index=frame.index, columns=frame.columns)


def _every_other_row_of_a_larger_block(frame):
    doubled = pd.concat([frame, frame * 7.0]).iloc[np.arange(2 * len(frame)).reshape(2, -1).T.ravel()]
    view = doubled.iloc[::2]
    assert view.to_numpy().strides[0] != 8 * view.shape[1] and view.to_numpy().strides[0] != 8
    return view


def _an_integer_column(frame):
    out = frame.copy()
    out["comovement"] = out["comovement"].astype("int64")
    return out


def _rows_in_another_order(frame):
    return frame.iloc[np.random.default_rng(3).permutation(len(frame))]


@pytest.mark.parametrize("reshape", [_row_major, _every_other_row_of_a_larger_block, _an_integer_column,
                                     _rows_in_another_order])
def test_the_loadings_block_is_read_whatever_its_layout(client, reshape):
    # Three stocks over six loading dates, a missing cell carried, rows in runs.
    days = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09"]
    rows = [(oid, d, k * 0.5 - j + (NAN if (j, k) == (1, 3) else 0.0), "银行" if j != 2 else "电子")
            for j, oid in enumerate([A, B, C]) for k, d in enumerate(days)]
    weights, returns = holdings([(d, oid, 0.2 + 0.1 * j, 0.01 * (k - j))
                                 for k, d in enumerate(days[1:] + ["2024-01-10"]) for j, oid in enumerate([A, B, C])])
    dates = dates_of("2024-01-03", "2024-01-05", "2024-01-10")
    client["frame"] = loading_frame(rows)
    plain = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    client["frame"] = reshape(loading_frame(rows))
    other = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    for key in plain:
        pd.testing.assert_frame_equal(other[key], plain[key], check_exact=True)
    assert plain["exposure"].loc[D("2024-01-10"), "beta"] == pytest.approx(0.2 * 2.5 + 0.3 * 1.5 + 0.4 * 0.5)


@pytest.mark.parametrize("loaded, unknown", [([A, B, C], []), ([A, C], [B]), ([B], [A, C])])
def test_held_stocks_without_loadings_are_named_in_one_warning(client, caplog, loaded, unknown):
    caplog.set_level(logging.INFO, logger="norvane")
    client["frame"] = loading_frame([(oid, "2024-01-02", 1.0 + k, "银行") for k, oid in enumerate(loaded)])
    weight = {A: 0.2, B: 0.3, C: 0.5}
    weights, returns = holdings([("2024-01-03", oid, w, 0.01) for oid, w in weight.items()])
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        got = loadings.factor_equity_daily_attribution(weights, returns, dates_of("2024-01-03"), "v1")

    records = [r for r in caplog.records if r.name == "norvane"]
    assert [r.levelno for r in records] == [logging.WARNING] * bool(unknown)
    assert [(w.category, str(w.message)) for w in warned] == [(DataWarning, r.getMessage()) for r in records]
    if unknown:
        message = records[0].getMessage()
        assert [oid for oid in weight if oid in message] == unknown
        assert "v1" in message and "on 2024-01-03" in message   # the date they are held
    # The result stands: an unknown stock adds nothing, and its weight still counts in the day's sum.
    beta = sum(weight[oid] * (1.0 + k) for k, oid in enumerate(loaded))
    assert got["exposure"].loc[D("2024-01-03"), "beta"] == pytest.approx(beta)
    assert got["normalized_exposure"].loc[D("2024-01-03"), "beta"] == pytest.approx(beta)


@pytest.mark.parametrize("no_data", [None, ValueError("no loadings")])
def test_no_loadings_is_missing_factor_data(client, no_data):
    client["frame"] = no_data
    weights, returns = holdings([("2024-01-03", A, 1.0, 0.01), ("2024-01-03", B, 1.0, 0.01)])
    dates = dates_of("2024-01-03")
    with pytest.raises(MissingData) as err:
        loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    assert err.value.label == "因子数据"
    assert list(err.value.order_book_ids) == [A, B]
    assert err.value.dates is dates


# The client's next trading days in other forms than a naive midnight Timestamp.
@pytest.mark.parametrize("answer", [
    lambda day: day + pd.Timedelta(hours=15),
    lambda day: day.tz_localize("Asia/Shanghai"),
    lambda day: day.to_pydatetime(),
    lambda day: day.strftime("%Y-%m-%d"),
], ids=["time of day", "time zone", "datetime", "text"])
def test_next_trading_days_in_any_date_form_shift_the_loadings_alike(client, monkeypatch, answer):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (A, "2024-01-03", 2.0, "银行"),
                                     (B, "2024-01-02", -1.0, "电子")])
    weights, returns = holdings([("2024-01-03", A, 0.5, 0.01), ("2024-01-03", B, 0.5, 0.02),
                                 ("2024-01-04", A, 1.0, -0.01)])
    dates = dates_of("2024-01-03", "2024-01-04")
    expected = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    next_day = lumeport.get_next_trading_date
    monkeypatch.setattr(lumeport, "get_next_trading_date", lambda date, n=1: answer(next_day(date, n)))
    got = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    for key in expected:
        pd.testing.assert_frame_equal(got[key], expected[key])


def test_a_missing_next_trading_day_is_refused_by_name(client, monkeypatch):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (A, "2024-01-03", 2.0, "银行")])
    weights, returns = holdings([("2024-01-03", A, 1.0, 0.01)])
    next_day = lumeport.get_next_trading_date
    monkeypatch.setattr(lumeport, "get_next_trading_date",
                        lambda date, n=1: pd.NaT if date == D("2024-01-03") else next_day(date, n))
    with pytest.raises(ValueError, match="shift_dates"):
        loadings.factor_equity_daily_attribution(weights, returns, dates_of("2024-01-03"), "v1")


ORDERED = [("2024-01-03", A, 0.5, 0.01), ("2024-01-03", B, 0.5, 0.02), ("2024-01-04", A, 1.0, -0.01)]


def with_asset_type(series):
    return pd.concat({"stock": series}, names=["asset_type"]).reorder_levels([1, 2, 0])


# Weights and returns as a user gives them: the returns are matched to the
# weights row by row, whatever their order or their other rows.
@pytest.mark.parametrize("change", [
    lambda w, r: (w, r.iloc[::-1]),
    lambda w, r: (w.iloc[::-1], r),
    lambda w, r: (w, pd.concat([r, holdings([("2024-01-04", C, 0.0, 0.3)])[1]])),
    lambda w, r: (w, with_asset_type(r)),
], ids=["returns in another order", "weights in another order", "returns of other rows too",
        "returns with their asset type"])
def test_returns_are_matched_to_the_weights_by_row(client, change):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (B, "2024-01-02", -1.0, "电子")])
    weights, returns = holdings(ORDERED)
    dates = dates_of("2024-01-03", "2024-01-04")
    expected = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    given = change(weights.copy(), returns.copy())
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        got = loadings.factor_equity_daily_attribution(*given, dates, "v1")
    for key in expected:
        pd.testing.assert_frame_equal(got[key], expected[key])


@pytest.mark.parametrize("change, error, words", [
    (lambda w, r: (w, pd.concat([r, r.iloc[:1]])), ValueError,
     "Argument 'stock_returns' holds an id twice on one date ('000002.XSHE' on 2024-01-03)"),
    (lambda w, r: (pd.concat([w, w.iloc[:1]]), r), ValueError, "Argument 'stock_weights' holds an id twice"),
    (lambda w, r: (w, pd.Series([0.01], index=dates_of("2024-01-03"))), TypeError,
     "Argument 'stock_returns' must be a series on a (date, order_book_id) MultiIndex"),
], ids=["a return given twice", "a weight given twice", "returns on dates only"])
def test_rows_that_cannot_be_matched_are_refused_first(client, change, error, words):
    weights, returns = holdings(ORDERED)
    # A held row without its return (a data gap, told) does not hide the refusal.
    weights, returns = change(weights, returns.iloc[1:])
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(error, match=re.escape(words)):
            loadings.factor_equity_daily_attribution(weights, returns, dates_of("2024-01-03", "2024-01-04"), "v1")
    assert client["loadings"] == []


def test_a_held_row_without_a_return_is_told_and_earns_nothing(client):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (B, "2024-01-02", -1.0, "电子")])
    weights, returns = holdings(ORDERED)
    with pytest.warns(DataWarning, match="argument 'stock_returns': no returns for '000001.XSHE' on 2024-01-03"):
        got = loadings.factor_equity_daily_attribution(weights, returns.iloc[1:], dates_of("2024-01-03"), "v1")
    assert got["industry_returns"].loc[D("2024-01-03"), "银行"] == 0.0


@pytest.mark.parametrize("index", [
    pd.MultiIndex.from_tuples([], names=["date", "order_book_id"]), pd.Index([], dtype=object)],
    ids=["on holding levels", "on no index"])
def test_empty_holdings_hold_nothing(client, index):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (B, "2024-01-02", -1.0, "电子")])
    empty = pd.Series([], index=index, dtype=float)
    dates = dates_of("2024-01-03", "2024-01-04")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        got = loadings.factor_equity_daily_attribution(empty, empty.copy(), dates, "v1")
    for key, frame in got.items():
        assert list(frame.index) == list(dates) and (frame == 0.0).all().all(), key


def test_dates_in_any_order_give_each_date_its_own_row(client):
    client["frame"] = loading_frame([(A, "2024-01-02", 1.0, "银行"), (A, "2024-01-03", 2.0, "银行"),
                                     (B, "2024-01-02", -1.0, "电子")])
    weights, returns = holdings(ORDERED)
    dates = dates_of("2024-01-03", "2024-01-04")
    expected = loadings.factor_equity_daily_attribution(weights, returns, dates, "v1")
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        got = loadings.factor_equity_daily_attribution(weights, returns, dates[::-1], "v1")
    for key in expected:
        pd.testing.assert_frame_equal(got[key], expected[key].iloc[::-1])


def test_weights_on_a_plain_index_are_refused_by_name(client):
    weights = pd.Series([1.0], index=dates_of("2024-01-03"))
    with pytest.raises(TypeError, match="stock_weights"):
        loadings.factor_equity_daily_attribution(weights, weights.copy(), dates_of("2024-01-03"), "v1")
    assert client["loadings"] == []


def test_safe_multiply_moves_the_per_date_exposure_onto_the_requested_dates():
    frame = loading_frame([(A, "2024-01-02", 1.0, "银行"), (A, "2024-01-04", 3.0, "银行")],
                          levels=("date", "order_book_id"))
    weights = pd.Series([2.0, 1.0], index=frame.index)
    dates = dates_of("2024-01-02", "2024-01-03", "2024-01-04")
    got = loadings._safe_multiply(weights, frame, dates)
    assert got["beta"].tolist() == [2.0, 3.0, 3.0]
    assert list(got.columns) == COLUMNS


def test_sample_market_equals_the_pandas_rendering(sample_store):
    with lumeport.using(sample_store):
        dates = pd.DatetimeIndex(lumeport.get_trading_dates("2024-05-06", "2024-07-31"), name="date")
        ids = lumeport.all_instruments("CS")["order_book_id"].tolist()[:60]
        rng = np.random.default_rng(7)
        index = pd.MultiIndex.from_product([dates, ids])
        keep = rng.random(len(index)) > 0.1   # holdings change from day to day
        weights = pd.Series(rng.random(len(index)) / len(ids), index=index)[keep]
        returns = pd.Series(rng.normal(0.0, 0.02, len(index)), index=index)[keep]
        got = loadings.factor_equity_daily_attribution(weights, returns, dates, "v2")
        expected = pandas_rendering(weights, returns, dates, "v2")
    for key in got:
        pd.testing.assert_frame_equal(got[key], expected[key], rtol=1e-10)


def test_an_unknown_model_is_refused_naming_the_models(sample_store):
    weights, returns = holdings([("2024-03-04", A, 1.0, 0.01)])
    with lumeport.using(sample_store), pytest.raises(ValueError, match="^Argument 'model' is 'v9', no stock factor "
                                                                           "model; the models are 'v1', 'v2'"):
        loadings.factor_equity_daily_attribution(weights, returns, dates_of("2024-03-04"), "v9")
