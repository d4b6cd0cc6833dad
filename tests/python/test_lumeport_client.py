import math

import numpy as np
import pandas as pd
import pytest

import lumeport

D = pd.Timestamp
EXCHANGE_DAYS = pd.bdate_range("2024-01-02", "2024-02-29").difference(pd.bdate_range("2024-02-09", "2024-02-16"))

ROWS = {
    "trading_dates": [{"market": "exchange", "date": d} for d in EXCHANGE_DAYS],
    "instruments": [
        {"order_book_id": "000001.XSHE", "type": "CS", "listed_date": "1991-04-03", "de_listed_date": "0000-00-00",
         "industry_name": "货币金融服务"},
        {"order_book_id": "600000.XSHG", "type": "CS", "listed_date": "1999-11-10", "de_listed_date": "2024-02-20"},
        {"order_book_id": "000901.XSHG", "type": "INDX", "listed_date": "2005-01-04", "de_listed_date": "0000-00-00"},
        {"order_book_id": "000902.XSHG", "type": "INDX", "listed_date": "2005-01-04", "de_listed_date": "0000-00-00"},
        {"order_book_id": "IF2403", "type": "Future", "product": "Index", "underlying_order_book_id": "000901.XSHG"},
        {"order_book_id": "XO2403-C-100", "type": "Option", "underlying_order_book_id": ""},
        {"order_book_id": "113001.XSHG", "type": "Convertible", "stock_code": "600000.XSHG", "par_value": 100.0,
         "listed_date": "2024-01-05", "de_listed_date": "0000-00-00"},
    ],
    "funds": [
        {"order_book_id": "009004", "type": "Money", "accrued_daily": 1.0},
        {"order_book_id": "009003", "type": "Bond", "accrued_daily": 0.0},
        {"order_book_id": "009012", "type": "Money", "accrued_daily": None},
        {"order_book_id": "009003", "type": "Bond", "accrued_daily": 0.0},
    ],
    "prices": [
        {"order_book_id": "000001.XSHE", "date": "2024-01-02", "close": 10.0},
        {"order_book_id": "000001.XSHE", "date": "2024-01-03", "close": 10.5},
        {"order_book_id": "000001.XSHE", "date": "2024-01-05", "close": 10.2},   # suspended on the 4th
        {"order_book_id": "600000.XSHG", "date": "2024-01-05", "close": 5.1},
        {"order_book_id": "600000.XSHG", "date": "2024-01-03", "close": 5.0},
        {"order_book_id": "IF2403", "date": "2024-01-03", "close": 3501.2, "settlement": 3500.0},
    ],
    "ex_factors": [{"order_book_id": "000001.XSHE", "ex_date": "2024-01-05", "ex_cum_factor": 2.0}],
    "splits": [{"order_book_id": "000001.XSHE", "ex_dividend_date": "2024-01-05", "split_coefficient_from": 10.0,
                "split_coefficient_to": 20.0}],
    "dividends": [
        {"order_book_id": "000001.XSHE", "declaration_announcement_date": "2023-12-20",
         "ex_dividend_date": "2024-01-05", "dividend_cash_before_tax": 2.0, "round_lot": 10.0},
        {"order_book_id": "000001.XSHE", "declaration_announcement_date": "2023-12-20",
         "ex_dividend_date": "2024-01-05", "dividend_cash_before_tax": 0.5, "round_lot": 10.0},
        {"order_book_id": "600000.XSHG", "declaration_announcement_date": "2024-02-01",
         "ex_dividend_date": "2024-02-20", "dividend_cash_before_tax": 1.0, "round_lot": 10.0},
    ],
    "stock_index_weights": [
        {"index_id": "000901.XSHG", "date": "2024-01-02", "order_book_id": "000001.XSHE", "weight": 0.6},
        {"index_id": "000901.XSHG", "date": "2024-01-02", "order_book_id": "600000.XSHG", "weight": 0.4},
        {"index_id": "000901.XSHG", "date": "2024-01-10", "order_book_id": "000001.XSHE", "weight": 1.0},
    ],
    "sw_industry": [
        {"order_book_id": "000001.XSHE", "version": 2, "index_code": "S1", "index_name": "金融服务",
         "start_date": "2014-01-01"},
        {"order_book_id": "000001.XSHE", "version": 3, "index_code": "S2", "index_name": "银行",
         "start_date": "2021-07-30"},
    ],
    "citic_industry": [{"order_book_id": "000001.XSHE", "start_date": "2021-07-30", "first_industry_code": "C1",
                        "first_industry_name": "银行"}],
    "fund_navs": [
        {"order_book_id": "009004", "date": d, "daily_profit": p}
        for d, p in (("2024-01-05", 1.2), ("2024-01-06", 1.1), ("2024-01-07", 1.1), ("2024-01-08", 1.3))
    ] + [
        {"order_book_id": "009003", "date": d, "adjusted_net_value": v}
        for d, v in (("2024-01-04", 1.0), ("2024-01-05", 1.01), ("2024-01-08", None))
    ],
    "conversion_prices": [
        {"order_book_id": "113001.XSHG", "info_date": "2024-01-30", "effective_date": "2024-02-19",
         "conversion_price": 8.0},
        {"order_book_id": "113001.XSHG", "info_date": "2023-12-01", "effective_date": "2023-12-05",
         "conversion_price": 10.0},
    ],
    "factor_models": [{"model": "v1", "factor": f, "kind": k} for f, k in (
        ("beta", "style"), ("size", "style"), ("银行", "industry"), ("电子", "industry"), ("comovement", "country"))],
    "factor_loadings": [
        {"model": "v1", "order_book_id": "600000.XSHG", "date": "2024-01-02", "industry": "电子", "beta": 0.5,
         "size": -1.0, "mid_cap": 7.0},
        {"model": "v1", "order_book_id": "000001.XSHE", "date": "2024-01-03", "industry": "银行", "beta": 1.5,
         "size": 2.0},
        {"model": "v1", "order_book_id": "000001.XSHE", "date": "2024-01-02", "industry": "银行", "beta": 1.4,
         "size": 2.1},
    ],
    "factor_returns": [{"model": "v1", "date": d, "factor": f, "value": v}
                       for d in ("2024-01-03", "2024-01-04")
                       for f, v in (("comovement", 0.01), ("电子", -0.002), ("beta", 0.003), ("银行", 0.001),
                                    ("size", -0.001))],
    "exchange_yield_curve": [{"date": d, "tenor": t, "rate": r} for d in ("2024-01-02", "2024-01-03")
                             for t, r in (("1Y", 0.021), ("10Y", 0.026))],
    "offered_rates": [{"rate_id": "SHIBOR3M", "date": d, "rate": 0.0235} for d in ("2024-01-02", "2024-01-03")],
}


def _market(kind, tmp_path_factory):
    frames = {table: pd.DataFrame(rows) for table, rows in ROWS.items()}
    if kind == "memory":
        store = lumeport.MemoryStore()
        for table, frame in frames.items():
            store.insert(table, frame)
        return store
    path = tmp_path_factory.mktemp("market") / "m.sqlite3"
    lumeport.SqliteStore.write(path, frames)
    return lumeport.SqliteStore(path)


@pytest.fixture(scope="module", params=["memory", "sqlite"])
def store(request, tmp_path_factory):
    """A small exchange market in either store (calls only read it)."""
    return _market(request.param, tmp_path_factory)


@pytest.fixture(params=["memory", "sqlite"])
def fresh_market(request, tmp_path_factory):
    """The same market in a store no call has read yet (nothing cached)."""
    with lumeport.using(_market(request.param, tmp_path_factory)) as store:
        yield store


@pytest.fixture
def market(store):
    with lumeport.using(store):
        yield store


# --- filters: both stores read every kind of condition alike ---

PRICED = ["000001.XSHE", "600000.XSHG"]


@pytest.mark.parametrize("condition, expected", [
    ("600000.XSHG", ["600000.XSHG"]),
    (np.str_("600000.XSHG"), ["600000.XSHG"]),
    (["600000.XSHG", "NOPE"], ["600000.XSHG"]),
    ({"600000.XSHG", "IF2403"}, ["600000.XSHG", "IF2403"]),
    (frozenset({"IF2403"}), ["IF2403"]),
    (pd.Index(PRICED), PRICED),
    (pd.Series(["IF2403"], index=[7]), ["IF2403"]),
    (np.array(["600000.XSHG"]), ["600000.XSHG"]),
    (np.array(PRICED), PRICED),
    (np.array("IF2403"), ["IF2403"]),
    (("000001.XSHE", "600000.XSHG"), PRICED),          # a tuple is an inclusive range
    (("600000.XSHG", None), ["600000.XSHG", "IF2403"]),
    ([], []),
    (np.array([], dtype=object), []),
    ([None, "IF2403"], ["IF2403"]),
    (None, []),
    (np.nan, []),
])
def test_id_conditions(store, condition, expected):
    got = store.select("prices", where={"order_book_id": condition}, columns=["order_book_id"])
    assert sorted(set(got["order_book_id"])) == sorted(expected)


@pytest.mark.parametrize("condition, expected", [
    ("2024-01-03", ["2024-01-03"]),
    (np.datetime64("2024-01-03"), ["2024-01-03"]),
    (["2024-01-03", D("2024-01-05 15:00")], ["2024-01-03", "2024-01-05"]),
    ({D("2024-01-02")}, ["2024-01-02"]),
    (pd.DatetimeIndex(["2024-01-02", "2024-01-05"]), ["2024-01-02", "2024-01-05"]),
    (np.array(["2024-01-05"], dtype="datetime64[ns]"), ["2024-01-05"]),
    (np.array(["2024-01-02", "2024-01-03"], dtype="datetime64[D]"), ["2024-01-02", "2024-01-03"]),
    ((D("2024-01-03"), None), ["2024-01-03", "2024-01-05"]),
    ((None, "2024-01-02"), ["2024-01-02"]),
    ([pd.NaT, "2024-01-03"], ["2024-01-03"]),
    (pd.NaT, []),
])
def test_date_conditions(store, condition, expected):
    got = store.select("prices", where={"date": condition, "order_book_id": "000001.XSHE"}, columns=["date"])
    assert list(got["date"]) == [D(d) for d in expected]


@pytest.mark.parametrize("condition, expected", [
    (10.5, [10.5]), (np.float64(10.2), [10.2]), (np.array([10.0, 10.5]), [10.0, 10.5]), ((10.1, 10.4), [10.2]),
    ([np.nan, 10.5], [10.5]),
])
def test_number_conditions(store, condition, expected):
    got = store.select("prices", where={"close": condition, "order_book_id": "000001.XSHE"}, columns=["close"])
    assert list(got["close"]) == expected


def test_selects_refuse_unknown_columns_and_tables(store):
    for where, columns in (({"nope": 1}, None), (None, ["order_book_id", "nope"])):
        with pytest.raises(KeyError, match="nope"):
            store.select("prices", where=where, columns=columns)
    with pytest.raises(KeyError, match="no_table"):
        store.select("no_table")
    with pytest.raises(KeyError, match="nope"):
        store.groups("prices", "nope", ["close"])


NAN = math.nan


@pytest.mark.parametrize("table, by, columns, where, expected", [
    # out of date order in the table; a missing real is NaN
    ("factor_loadings", "date", ["order_book_id", "beta", "mid_cap"], {"model": "v1"},
     [(D("2024-01-02"), [("600000.XSHG", 0.5, 7.0), ("000001.XSHE", 1.4, NAN)]),
      (D("2024-01-03"), [("000001.XSHE", 1.5, NAN)])]),
    # dates inside the rows are timestamps
    ("fund_navs", "order_book_id", ["date", "adjusted_net_value"], {"date": (D("2024-01-05"), None)},
     [("009003", [(D("2024-01-05"), 1.01), (D("2024-01-08"), NAN)]),
      ("009004", [(D(f"2024-01-0{d}"), NAN) for d in (5, 6, 7, 8)])]),
    # rows without a value to group on are left out
    ("fund_navs", "adjusted_net_value", ["date"], {"order_book_id": "009003"},
     [(1.0, [(D("2024-01-04"),)]), (1.01, [(D("2024-01-05"),)])]),
    ("fund_navs", "adjusted_net_value", ["date"], {"order_book_id": "009003", "adjusted_net_value": (None, None)},
     [(1.0, [(D("2024-01-04"),)]), (1.01, [(D("2024-01-05"),)])]),
    ("fund_navs", "date", ["daily_profit"], {"order_book_id": "NOPE"}, []),
])
def test_groups_of_rows_in_table_order(store, table, by, columns, where, expected):
    got = store.groups(table, by, columns, where=where)
    assert repr(got) == repr(expected)          # NaN, and the values' types, count


def test_a_memory_store_refuses_a_calendar_it_was_never_given():
    with lumeport.using(lumeport.MemoryStore()):
        with pytest.raises(lumeport.StoreError, match="'interbank'"):
            lumeport.bond.get_trading_dates("2024-01-01", "2024-01-31")
    store = lumeport.MemoryStore().set_calendar("interbank", [])
    with lumeport.using(store):
        assert lumeport.bond.get_trading_dates("2024-01-01", "2024-01-31") == []


# --- instruments ---

@pytest.mark.parametrize("lookup, oid, expected", [
    (lumeport.instruments, "000001.XSHE",
     {"type": "CS", "listed_date": "1991-04-03", "de_listed_date": "0000-00-00", "industry_name": "货币金融服务"}),
    (lumeport.instruments, "IF2403", {"type": "Future", "product": "Index", "underlying_order_book_id": "000901.XSHG"}),
    (lumeport.instruments, "XO2403-C-100", {"type": "Option", "underlying_order_book_id": ""}),
    (lumeport.convertible.instruments, "113001.XSHG",
     {"stock_code": "600000.XSHG", "par_value": 100.0, "listed_date": D("2024-01-05")}),
    (lumeport.fund.instruments, "009004", {"type": "Money", "accrued_daily": True}),
])
def test_a_record_carries_its_fields(market, lookup, oid, expected):
    record = lookup(oid)
    assert record.order_book_id == oid
    assert {k: getattr(record, k) for k in expected} == expected


def test_a_record_lacks_the_fields_its_market_lacks(market):
    stock = lumeport.instruments("000001.XSHE")
    assert not hasattr(stock, "underlying_order_book_id") and not hasattr(stock, "product")
    assert set(vars(stock)) == {"order_book_id", "type", "listed_date", "de_listed_date", "industry_name"}


@pytest.mark.parametrize("lookup, oid", [
    (lumeport.instruments, "NOPE.XSHE"),
    (lumeport.instruments, None),
    (lumeport.convertible.instruments, "000001.XSHE"),     # known, but no convertible
    (lumeport.fund.instruments, "000001.XSHE"),
    (lumeport.fund.instruments, "nope"),
])
def test_an_unknown_id_has_no_record(market, lookup, oid):
    assert lookup(oid) is None


def test_lists_of_ids_give_the_known_records_in_request_order(market):
    got = lumeport.instruments(["IF2403", "NOPE", "000001.XSHE", "IF2403"])
    assert [r.order_book_id for r in got] == ["IF2403", "000001.XSHE"]
    assert lumeport.convertible.instruments(["nope"]) == []
    bonds = pd.DataFrame([vars(r) for r in lumeport.convertible.instruments(["113001.XSHG", "000001.XSHE"])])
    bonds = bonds.set_index("order_book_id")
    assert bonds.loc["113001.XSHG", "stock_code"] == "600000.XSHG"
    assert bonds.loc["113001.XSHG", "listed_date"] == D("2024-01-05")


def test_records_and_lists_are_fresh(market):
    lumeport.instruments("000001.XSHE").type = "changed"
    lumeport.all_instruments().loc[0, "type"] = "changed"
    lumeport.fund.all_instruments().drop(columns="type", inplace=True)
    assert lumeport.instruments("000001.XSHE").type == "CS"
    assert "changed" not in set(lumeport.all_instruments()["type"])
    assert "type" in lumeport.fund.all_instruments()


def test_all_instruments_lists_every_kind_and_filters_by_listing(market):
    frame = lumeport.all_instruments()
    assert {"order_book_id", "type"} <= set(frame.columns)
    assert list(frame["order_book_id"])[:3] == ["000001.XSHE", "600000.XSHG", "000901.XSHG"]
    assert set(lumeport.all_instruments(type=["CS", "INDX"])["type"]) == {"CS", "INDX"}
    alive = set(lumeport.all_instruments(type="CS", date="2024-02-21")["order_book_id"])
    assert alive == {"000001.XSHE"}


def test_fund_list_tells_daily_profit_funds_by_truth_value(market):
    funds = lumeport.fund.all_instruments()
    assert list(funds["order_book_id"]) == ["009004", "009003", "009012", "009003"]   # listed twice stays twice
    assert [bool(v) for v in funds["accrued_daily"]] == [True, False, True, False]   # unknown (NaN) counts true
    assert math.isnan(funds["accrued_daily"].iloc[2])


def test_fund_namespace_is_there_after_importing_lumeport_fund():
    import lumeport_fund  # noqa: F401
    assert lumeport.fund.get_nav is not None and lumeport.client.get_client is not None


# --- index weights and the internal services ---

@pytest.mark.parametrize("args, expected", [
    (("000901.XSHG",), {"000001.XSHE": 1.0}),
    (("000901.XSHG", "2024-01-09"), {"000001.XSHE": 0.6, "600000.XSHG": 0.4}),
    (("000901.XSHG", D("2024-01-10")), {"000001.XSHE": 1.0}),
    (("000901.XSHG", "2024-01-01"), None),       # before the first composition
    (("000902.XSHG",), None),                    # an index without weights
])
def test_index_weights_as_of_a_date(market, args, expected):
    got = lumeport.index_weights(*args)
    if expected is None:
        assert got is None
    else:
        assert isinstance(got, pd.Series) and got.to_dict() == expected


@pytest.mark.parametrize("oid", ["000001.XSHE", "NOPE.XSHG", None])
def test_index_weights_refuse_what_is_no_index(market, oid):
    with pytest.raises(ValueError):
        lumeport.index_weights(oid)


def test_index_weight_service_documents(market):
    execute = lumeport.client.get_client().execute
    docs = execute("__internal__index_weights", "000901.XSHG", 20240102, 20240131)
    assert [d["date"] for d in docs] == [D("2024-01-02"), D("2024-01-10")]
    assert docs[0]["data"] == [{"order_book_id": "000001.XSHE", "weight": 0.6},
                               {"order_book_id": "600000.XSHG", "weight": 0.4}]
    docs[0]["data"][0]["date"] = docs[0]["date"]          # callers write into the records
    again = execute("__internal__index_weights", "000901.XSHG", 20240102, 20240131)
    assert "date" not in again[0]["data"][0]
    assert not execute("__internal__index_weights", "000901.XSHG", 20240103, 20240109)
    assert not execute("__internal__index_weights", "NOPE", 20240101, 20241231)
    with pytest.raises(ValueError):
        execute("__internal__no_such_service")


@pytest.mark.parametrize("windows, expected", [
    # before, after, then around what was read
    ([(20240105, 20240109), (20240101, 20240104), (20240101, 20240131), (20240102, 20240110)],
     [[], ["2024-01-02"], ["2024-01-02", "2024-01-10"], ["2024-01-02", "2024-01-10"]]),
    # a window apart from the first, then the gap between them
    ([(20240110, 20240110), (20231201, 20231231), (20231201, 20240131)],
     [["2024-01-10"], [], ["2024-01-02", "2024-01-10"]]),
    ([(20240103, 20240105), (20240101, 20240131), (20231231, 20240101)], [[], ["2024-01-02", "2024-01-10"], []]),
])
def test_index_weight_service_reads_past_the_windows_it_read_before(fresh_market, windows, expected):
    execute = lumeport.client.get_client().execute
    got = [[d["date"] for d in execute("__internal__index_weights", "000901.XSHG", *w)] for w in windows]
    assert got == [[D(d) for d in days] for days in expected]


@pytest.mark.parametrize("method, keys", [
    ("__internal__shenwan_industry", {"order_book_id", "version", "index_code", "index_name", "start_date"}),
    ("__internal__zx2019_industry", {"order_book_id", "start_date", "first_industry_code", "first_industry_name"}),
])
def test_industry_services_deliver_fresh_mutable_records(market, method, keys):
    records = lumeport.client.get_client().execute(method)
    assert all(set(r) == keys for r in records)
    assert records[0]["start_date"].date().isoformat() in ("2014-01-01", "2021-07-30")
    if "version" in keys:
        assert [r["version"] for r in records] == [2, 3]
    records[0]["order_book_id"] = "changed"
    assert lumeport.client.get_client().execute(method)[0]["order_book_id"] == "000001.XSHE"


# --- prices, splits, dividends ---

def test_long_prices_on_id_then_date(market):
    got = lumeport.get_price(pd.Index(["600000.XSHG", "NOPE", "000001.XSHE"]), D("2024-01-02"), "2024-01-05",
                             fields="close", expect_df=True, adjust_type="none")
    assert got.index.names == ["order_book_id", "date"] and list(got.columns) == ["close"]
    assert list(got.index) == [("000001.XSHE", D("2024-01-02")), ("000001.XSHE", D("2024-01-03")),
                               ("000001.XSHE", D("2024-01-05")), ("600000.XSHG", D("2024-01-03")),
                               ("600000.XSHG", D("2024-01-05"))]
    wide = got["close"].unstack(0)
    assert list(wide.columns) == ["000001.XSHE", "600000.XSHG"] and wide.index.is_monotonic_increasing
    assert got["close"].dtype == np.float64


def test_wide_prices_by_default(market):
    stocks = pd.Series(["600000.XSHG", "000001.XSHE"], index=["113001.XSHG", "113002.XSHG"])
    got = lumeport.get_price(stocks, D("2024-01-03"), D("2024-01-05"), adjust_type="none", fields="close")
    assert list(got.columns) == ["600000.XSHG", "000001.XSHE"]
    assert list(got.index) == [D("2024-01-03"), D("2024-01-05")]       # no id priced on the 4th
    assert got.loc[D("2024-01-05"), "000001.XSHE"] == 10.2
    one = lumeport.get_price(["IF2403"], "2024-01-02", "2024-01-05", fields="close", expect_df=False)
    assert isinstance(one, pd.DataFrame) and list(one.columns) == ["IF2403"]


@pytest.mark.parametrize("kwargs, expected", [
    ({"fields": "settlement"}, [3500.0]),
    ({"fields": "close", "adjust_type": "post"}, [10.0, 10.5, 20.4, 3501.2]),      # no ex-dates, no change
    ({"fields": "close", "adjust_type": "pre"}, [5.0, 5.25, 10.2, 3501.2]),
])
def test_price_fields_and_adjustment(market, kwargs, expected):
    got = lumeport.get_price(["000001.XSHE", "IF2403"], "2024-01-01", "2024-01-31", expect_df=True, **kwargs)
    assert list(got.iloc[:, 0]) == pytest.approx(expected)


@pytest.mark.parametrize("args, kwargs", [
    ((["NOPE"], "2024-01-02", "2024-01-31"), {}),
    ((["000001.XSHE"], "2024-02-09", "2024-02-16"), {}),
    ((["000001.XSHE"], "2024-01-05", "2024-01-02"), {}),
    ((["000001.XSHE"], "2024-01-02", "2024-01-31"), {"fields": "settlement"}),
])
@pytest.mark.parametrize("expect_df", [True, False])
def test_no_price_is_none(market, args, kwargs, expect_df):
    assert lumeport.get_price(*args, expect_df=expect_df, **kwargs) is None


@pytest.mark.parametrize("kwargs", [{"fields": "volume"}, {"adjust_type": "forward"}, {"frequency": "1m"}])
def test_price_requests_it_cannot_serve_are_refused(market, kwargs):
    with pytest.raises(ValueError):
        lumeport.get_price(["000001.XSHE"], "2024-01-02", "2024-01-31", **kwargs)


def test_splits_and_dividends_in_the_ex_date_window(market):
    ids = pd.Index(["000001.XSHE", "600000.XSHG"], name="order_book_id")
    splits = lumeport.get_split(ids, D("2024-01-03"), D("2024-01-05"))
    assert splits.reset_index().to_dict("records") == [{
        "order_book_id": "000001.XSHE", "ex_dividend_date": D("2024-01-05"),
        "split_coefficient_from": 10.0, "split_coefficient_to": 20.0}]
    dividends = lumeport.get_dividend(ids, D("2024-01-03"), D("2024-01-05")).reset_index()
    assert len(set(dividends.columns)) == len(dividends.columns)
    assert list(dividends["dividend_cash_before_tax"] / dividends["round_lot"]) == [0.2, 0.05]
    assert set(dividends["ex_dividend_date"]) == {D("2024-01-05")}
    assert lumeport.get_split(ids, "2024-01-06", "2024-02-29") is None
    assert lumeport.get_dividend(["NOPE"], "2024-01-01", "2024-12-31") is None


# --- funds and convertibles ---

def test_daily_profits_come_on_every_published_day(market):
    got = lumeport.fund.get_nav(pd.Index(["009004"]), D("2024-01-05"), D("2024-01-08"), "daily_profit",
                                expect_df=True)
    assert got.index.names == ["order_book_id", "date"] and list(got.columns) == ["daily_profit"]
    assert list(got["daily_profit"]) == [1.2, 1.1, 1.1, 1.3]            # the weekend included
    nav = lumeport.fund.get_nav(["009003"], "2024-01-04", "2024-01-08", "adjusted_net_value", expect_df=True)
    assert nav["adjusted_net_value"].isna().tolist() == [False, False, True]


@pytest.mark.parametrize("ids, start, end", [(["NOPE"], "2024-01-01", "2024-01-31"),
                                             (["009004"], "2024-02-01", "2024-02-29")])
def test_no_fund_value_is_none(market, ids, start, end):
    assert lumeport.fund.get_nav(ids, start, end, "daily_profit", expect_df=True) is None


def test_conversion_prices_in_the_order_they_take_effect(market):
    got = lumeport.convertible.get_conversion_price(["113001.XSHG", "NOPE"])
    assert got.index.names == ["order_book_id", "info_date"]
    assert list(got.columns) == ["effective_date", "conversion_price"]
    assert list(got["effective_date"]) == [D("2023-12-05"), D("2024-02-19")]
    in_force = got[got["effective_date"] <= D("2024-02-19")].groupby(level=0).tail(1).droplevel(1)
    assert in_force["conversion_price"].to_dict() == {"113001.XSHG": 8.0}
    assert lumeport.convertible.get_conversion_price(["NOPE"]) is None


# --- factor models ---

def test_loadings_and_factor_returns_share_their_labels(market):
    loadings = lumeport.get_loadings(pd.Index(["000001.XSHE", "600000.XSHG"]), D("2024-01-02"), D("2024-01-03"),
                                     model="v1")
    assert loadings.index.names == ["order_book_id", "date"]
    assert list(loadings.columns) == ["beta", "size", "银行", "电子", "comovement"]
    assert loadings.loc[("000001.XSHE", D("2024-01-02"))].tolist() == [1.4, 2.1, 1.0, 0.0, 1.0]
    assert loadings.loc[("600000.XSHG", D("2024-01-02"))].tolist() == [0.5, -1.0, 0.0, 1.0, 1.0]
    returns = lumeport.get_factor_return(D("2024-01-02"), D("2024-01-31"), model="v1")
    assert list(returns.columns) == list(loadings.columns)
    assert list(returns.index) == [D("2024-01-03"), D("2024-01-04")]
    assert returns.loc[D("2024-01-03"), "电子"] == -0.002
    explicit = lumeport.get_factor_return(D("2024-01-02"), D("2024-01-31"), method="explicit", model="v1")
    pd.testing.assert_frame_equal(explicit, returns)
    assert list(returns.loc[D("2024-01-03"):D("2024-01-06")].index) == [D("2024-01-03"), D("2024-01-04")]


def test_factor_frames_are_fresh(market):
    lumeport.get_factor_return("2024-01-01", "2024-01-31")["benchmark"] = 0.0
    lumeport.get_loadings(["000001.XSHE"], "2024-01-01", "2024-01-31").index.set_names(["a", "b"], inplace=True)
    assert "benchmark" not in lumeport.get_factor_return("2024-01-01", "2024-01-31")
    assert lumeport.get_loadings(["000001.XSHE"], "2024-01-01", "2024-01-31").index.names == ["order_book_id", "date"]


@pytest.mark.parametrize("call", [
    lambda: lumeport.get_loadings(["NOPE"], "2024-01-01", "2024-01-31", model="v1"),
    lambda: lumeport.get_loadings(["000001.XSHE"], "2024-02-01", "2024-02-29", model="v1"),
    lambda: lumeport.get_factor_return("2024-02-01", "2024-02-29", model="v1"),
])
def test_no_factor_data_is_none(market, call):
    assert call() is None


@pytest.mark.parametrize("call", [
    lambda: lumeport.get_loadings(["000001.XSHE"], "2024-01-01", "2024-01-31", model="v9"),
    lambda: lumeport.get_factor_return("2024-01-01", "2024-01-31", model="v2"),      # not in this market
    lambda: lumeport.get_factor_return("2024-01-01", "2024-01-31", method="magic"),
])
def test_unknown_models_and_methods_are_refused(market, call):
    with pytest.raises(ValueError):
        call()


# --- rates ---

def test_yield_curve_by_tenor_label(market):
    curve = lumeport.get_yield_curve(D("2024-01-02"), D("2024-01-05"), tenor="1Y")
    assert list(curve.columns) == ["1Y"] and list(curve.index) == [D("2024-01-02"), D("2024-01-03")]
    assert list(lumeport.get_yield_curve("2024-01-02", "2024-01-02").columns) == ["1Y", "10Y"]
    with pytest.raises(KeyError):
        lumeport.get_yield_curve("2024-01-02", "2024-01-05", tenor="7Y")["7Y"]
    assert lumeport.get_yield_curve("2024-02-01", "2024-02-29") is None


def test_offered_rates_are_a_series(market):
    rates = lumeport.bond.get_interbank_offered_rate("SHIBOR3M", D("2024-01-02"), D("2024-01-31"))
    assert isinstance(rates, pd.Series) and rates.name == "SHIBOR3M"
    assert list(rates.index) == [D("2024-01-02"), D("2024-01-03")] and rates.iloc[0] == 0.0235
    assert lumeport.bond.get_interbank_offered_rate("SHIBOR9Y", "2024-01-02", "2024-01-31") is None
    assert lumeport.bond.get_interbank_offered_rate("SHIBOR3M", "2024-02-01", "2024-02-29") is None
