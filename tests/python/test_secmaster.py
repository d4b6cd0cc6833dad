import subprocess
import sys

import numpy as np
import pytest

import lumeport
from norvane.const import AssetType
from norvane.marketdata import secmaster

MEMOS = {"maybe_bond_index": 10240, "maybe_bond": 10240, "is_stock_index_and_have_weight": 1024, "is_stock": 1024}

INSTRUMENTS = [
    {"order_book_id": "000001.XSHE", "type": "CS", "listed_date": "1991-04-03", "de_listed_date": "0000-00-00"},
    {"order_book_id": "510901.XSHG", "type": "ETF"},        # also in the public-fund list
    {"order_book_id": "160901.XSHE", "type": "LOF"},
    {"order_book_id": "IF2403", "type": "Future"},
    {"order_book_id": "000901.XSHG", "type": "INDX"},
    {"order_book_id": "10006000", "type": "Option"},
    {"order_book_id": "113001.XSHG", "type": "Convertible", "stock_code": "000001.XSHE"},   # no mapped code
    {"order_book_id": "000001.XSHE", "type": "INDX"},       # listed twice: the first type stays
]
FUNDS = [{"order_book_id": "510901.XSHG", "type": "StockIndex"}, {"order_book_id": "009004", "type": "Money"}]


@pytest.fixture(autouse=True)
def fresh(monkeypatch):
    """A new, expired registry and empty memos for every test."""
    monkeypatch.setattr(secmaster, "_type_cache", secmaster.AssetTypeCache())
    for name in MEMOS:
        getattr(secmaster, name).cache_clear()
    yield
    for name in MEMOS:
        getattr(secmaster, name).cache_clear()


@pytest.fixture
def log(monkeypatch):
    """Messages of the module's logger (a real one would read the patched clock)."""
    messages = []

    class Logger:
        def info(self, message, *args):
            messages.append(message % args if args else message)
    monkeypatch.setattr(secmaster, "logger", Logger())
    return messages


@pytest.fixture
def listed(market):
    market.insert("instruments", INSTRUMENTS)
    market.insert("funds", FUNDS)
    return market


@pytest.fixture
def loads(monkeypatch):
    """Counts the two list loads of a refresh."""
    calls = []
    for target, name in ((lumeport, "all_instruments"), (lumeport.fund, "all_instruments")):
        real = getattr(target, name)

        def load(real=real, label=f"{target.__name__}.{name}"):
            calls.append(label)
            return real()
        monkeypatch.setattr(target, name, load)
    return calls


def refuse_client(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("the client was asked")
    for target, name in ((lumeport, "all_instruments"), (lumeport.fund, "all_instruments"),
                         (lumeport, "instruments"), (lumeport, "index_weights")):
        monkeypatch.setattr(target, name, refuse)


# --- the registry class ---

def test_registry_is_a_plain_class_with_its_four_fields(clock):
    cache = secmaster.AssetTypeCache()
    assert secmaster.AssetTypeCache.__bases__ == (object,)
    assert set(vars(cache)) == {"_typedict", "_otypedict", "_oset", "_expire"}
    assert cache._expire == 0 and cache.is_expired()
    cache.set_expire(1000.0)
    assert not cache.is_expired()          # at the instant itself it still serves
    clock[:] = [1000.001]
    assert cache.is_expired()


def test_the_first_registration_of_an_id_stays():
    cache = secmaster.AssetTypeCache()
    cache.put_one("A", AssetType.STOCK)
    cache.put_one("A", AssetType.FUND)
    cache.put_many(["B", "C", "B"], AssetType.FUND)
    cache.put_many(("A", "D"), AssetType.INDEX)
    assert cache.get_one("A") == AssetType.STOCK and "A" not in cache.get_asset_type(AssetType.FUND)
    assert sorted(cache.get_asset_type(AssetType.FUND)) == ["B", "C"]
    assert cache.get_asset_type(AssetType.INDEX) == ["D"]
    assert cache._oset == {"A", "B", "C", "D"} and cache._otypedict == {"A": AssetType.STOCK, "B": AssetType.FUND,
                                                                       "C": AssetType.FUND, "D": AssetType.INDEX}
    assert "A" in cache and "X" not in cache
    # Lookups in first-appearance order; an unknown id is left out.
    assert list(cache.get_many(["D", "X", "A", "D"]).items()) == [("D", AssetType.INDEX), ("A", AssetType.STOCK)]
    assert cache.get_one("X") is None


def test_reading_a_type_without_ids_gives_a_new_empty_list():
    cache = secmaster.AssetTypeCache()
    got = cache.get_asset_type(AssetType.BOND)
    assert got == [] and AssetType.BOND in cache._typedict
    got.append("X")
    assert cache.get_asset_type(AssetType.BOND) == []


# --- refresh ---

def test_first_lookup_fills_the_registry_and_the_next_six_hours_do_not(listed, loads, clock, log):
    # Readings: expiry test, start, after the loads, end.
    clock[:] = [1000.0, 1000.0, 2234.5, 2234.5]
    assert secmaster.get_asset_type("000001.XSHE") == AssetType.STOCK
    assert loads == ["lumeport.all_instruments", "lumeport.fund.all_instruments"]
    assert log == ["start update instrument asset type cache",
                   "finish update instrument asset type cache, spend 1,234.5 s"]
    assert secmaster._type_cache._expire == 2234.5 + 21600      # counted from the end of the loads

    listed.insert("instruments", [{"order_book_id": "000002.XSHE", "type": "CS"}])
    clock[:] = [2234.5 + 21600]
    assert secmaster.get_asset_type("000002.XSHE") is None       # not expired yet: no refresh
    assert len(loads) == 2
    clock[:] = [2234.5 + 21600.5]
    assert secmaster.get_asset_type("000002.XSHE") == AssetType.STOCK
    assert len(loads) == 4 and len(log) == 4


def test_refresh_maps_type_codes_and_public_funds(listed):
    got = secmaster.get_asset_types([row["order_book_id"] for row in INSTRUMENTS + FUNDS] + ["cash"])
    assert got == {
        "000001.XSHE": AssetType.STOCK, "510901.XSHG": AssetType.FUND, "160901.XSHE": AssetType.FUND,
        "IF2403": AssetType.FUTURES, "000901.XSHG": AssetType.INDEX, "10006000": AssetType.OPTION,
        "009004": AssetType.PUBLIC_FUND,
    }
    assert secmaster.get_asset_type("113001.XSHG") is None
    # Unregistered, yet its record is found by the probes.
    assert secmaster.get_instrument("113001.XSHG").stock_code == "000001.XSHE"


def test_refresh_only_adds(listed, clock):
    secmaster.get_asset_type("000001.XSHE")
    relisted = lumeport.MemoryStore().insert("instruments", [{"order_book_id": "000001.XSHE", "type": "Future"}])
    clock[:] = [1000.0 + 21601]
    with lumeport.using(relisted):
        assert secmaster.get_asset_type("000901.XSHG") == AssetType.INDEX     # no longer listed, still known
        assert secmaster.get_asset_type("000001.XSHE") == AssetType.STOCK
    assert secmaster._type_cache._expire > 1000.0 + 21601                  # the refresh did run


def test_a_failed_refresh_keeps_what_it_registered_and_stays_expired(listed, monkeypatch, log):
    real = lumeport.fund.all_instruments
    outcomes = [RuntimeError("fund list down"), None]

    def funds():
        outcome = outcomes.pop(0)
        if outcome:
            raise outcome
        return real()
    monkeypatch.setattr(lumeport.fund, "all_instruments", funds)
    with pytest.raises(RuntimeError, match="fund list down"):
        secmaster.get_asset_type("009004")
    assert "000001.XSHE" in secmaster._type_cache and "009004" not in secmaster._type_cache
    assert secmaster._type_cache._expire == 0 and secmaster._type_cache.is_expired()
    assert log == ["start update instrument asset type cache"]

    assert secmaster.get_asset_type("009004") == AssetType.PUBLIC_FUND
    assert not outcomes and not secmaster._type_cache.is_expired()


@pytest.mark.parametrize("order_book_id", ["cash", "CASH", "Cny", "cNY"])
def test_cash_needs_neither_registry_nor_client(monkeypatch, order_book_id):
    refuse_client(monkeypatch)
    assert secmaster.get_asset_type(order_book_id) == AssetType.CASH
    assert secmaster._type_cache.is_expired()


def test_asset_types_are_the_modules_own_as_it_stands(monkeypatch):
    class Renamed(AssetType):
        CASH = "renamed cash"
    monkeypatch.setattr(secmaster, "AssetType", Renamed)
    assert secmaster.get_asset_type("cash") == "renamed cash"


def test_cash_rule_is_exact_and_only_for_single_lookups(listed):
    assert secmaster.get_asset_type(" cash") is None
    assert secmaster.get_asset_types(["cash", "cny", "000901.XSHG"]) == {"000901.XSHG": AssetType.INDEX}


# --- instrument records ---

@pytest.fixture
def recorded(monkeypatch):
    """Every client instrument lookup records its namespace; the probes too."""
    calls = []
    store = {"convertible": {"CB": "cb-record"}, "fund": {"F": "fund-record", "P": "fund-view-of-P"},
             "bond": {}, "": {"S": "stock-record", "P": "top-level-P", "F": "top-level-F"}}

    def lookup(space):
        def op(order_book_id):
            calls.append(space)
            return store[space].get(order_book_id)
        return op
    for space in ("bond", "convertible", "fund"):
        monkeypatch.setattr(getattr(lumeport, space), "instruments", lookup(space))
    monkeypatch.setattr(lumeport, "instruments", lookup(""))
    monkeypatch.setattr(secmaster, "instrument_getters", [lookup("convertible"), lookup("fund"), lookup("")])
    secmaster._type_cache.set_expire(float("inf"))
    return calls


@pytest.mark.parametrize("registered, order_book_id, record, calls", [
    (AssetType.BOND, "B", None, ["bond"]),                    # no probe after a miss
    (AssetType.CONVERTIBLE, "CB", "cb-record", ["convertible"]),
    (AssetType.FUND, "F", "fund-record", ["fund"]),
    (AssetType.PUBLIC_FUND, "P", "top-level-P", [""]),         # the top level, not the fund namespace
    (AssetType.STOCK, "S", "stock-record", [""]),
    (None, "F", "fund-record", ["convertible", "fund"]),
    (None, "nope", None, ["convertible", "fund", ""]),
])
def test_registered_type_chooses_the_lookup_and_unknown_ids_are_probed(recorded, registered, order_book_id,
                                                                       record, calls):
    if registered:
        secmaster._type_cache.put_one(order_book_id, registered)
    assert secmaster.get_instrument(order_book_id) == record
    assert recorded == calls
    assert secmaster.get_instrument(order_book_id) == record      # a miss is not remembered
    assert recorded == calls * 2
    assert (order_book_id in secmaster._type_cache) == (registered is not None)


def test_probes_are_the_client_functions_of_load_time(listed, monkeypatch):
    assert secmaster.instrument_getters == [lumeport.convertible.instruments, lumeport.fund.instruments,
                                            lumeport.instruments]
    for space in (lumeport.convertible, lumeport.fund, lumeport):
        monkeypatch.setattr(space, "instruments", lambda order_book_id: pytest.fail("looked up at call time"))
    secmaster._type_cache.set_expire(float("inf"))
    assert secmaster.get_instrument("113001.XSHG").stock_code == "000001.XSHE"


def test_many_records_are_keyed_by_their_own_ids(monkeypatch):
    class Record:
        def __init__(self, own, truth=True):
            self.order_book_id, self.truth = own, truth

        def __bool__(self):
            return self.truth
    records = {"A": Record("A.XSHE"), "B": None, "C": Record("C", truth=False), "D": Record("A.XSHE")}
    monkeypatch.setattr(secmaster, "instrument_getters", [records.get])
    secmaster._type_cache.set_expire(float("inf"))
    assert secmaster.get_instruments(["A", "B", "C", "D"]) == {"A.XSHE": records["D"]}
    monkeypatch.setattr(secmaster, "instrument_getters", [lambda order_book_id: object()])
    with pytest.raises(AttributeError):
        secmaster.get_instruments(["E"])


# --- memoised tests ---

def test_memos_are_the_hosts_lru_caches_with_their_sizes():
    for name, size in MEMOS.items():
        memo = getattr(secmaster, name)
        assert memo.cache_info().maxsize == size and memo.__name__ == name


@pytest.mark.parametrize("order_book_id, expected", [
    ("ZVB0001.INDX", True), ("ZVB.INDX", True), ("ZVB中债.INDX", True),
    ("zvb0001.INDX", False), ("ZVB0001.indx", False), ("ZVB0001", False), ("0001.INDX", False),
    ("XZVB0001.INDX", False), ("ZVB0001.INDX ", False),
])
def test_bond_index_is_told_by_its_text_alone(monkeypatch, order_book_id, expected):
    refuse_client(monkeypatch)
    assert secmaster.maybe_bond_index(order_book_id) is expected
    assert secmaster._type_cache.is_expired()


def test_a_bond_test_keeps_its_first_answer(listed):
    assert secmaster.maybe_bond("BOND1") is False
    secmaster._type_cache.put_many(["BOND1", "BOND2"], AssetType.BOND)
    assert secmaster.maybe_bond("BOND1") is False
    assert secmaster.maybe_bond("BOND2") is True
    assert secmaster.maybe_bond("000001.XSHE") is False


def test_weights_test_reads_a_refusal_as_no_weights_and_asks_once(monkeypatch):
    calls = []
    answers = {"IDX": lambda: "weights", "EMPTY": lambda: None, "STOCK": ValueError("not an index"),
               "DOWN": RuntimeError("service down")}

    def index_weights(order_book_id):
        calls.append(order_book_id)
        answer = answers[order_book_id]
        if isinstance(answer, Exception):
            raise answer
        return answer()
    monkeypatch.setattr(lumeport, "index_weights", index_weights)
    for order_book_id, expected in (("IDX", True), ("EMPTY", False), ("STOCK", False)):
        assert secmaster.is_stock_index_and_have_weight(order_book_id) is expected
        assert secmaster.is_stock_index_and_have_weight(order_book_id) is expected
    for _ in range(2):
        with pytest.raises(RuntimeError):
            secmaster.is_stock_index_and_have_weight("DOWN")
    assert calls == ["IDX", "EMPTY", "STOCK", "DOWN", "DOWN"]       # failures are not remembered


def test_weights_test_against_the_client(listed):
    listed.insert("stock_index_weights", [{"index_id": "000901.XSHG", "date": "2024-01-02",
                                           "order_book_id": "000001.XSHE", "weight": 1.0}])
    assert secmaster.is_stock_index_and_have_weight("000901.XSHG") is True
    assert secmaster.is_stock_index_and_have_weight("000001.XSHE") is False      # refused by the client
    assert secmaster.is_stock_index_and_have_weight(None) is False


def test_stock_test_reads_the_records_type(monkeypatch):
    class Record:
        pass
    cs, indx, bare = Record(), Record(), Record()
    cs.type, indx.type = "CS", "INDX"
    records = {"S": cs, "I": indx, "R": bare}
    asked = []
    monkeypatch.setattr(lumeport, "instruments", lambda order_book_id: asked.append(order_book_id)
                        or records.get(order_book_id))
    assert [secmaster.is_stock(i) for i in ("S", "I", "R", "nope", None, "S")] == [True, False, False, False, False,
                                                                                   True]
    assert asked == ["S", "I", "R", "nope", None]
    assert secmaster._type_cache.is_expired()         # the registry is not consulted


# --- argument checks ---

TEXT_PARAMETERS = [
    (lambda v: secmaster.get_instrument(v), "order_book_id"),
    (lambda v: secmaster.get_asset_type(v), "order_book_id"),
    (lambda v: secmaster.maybe_bond_index(v), "order_book_id"),
    (lambda v: secmaster.maybe_bond(v), "order_book_id"),
    (lambda v: secmaster.is_stock_index_and_have_weight(v), "order_book_id"),
    (lambda v: secmaster.is_stock(v), "order_book_id"),
    (lambda v: secmaster.AssetTypeCache().get_one(v), "order_book_id"),
    (lambda v: secmaster.AssetTypeCache().put_one("A", v), "asset_type"),
    (lambda v: secmaster.AssetTypeCache().put_many(["A"], v), "asset_type"),
    (lambda v: secmaster.AssetTypeCache().get_asset_type(v), "asset_type"),
]


@pytest.mark.parametrize("call, name", TEXT_PARAMETERS)
@pytest.mark.parametrize("value, given", [(np.str_("ZVB1.INDX"), "numpy.str_"), (7, "int"), (b"cash", "bytes")])
def test_text_parameters_refuse_anything_but_exact_text(monkeypatch, call, name, value, given):
    refuse_client(monkeypatch)
    secmaster.maybe_bond_index("ZVB1.INDX")          # an equal text in the memo does not let a subclass in
    with pytest.raises(TypeError, match=rf"'{name}'.*expected str, got {given}"):
        call(value)


@pytest.mark.parametrize("call, error", [
    (lambda: secmaster.AssetTypeCache().get_one(None), AssertionError),
    (lambda: secmaster.get_instrument(None), AssertionError),
    (lambda: secmaster.get_asset_type(None), AttributeError),
    (lambda: secmaster.maybe_bond(None), AttributeError),
    (lambda: secmaster.maybe_bond_index(None), AttributeError),
])
def test_none_passes_the_check_and_fails_further_on(listed, call, error):
    with pytest.raises(error):
        call()


def test_other_parameters_take_any_value(listed):
    cache = secmaster.AssetTypeCache()
    cache.put_one(7, AssetType.STOCK)
    cache.put_many([np.str_("A")], AssetType.FUND)
    assert 7 in cache and cache.get_many([7, "A"]) == {7: AssetType.STOCK, "A": AssetType.FUND}


def test_loading_fetches_nothing(tmp_path):
    """The module loads without a store to read: the registry starts empty and expired."""
    script = ("import sys; from norvane.marketdata import secmaster as s; from norvane.const import AssetType as A; "
              "from norvane.logger import logger; "
              "assert 'lumeport_fund' in sys.modules and s.logger is logger; "
              "assert s._type_cache.is_expired() and not s._type_cache._oset; "
              "assert s.asset_type_map == {'CS': A.STOCK, 'ETF': A.FUND, 'LOF': A.FUND, 'Future': A.FUTURES, "
              "'INDX': A.INDEX, 'Option': A.OPTION}")
    env = {"NORVANE_SAMPLE_MARKET": str(tmp_path / "absent.sqlite3"), "PYTHONPATH": ":".join(sys.path)}
    subprocess.run([sys.executable, "-c", script], check=True, env=env)
