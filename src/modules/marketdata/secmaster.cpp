// Asset types of instrument ids and their instrument records. One process-wide
// registry is filled from the client's instrument and public-fund lists and
// refilled on the first lookup after it has expired; a refill only adds ids.
#include <string>

#include "bridge/bridge.hpp"
#include "secmaster_doc.hpp"

namespace nb = norvane::bridge;
namespace py = pybind11;
namespace doc = secmaster_doc;
using namespace pybind11::literals;

namespace {

// In seconds, 6 x 3600, added to nb::now() once a refill has loaded both lists.
constexpr double kRegistryLife = 21600.0;
// Upper bounds handed to lru_cache; each memoized function has its own store, and a full one drops
// its least recently used id.
constexpr int kBondMemoSize = 10240;
constexpr int kStockMemoSize = 1024;

// The registry, the type map and the probe list live in the module dict, where
// tests reset and patch them.
constexpr const char* kModule = "norvane.marketdata.secmaster";

// ---- AssetTypeCache --------------------------------------------------------

void cache_init(py::object cache) {
    // Three views of the same registrations: type to ids, id to type, and the ids alone. They are
    // written together in register_id, so a change that bypasses it lets them drift apart. The
    // zero expiry lies in the past, which makes the first lookup load the lists.
    cache.attr("_typedict") = py::module_::import("collections").attr("defaultdict")(py::type::of(py::set()));
    cache.attr("_otypedict") = py::dict();
    cache.attr("_oset") = py::set();
    cache.attr("_expire") = py::int_(0);
}

// The type first, claimed in one step, and only then the id as registered:
// another thread never finds an id registered without its type, and of two
// threads registering one id at once the first keeps it.
void register_id(const py::object& cache, py::handle order_book_id, const py::object& type) {
    // setdefault returns the type that ended up stored. If one thread registers an id as STOCK and
    // another as FUND just after, the second gets STOCK back, the comparison fails, and the id is
    // not added to the FUND set as well.
    py::object kept = cache.attr("_otypedict").attr("setdefault")(order_book_id, type);
    if (nb::equals(kept, type)) cache.attr("_typedict")[type].attr("add")(order_book_id);
    cache.attr("_oset").attr("add")(order_book_id);
}

// The type is checked before the membership test, so a bad one is refused even for an id that is
// already registered.
void put_one(py::object cache, py::object order_book_id, py::object asset_type) {
    nb::require_text(asset_type, "asset_type");
    // The first registration of an id stays.
    if (cache.attr("_oset").contains(order_book_id)) return;
    register_id(cache, order_book_id, asset_type);
}

// Registers many ids under one type. The set drops repeats and the difference drops known ids:
// with A registered, the input A, B, B registers B alone. An id that another thread adds after the
// difference is taken still keeps its first type through setdefault.
void put_many(py::object cache, py::object order_book_ids, py::object asset_type) {
    nb::require_text(asset_type, "asset_type");
    py::object fresh = py::set(order_book_ids).attr("difference")(cache.attr("_oset"));
    for (py::handle id : fresh) register_id(cache, id, asset_type);
}

// Gives None for an unregistered id and does not refresh the registry; callers run
// update_if_needed first when they need current lists.
py::object get_one(py::object cache, py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    nb::require(!order_book_id.is_none(), PyExc_AssertionError, "order_book_id is None");
    return cache.attr("_otypedict").attr("get")(order_book_id);
}

// Unregistered ids are left out instead of mapped to None, and repeats collapse: A, X, A with only
// A known gives a dict with the one key A.
py::dict get_many(py::object cache, py::object order_book_ids) {
    py::object types = cache.attr("_otypedict");
    py::dict out;
    for (py::handle id : py::iter(order_book_ids)) {
        if (types.contains(id)) out[id] = types[id];
    }
    return out;
}

// Returns a fresh list, so a caller changing it leaves the registry alone. The order is that of a
// set, hence arbitrary. A type nobody registered gives an empty list, and the defaultdict keeps an
// empty set for it.
py::list cache_get_asset_type(py::object cache, py::object asset_type) {
    nb::require_text(asset_type, "asset_type");
    return py::list(cache.attr("_typedict")[asset_type]);
}

// Reads the set that register_id writes last, so a true answer means the type can already be
// looked up.
bool cache_contains(py::object cache, py::object item) {
    return cache.attr("_oset").contains(item);
}

// The moment must be on the same clock as nb::now(), since is_expired compares the two directly.
void set_expire(py::object cache, py::object at) {
    cache.attr("_expire") = at;
}

// The comparison is strict: with an expiry of 100.0 the registry is still valid at 100.0 and
// expired just after it.
bool is_expired(py::object cache) {
    return py::object(cache.attr("_expire")) < nb::now();
}

// ---- refresh ---------------------------------------------------------------

void _update_type() {
    // Loads both lists and moves the expiry only at the end. If a client call throws, the old
    // expiry stays, so the next lookup tries again, and ids registered up to then remain.
    py::module_ m = nb::module(kModule);
    py::object logger = m.attr("logger");
    logger.attr("info")("start update instrument asset type cache");
    py::object start = nb::now();
    py::object cache = m.attr("_type_cache");
    py::object type_map = m.attr("asset_type_map");

    // Two columns as lists: the rows are walked in order, the first type of an id wins.
    py::list columns;
    columns.append("order_book_id");
    columns.append("type");
    py::object rows = nb::client_fn("all_instruments")()[columns];
    py::list ids = rows[py::str("order_book_id")].attr("tolist")();
    py::list codes = rows[py::str("type")].attr("tolist")();
    py::object put = cache.attr("put_one");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        py::object code = codes[i];
        // An id whose code is not in the map stays unregistered; _get_instrument then finds its
        // record by probing.
        if (type_map.contains(code)) put(ids[i], type_map[code]);
    }
    py::object funds = nb::client_fn("fund.all_instruments")()[py::str("order_book_id")];
    // Runs after the instrument list, so an id present in both keeps the type it got there.
    cache.attr("put_many")(funds, nb::asset_type(kModule, "PUBLIC_FUND"));

    // Six hours from the end of the loads, not from their start.
    cache.attr("set_expire")(nb::now() + py::float_(kRegistryLife));
    py::object elapsed = nb::now() - start;
    // The comma format groups thousands: 1234.5 seconds is logged as 1,234.5.
    py::object spent = py::module_::import("builtins").attr("format")(elapsed, ",");
    logger.attr("info")(py::str("finish update instrument asset type cache, spend ") + py::str(spent) +
                        py::str(" s"));
}

// Goes through the module attributes, so a patched _update_type or a replaced registry takes
// effect. An error from the refill reaches the caller of the lookup, even when older registrations
// could have answered it.
void update_if_needed() {
    py::module_ m = nb::module(kModule);
    if (nb::truthy(m.attr("_type_cache").attr("is_expired")())) m.attr("_update_type")();
}

// Expects the registry to be refreshed already, which lets get_instruments refresh once for a
// whole batch. The registered type picks the client call; without a type the getters are tried in
// turn.
py::object _get_instrument(py::object order_book_id) {
    py::module_ m = nb::module(kModule);
    py::object type = m.attr("_type_cache").attr("get_one")(order_book_id);
    if (type.is_none()) {
        // A probe neither registers the id nor remembers a miss.
        for (py::handle getter : m.attr("instrument_getters")) {
            // The first record that is not None ends the probe, so the order of the list decides;
            // an exception from a getter is passed on and the later ones are not tried.
            py::object record = getter(order_book_id);
            if (!record.is_none()) return record;
        }
        return py::none();
    }
    // The default for types that match no branch below: a CS id is STOCK and stays with
    // instruments, while an ETF is FUND and goes to fund.instruments.
    const char* lookup = "instruments";
    if (nb::equals(type, nb::asset_type(kModule, "BOND")))
        lookup = "bond.instruments";
    else if (nb::equals(type, nb::asset_type(kModule, "CONVERTIBLE")))
        lookup = "convertible.instruments";
    else if (nb::equals(type, nb::asset_type(kModule, "FUND")))
        lookup = "fund.instruments";
    return nb::client_fn(lookup)(order_book_id);
}

// Refreshing comes first because the type found in the registry decides which client call is made.
py::object get_instrument(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    py::module_ m = nb::module(kModule);
    m.attr("update_if_needed")();
    return m.attr("_get_instrument")(order_book_id);
}

// A bare str is refused because iterating it would look up its single characters. Each id costs
// its own lookup, ids without a record are left out, and when two ids lead to records with the
// same own id the later record stays.
py::dict get_instruments(py::object order_book_ids) {
    nb::refuse_text(order_book_ids, "order_book_ids");
    py::module_ m = nb::module(kModule);
    m.attr("update_if_needed")();
    py::object lookup = m.attr("_get_instrument");
    py::dict out;
    for (py::handle id : py::iter(order_book_ids)) {
        py::object record = lookup(id);
        // Keyed by the record's own id, which may differ from the one asked for.
        if (nb::truthy(record)) out[record.attr("order_book_id")] = record;
    }
    return out;
}

// The cash names match in any case, so Cash and CNY both give CASH, and they return before the
// registry is touched or refilled. Lowering serves that comparison only: other ids are looked up
// exactly as written.
py::object get_asset_type(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    py::object lowered = order_book_id.attr("lower")();
    if (nb::equals(lowered, py::str("cash")) || nb::equals(lowered, py::str("cny")))
        return nb::asset_type(kModule, "CASH");
    py::module_ m = nb::module(kModule);
    m.attr("update_if_needed")();
    return m.attr("_type_cache").attr("get_one")(order_book_id);
}

// One refresh serves the whole batch, and ids the registry does not know are missing from the
// dict.
py::object get_asset_types(py::object order_book_ids) {
    nb::refuse_text(order_book_ids, "order_book_ids");
    py::module_ m = nb::module(kModule);
    m.attr("update_if_needed")();
    return m.attr("_type_cache").attr("get_many")(order_book_ids);
}

bool maybe_bond_index(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    return nb::truthy(order_book_id.attr("startswith")("ZVB")) &&
           nb::truthy(order_book_id.attr("endswith")(".INDX"));
}

// Calls get_asset_type through the module, so it can set off a refill; an unregistered id gives
// None there and false here.
bool maybe_bond(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    return nb::equals(nb::module_attr(kModule, "get_asset_type")(order_book_id),
                      nb::asset_type(kModule, "BOND"));
}

// Fetches the weights only to see whether there are any. Since a refusal becomes false, it is
// memoized like any other answer.
bool is_stock_index_and_have_weight(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    try {
        return !nb::client_fn("index_weights")(order_book_id).is_none();
    } catch (py::error_already_set& e) {
        // The client refuses what is no index with ValueError: no weights.
        if (e.matches(PyExc_ValueError)) return false;
        // Other errors must go on to the caller: turned into false, a passing failure would be
        // memoized as an answer.
        throw;
    }
}

// Asks the client directly instead of the registry, so no refill happens. An unknown id is false,
// and so is a record without a type, which reads as empty text.
bool is_stock(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    py::object record = nb::client_fn("instruments")(order_book_id);
    if (record.is_none()) return false;
    return nb::equals(py::getattr(record, "type", py::str("")), py::str("CS"));
}

}  // namespace

// Import builds the class, an empty registry, the type map and the probe list, but loads no
// instrument lists. lumeport_fund has to be imported before the getters are collected, because
// they read lumeport.fund.
PYBIND11_MODULE(secmaster, m) {
    py::options options;
    options.disable_function_signatures();
    nb::load_numpy_api();
    py::module_ lumeport = nb::client();
    m.attr("lumeport") = lumeport;
    // Imported for its effect: the fund operations appear as lumeport.fund.
    py::module_::import("lumeport_fund");
    py::object asset_types = py::module_::import("norvane.const").attr("AssetType");
    m.attr("AssetType") = asset_types;
    m.attr("logger") = py::module_::import("norvane.logger").attr("logger");
    py::object lru_cache = py::module_::import("functools").attr("lru_cache");
    m.attr("lru_cache") = lru_cache;

    // The class is put together as a Python namespace and built by type(), so its instances are
    // ordinary Python objects that accept the attributes cache_init sets. Without __module__ here,
    // type() would have to work out the module from the calling frame.
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__doc__"] = doc::AssetTypeCache;
    // Unnamed: a compiled function named __init__ would be taken for a pybind11 constructor.
    ns["__init__"] = nb::method(nb::function("", &cache_init, doc::init, py::arg("self")));
    ns["put_one"] = nb::method(nb::function("put_one", &put_one, doc::put_one, py::arg("self"),
                                            py::arg("order_book_id"), py::arg("asset_type")));
    ns["put_many"] = nb::method(nb::function("put_many", &put_many, doc::put_many, py::arg("self"),
                                             py::arg("order_book_ids"), py::arg("asset_type")));
    ns["get_one"] = nb::method(
        nb::function("get_one", &get_one, doc::get_one, py::arg("self"), py::arg("order_book_id")));
    ns["get_many"] = nb::method(
        nb::function("get_many", &get_many, doc::get_many, py::arg("self"), py::arg("order_book_ids")));
    ns["get_asset_type"] =
        nb::method(nb::function("get_asset_type", &cache_get_asset_type, doc::cache_get_asset_type,
                                py::arg("self"), py::arg("asset_type")));
    ns["__contains__"] = nb::method(
        nb::function("__contains__", &cache_contains, doc::contains, py::arg("self"), py::arg("item")));
    ns["set_expire"] =
        nb::method(nb::function("set_expire", &set_expire, doc::set_expire, py::arg("self"), py::arg("at")));
    ns["is_expired"] = nb::method(nb::function("is_expired", &is_expired, doc::is_expired, py::arg("self")));
    py::object cache_type = py::module_::import("builtins").attr("type")("AssetTypeCache", py::tuple(), ns);
    m.attr("AssetTypeCache") = cache_type;

    // Keys are the client's codes, matched exactly; ETF and LOF share one type.
    py::dict type_map;
    type_map["CS"] = asset_types.attr("STOCK");
    type_map["ETF"] = asset_types.attr("FUND");
    type_map["LOF"] = asset_types.attr("FUND");
    type_map["Future"] = asset_types.attr("FUTURES");
    type_map["INDX"] = asset_types.attr("INDEX");
    type_map["Option"] = asset_types.attr("OPTION");
    m.attr("asset_type_map") = type_map;
    m.attr("_type_cache") = cache_type();
    // Captured once: the probes keep the functions the client had at load.
    py::list getters;
    // This is the probing order: convertibles, then funds, then the general lookup.
    getters.append(lumeport.attr("convertible").attr("instruments"));
    getters.append(lumeport.attr("fund").attr("instruments"));
    getters.append(lumeport.attr("instruments"));
    m.attr("instrument_getters") = getters;

    // The functions above find one another by these names at run time, so a renamed entry would
    // fail at the call, not at compile time.
    nb::def(m, "_update_type", &_update_type, "");
    nb::def(m, "update_if_needed", &update_if_needed, doc::update_if_needed);
    nb::def(m, "_get_instrument", &_get_instrument, "", py::arg("order_book_id"));
    nb::def(m, "get_instrument", &get_instrument, doc::get_instrument, py::arg("order_book_id"));
    nb::def(m, "get_instruments", &get_instruments, doc::get_instruments, py::arg("order_book_ids"));
    nb::def(m, "get_asset_type", &get_asset_type, doc::get_asset_type, py::arg("order_book_id"));
    nb::def(m, "get_asset_types", &get_asset_types, doc::get_asset_types, py::arg("order_book_ids"));

    // The host's own memos: cache_info(), and nothing stored when a call fails.
    auto memo = [&](auto fn, const char* name, const char* text, int size) {
        // The wrapper from lru_cache takes the function's place in the module, so a repeated id is
        // answered without entering the C++ code until it is evicted or cache_clear() is called.
        m.attr(name) = lru_cache(size)(
            nb::function(name, fn, text, py::scope(m), py::sibling(py::none()), py::arg("order_book_id")));
    };
    memo(&maybe_bond_index, "maybe_bond_index", doc::maybe_bond_index, kBondMemoSize);
    memo(&maybe_bond, "maybe_bond", doc::maybe_bond, kBondMemoSize);
    memo(&is_stock_index_and_have_weight, "is_stock_index_and_have_weight",
         doc::is_stock_index_and_have_weight, kStockMemoSize);
    memo(&is_stock, "is_stock", doc::is_stock, kStockMemoSize);
}
