// Level-1 industries of stocks under the Shenwan ("sws") and CITIC ("citics")
// standards, day by day, as an int8 one-hot frame. Each standard's whole
// history table is loaded from the data service and kept for an hour.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/sectorbook.hpp"
#include "core/time/days.hpp"
#include "sectorbook_doc.hpp"

namespace nb = norvane::bridge;
namespace nc = norvane::core::time;
namespace sb = norvane::core::sectorbook;
namespace py = pybind11;
namespace doc = sectorbook_doc;
using namespace pybind11::literals;

namespace {

// Turns per-stock industry histories into a date-by-stock one-hot frame. A request takes its
// standard's table from `_industry_cache`, `load_stock` converts each distinct stock to
// integer-coded spells with listing bounds, and the core library picks a column for each date and
// stock. Industry names become Python objects again only when the result is built, through the
// same `Labels` that issued the codes. The loaders, caches and listing lookup are fetched from the
// module's attributes at call time, so a replaced attribute or a memoising wrapper takes effect
// inside the C++ code too.
constexpr double kTableLife = 3600.0;
constexpr const char* kSws = "sws";
constexpr const char* kCitics = "citics";

// Tables, caches and the listing memo live in the module dict, where tests reset them.
constexpr const char* kModule = "norvane.marketdata.sectorbook";

// Reads only year, month and day, so a date, a datetime and a Timestamp of the same day give the
// same number and any time of day is dropped.
std::int64_t day_of(py::handle d) {
    return nc::days_from_civil(d.attr("year").cast<int>(), d.attr("month").cast<unsigned>(),
                               d.attr("day").cast<unsigned>());
}

// The inverse of `day_of`, giving a plain `datetime.date`.
py::object plain_date(std::int64_t days) {
    const nc::CivilDate c = nc::civil_from_days(days);
    return py::module_::import("datetime").attr("date")(c.year, c.month, c.day);
}

// ---- the two tables ----------------------------------------------------------

// Histories newest first; a stable sort keeps equal starts in delivery order.
py::dict to_table(const py::dict& groups, const char* name_key) {
    // The sort key is the start date alone. Comparing whole pairs would fall through to the names
    // on equal starts, change the delivery order and fail where a name is None.
    py::object by_start = py::module_::import("operator").attr("itemgetter")(0);
    py::dict table;
    for (auto [order_book_id, records] : groups) {
        py::list pairs;
        for (py::handle r : records)
            pairs.append(py::make_tuple(r[py::str("start_date")].attr("date")(), r[py::str(name_key)]));
        // Starts 2014-01-01 and 2021-07-30 end up as 2021-07-30, 2014-01-01. `load_stock` copies
        // this order into the spells without sorting again.
        pairs.attr("sort")("key"_a = by_start, "reverse"_a = true);
        table[order_book_id] = pairs;
    }
    return table;
}

void group(py::dict& groups, py::handle record) {
    py::object order_book_id = record[py::str("order_book_id")];
    // setdefault returns the list held in the dict whether it was just inserted or already there,
    // so the append below reaches the stored group.
    py::object list = groups.attr("setdefault")(order_book_id, py::list());
    list.attr("append")(record);
}

// Drops records in three steps that must keep their order: other versions first, then invalid
// names, and only then is the name mapped. A stock left with no records never enters the table and
// so has no industry.
py::dict _get_sw_cache() {
    py::object records = nb::client_fn("client.get_client")().attr("execute")("__internal__shenwan_industry");
    py::module_ m = nb::module(kModule);
    py::object invalid = m.attr("_NOT_VALID_INDUSTRY");
    py::object renamed = m.attr("_SW_OLD_TO_NEW_MAPPING");
    const py::int_ current_version(3);
    const py::str name_key("index_name");
    py::dict groups;
    for (py::handle r : records) {
        if (!nb::equals(r[py::str("version")], current_version)) continue;
        py::object name = r[name_key];
        if (invalid.contains(name)) continue;
        // The service's record itself takes the current name.
        r[name_key] = renamed.attr("get")(name, name);
        group(groups, r);
    }
    return to_table(groups, "index_name");
}

// This history needs no version filter or renaming: each record delivered is grouped as it is.
py::dict _get_zx_cache() {
    py::object records = nb::client_fn("client.get_client")().attr("execute")("__internal__zx2019_industry");
    py::dict groups;
    for (py::handle r : records) group(groups, r);
    return to_table(groups, "first_industry_name");
}

// Returns the standard's table, reloading it when stale. Anything that is not "sws" selects the
// CITIC cache, so checking the name is left to the caller, as `get_stock_industry` does.
py::object _industry_cache(py::object standard) {
    py::module_ m = nb::module(kModule);
    const bool sws = nb::equals(standard, py::str(kSws));
    py::object cache = m.attr(sws ? "_sw_cache" : "_zx_cache");
    // Strictly later: a record whose expiry equals the current time is reloaded. A new `Cache`
    // expires at its creation time, so its empty table is replaced on first use.
    if (py::object(cache.attr("expire")) > nb::now()) return cache.attr("data");
    // A failed load raises here and leaves the stale cache as it was.
    py::object data = m.attr(sws ? "_get_sw_cache" : "_get_zx_cache")();
    // The table is swapped, not edited, so a caller still holding the old one keeps it whole.
    cache.attr("data") = data;
    // The clock is read again after the load, so a slow load does not eat into the hour.
    cache.attr("expire") = nb::now() + py::float_(kTableLife);
    return data;
}

// ---- listing dates -----------------------------------------------------------

py::object _cvtdate(py::object ds, py::object deflt) {
    // None must be handled first, since it has no startswith.
    if (ds.is_none()) return deflt;
    // "0000-00-00" and "9999-..." stand for no date, whichever field they are in.
    if (nb::truthy(ds.attr("startswith")(py::make_tuple("0", "9")))) return deflt;
    // Text in another form raises ValueError here. "2015-06-30" becomes date(2015, 6, 30) once the
    // time part is dropped.
    py::object parsed = py::module_::import("datetime").attr("datetime").attr("strptime")(ds, "%Y-%m-%d");
    return parsed.attr("date")();
}

// Packs a date into a decimal integer: 2024-01-03 gives 2024 * 10000 + 1 * 100 + 3 = 20240103.
py::object _to_date_int(py::object dt) {
    py::object year = dt.attr("year"), month = dt.attr("month"), day = dt.attr("day");
    return year * py::int_(10000) + month * py::int_(100) + day;
}

// Each bound falls back on its own, so a stock with a listing date but no delisting date gets its
// real start and END_DATE. Calling this function directly bypasses the memo, which wraps only the
// module attribute.
py::tuple get_listing_date_and_delisting_date(py::object order_book_id) {
    nb::require_text(order_book_id, "order_book_id");
    py::module_ m = nb::module(kModule);
    py::object start = m.attr("START_DATE"), end = m.attr("END_DATE");
    py::object record = nb::client_fn("instruments")(order_book_id);
    if (record.is_none()) return py::make_tuple(start, end);
    // The client leaves a field it does not know off the record: read as no date.
    py::object listed = py::getattr(record, "listed_date", py::none());
    py::object delisted = py::getattr(record, "de_listed_date", py::none());
    return py::make_tuple(_cvtdate(listed, start), _cvtdate(delisted, end));
}

// ---- classification ----------------------------------------------------------

// Industry names of one request are coded in the order met; None is no industry.
std::int32_t industry_code(nb::Labels& names, py::handle name) {
    // A None name takes no code, so the number of labels counts real industry names only.
    return name.is_none() ? sb::kNoIndustry : names.code(name);
}

// The stock's history and, when it has one, its listing bounds (one memoised
// lookup: a stock without history costs none).
sb::Stock load_stock(const py::module_& m, py::handle table, py::handle order_book_id, nb::Labels& names) {
    sb::Stock stock;
    py::object history = table.attr("get")(order_book_id);
    // A stock without history is returned with no spells, before the listing lookup is reached.
    if (history.is_none() || !nb::truthy(history)) return stock;
    for (py::handle pair : history)
        stock.spells.push_back({day_of(pair[py::int_(0)]), industry_code(names, pair[py::int_(1)])});
    // Fetched through the module to reach the memoised wrapper; a direct C++ call would ask the
    // client every time.
    py::object bounds = m.attr("get_listing_date_and_delisting_date")(order_book_id);
    stock.listed = day_of(bounds[py::int_(0)]);
    stock.delisted = day_of(bounds[py::int_(1)]);
    return stock;
}

// The codes in `cells` mean something only with the `names` that issued them, so the two travel
// together.
struct Classified {
    nb::Labels names;
    sb::Classification cells;
};

// Produces one cell per date and requested id. Repeated ids share one loaded stock but keep their
// own places in the rows.
Classified classify(const py::list& ids, const std::vector<std::int64_t>& days, const py::object& standard) {
    py::module_ m = nb::module(kModule);
    py::object table = m.attr("_industry_cache")(standard);
    Classified out;
    std::vector<sb::Stock> stocks;
    std::vector<std::size_t> stock_of_id;
    // An id is checked when first looked up: never when there is no date.
    if (!days.empty()) {
        // Maps an id to its position in `stocks`. For ids [A, B, A], `stock_of_id` becomes [0, 1,
        // 0] and only two stocks are loaded.
        py::dict seen;
        stock_of_id.reserve(ids.size());
        for (py::handle id : ids) {
            nb::require_text(id, "order_book_id");
            py::object known = seen.attr("get")(id);
            if (known.is_none()) {
                // The size before the push is the position the new stock will take, so this has to
                // come before the push_back.
                known = py::int_(stocks.size());
                seen[id] = known;
                stocks.push_back(load_stock(m, table, id, out.names));
            }
            stock_of_id.push_back(known.cast<std::size_t>());
        }
    }
    // Pointers are taken only after the loading loop has ended: a push_back may move the vector's
    // elements and would leave earlier pointers dangling.
    std::vector<const sb::Stock*> row_stocks;
    row_stocks.reserve(stock_of_id.size());
    for (std::size_t s : stock_of_id) row_stocks.push_back(&stocks[s]);
    // The label count is final only now that every stock has been loaded.
    out.cells = sb::classify(days, row_stocks, out.names.size());
    return out;
}

// Gives the same classification as `get_stock_industry`, but as a dict from industry name to its
// (date, id) pairs, without building a frame.
py::dict _industry_idx(py::object order_book_ids, py::object dates, py::object standard) {
    nb::refuse_text(order_book_ids, "order_book_ids");
    py::list ids(order_book_ids);
    const std::vector<std::int64_t> days = nb::day_numbers(dates);
    const Classified c = classify(ids, days, standard);
    std::vector<py::object> plain;
    plain.reserve(days.size());
    for (std::int64_t d : days) plain.push_back(plain_date(d));
    // Sizing the vector default-constructs a separate list for each element; filling it from one
    // list value would make all industries share the same Python list.
    std::vector<py::list> pairs(c.cells.industries.size());
    const std::size_t n_ids = ids.size();
    // Cells run through all ids of one date before the next date. With 3 ids, cell 7 is date 7 / 3
    // = 2 and id 7 % 3 = 1, both counted from 0. Without ids there are no cells, so the division
    // by `n_ids` is not reached.
    for (std::size_t cell = 0; cell < c.cells.column.size(); ++cell) {
        const std::int32_t col = c.cells.column[cell];
        if (col != sb::kNoIndustry)
            pairs[static_cast<std::size_t>(col)].append(
                py::make_tuple(plain[cell / n_ids], ids[cell % n_ids]));
    }
    py::dict out;
    // `industries` leads from a column number to the industry's code, and `label` from the code to
    // its name.
    for (std::size_t col = 0; col < pairs.size(); ++col)
        out[c.names.label(c.cells.industries[col])] = pairs[col];
    return out;
}

// Answers for one stock on one day from a table passed in by the caller, so neither the table
// cache nor its expiry is involved. The labels live only for this call, so the code is turned back
// into a name before returning.
py::object _one_industry(py::object data, py::object order_book_id, py::object date) {
    nb::require_text(order_book_id, "order_book_id");
    nb::Labels names;
    const sb::Stock stock = load_stock(nb::module(kModule), data, order_book_id, names);
    const std::int32_t code = sb::industry_on(stock, day_of(nb::requested_date(date, "date")));
    return code == sb::kNoIndustry ? py::none() : names.label(code);
}

py::object get_stock_industry(py::object order_book_ids, py::object dates, py::object standard) {
    // Runs before any date is read or table loaded, so a wrong standard costs no request.
    nb::require(
        nb::equals(standard, py::str(kSws)) || nb::equals(standard, py::str(kCitics)), PyExc_AssertionError,
        "unknown industry standard " + std::string(py::repr(standard)) + " (expected 'sws' or 'citics')");
    nb::refuse_text(order_book_ids, "order_book_ids");
    py::object pd = nb::pd();
    // Rows follow the request as given: only a date asked twice is refused.
    py::object converted = nb::read_days(dates, "dates", nb::Days::once).attr("copy")();
    // Gathers the ids once, because they are used both for classifying and for the row index; a
    // generator would be empty the second time.
    py::list ids(order_book_ids);
    const Classified c = classify(ids, nb::day_numbers(converted), standard);

    // from_product varies its last level fastest, which gives dates outer and ids inner. This has
    // to match the cell order of `classify`, because values and labels are joined by position
    // alone.
    py::object rows = pd.attr("MultiIndex")
                          .attr("from_product")(py::make_tuple(converted, ids),
                                                "names"_a = py::make_tuple("date", "order_book_id"));
    const auto n_rows = static_cast<py::ssize_t>(c.cells.column.size());
    const auto n_cols = static_cast<py::ssize_t>(c.cells.industries.size());
    // The array's memory starts uninitialised, so `one_hot` has to write the zeros as well as the
    // ones.
    py::array_t<std::int8_t> values({n_rows, n_cols});
    sb::one_hot(c.cells.column, static_cast<std::size_t>(n_cols), values.mutable_data());
    py::list columns;
    // Labels follow `industries`, the order in which the matrix columns are numbered.
    for (std::int32_t code : c.cells.industries) columns.append(c.names.label(code));
    return pd.attr("DataFrame")(values, "index"_a = rows, "columns"_a = columns);
}

// ---- the cache record ----------------------------------------------------------

void cache_init(py::object self_, py::object data) {
    self_.attr("expire") = nb::now();
    self_.attr("data") = data;
}

// Shows the number of ids instead of the table, which may hold a whole market's histories.
py::str cache_repr(py::object self_) {
    return py::str("Cache(expire={!r}, data=<{} ids>)")
        .format(self_.attr("expire"), py::len(self_.attr("data")));
}

}  // namespace

PYBIND11_MODULE(sectorbook, m) {
    py::options options;
    // Keeps pybind11 from putting its generated signature line ahead of the help texts.
    options.disable_function_signatures();
    nb::load_numpy_api();
    py::module_ datetime = py::module_::import("datetime");
    m.attr("datetime") = datetime;
    m.attr("pd") = nb::pd();
    m.attr("lumeport") = nb::client();
    // Importing a package does not by itself import its submodules, and the loaders reach
    // `client.get_client` through this one.
    py::module_::import("lumeport.client");
    py::object ttl_cache = py::module_::import("norvane.utils.decorators").attr("ttl_cache");
    m.attr("ttl_cache") = ttl_cache;

    m.attr("START_DATE") = datetime.attr("date")(1990, 1, 1);
    m.attr("END_DATE") = datetime.attr("date")(9999, 12, 31);

    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__doc__"] = doc::Cache;
    // With slots and no instance dict, a cache record accepts no attribute other than these two.
    ns["__slots__"] = py::make_tuple("expire", "data");
    // Unnamed: a compiled function named __init__ would be taken for a pybind11 constructor.
    ns["__init__"] = nb::method(nb::function("", &cache_init, doc::init, py::arg("self"), py::arg("data")));
    ns["__repr__"] = nb::method(nb::function("__repr__", &cache_repr, "", py::arg("self")));
    py::object cache_type = py::module_::import("builtins").attr("type")("Cache", py::tuple(), ns);
    m.attr("Cache") = cache_type;
    // Each record gets its own dict. Both are stale from the start, so importing the module loads
    // no table.
    m.attr("_sw_cache") = cache_type(py::dict());
    m.attr("_zx_cache") = cache_type(py::dict());

    // Two old names map to "社会服务", so stocks recorded under either one share a single column.
    py::dict renamed;
    renamed["餐饮旅游"] = "社会服务";
    renamed["化工"] = "基础化工";
    renamed["休闲服务"] = "社会服务";
    renamed["电气设备"] = "电力设备";
    renamed["纺织服装"] = "纺织服饰";
    renamed["黑色金属"] = "钢铁";
    renamed["商业贸易"] = "商贸零售";
    renamed["采掘"] = "煤炭";
    m.attr("_SW_OLD_TO_NEW_MAPPING") = renamed;
    // These names are dropped, not renamed; none of them is a key of the mapping above.
    py::set invalid;
    for (const char* name : {"交运设备", "信息服务", "信息设备", "建筑建材", "金融服务"})
        invalid.add(py::str(name));
    m.attr("_NOT_VALID_INDUSTRY") = invalid;

    nb::def(m, "get_stock_industry", &get_stock_industry, doc::get_stock_industry, py::arg("order_book_ids"),
            py::arg("dates"), py::arg("standard"));
    // Unbounded within the hour: an all-share index must not evict its own stocks.
    py::cpp_function listing =
        nb::function("get_listing_date_and_delisting_date", &get_listing_date_and_delisting_date,
                     doc::get_listing_date_and_delisting_date, py::scope(m), py::sibling(py::none()),
                     py::arg("order_book_id"));
    // The wrapper, not the bare function, becomes the module attribute, and `load_stock` picks it
    // up there. The lifetime is written separately from `kTableLife`, so changing one does not
    // change the other.
    m.attr("get_listing_date_and_delisting_date") = ttl_cache(3600, "maxsize"_a = py::none())(listing);
    // `classify` and `_industry_cache` look up this function and the two loaders by these names,
    // so renaming or removing a registration breaks the C++ callers as well.
    nb::def(m, "_industry_cache", &_industry_cache, "", py::arg("standard"));
    nb::def(m, "_get_sw_cache", &_get_sw_cache, "");
    nb::def(m, "_get_zx_cache", &_get_zx_cache, "");
    nb::def(m, "_one_industry", &_one_industry, "", py::arg("data"), py::arg("order_book_id"),
            py::arg("date"));
    nb::def(m, "_industry_idx", &_industry_idx, "", py::arg("order_book_ids"), py::arg("dates"),
            py::arg("standard"));
    // The Python keyword is `default`, a reserved word in C++, hence the different parameter name
    // in the function.
    nb::def(m, "_cvtdate", &_cvtdate, "", py::arg("ds"), py::arg("default"));
    nb::def(m, "_to_date_int", &_to_date_int, "", py::arg("dt"));
}
