// Campisi attribution of bond holdings: ChinaBond valuations prepared on the
// interbank calendar, each bond's daily return split into income, treasury
// curve and spread terms, weighted into a portfolio's daily terms and rating
// and bond-type buckets, then linked over the period with the spread effect
// split into allocation and selection.
//
// The stages read and write pandas frames at their own entries; a portfolio's
// terms run the same stages on columns, from the fetched frames to the result,
// while the module's functions are its own (a replaced one is called with
// frames, as its caller would).
#define PYBIND11_DETAILED_ERROR_MESSAGES
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/bridge.hpp"
#include "campisi_doc.hpp"
#include "core/attribution/buckets.hpp"
#include "core/bonds/campisi.hpp"
#include "core/rows.hpp"
#include "core/time/days.hpp"

namespace nb = norvane::bridge;
namespace cm = norvane::core::bonds;
namespace at = norvane::core::attribution;
namespace py = pybind11;
namespace doc = campisi_doc;
using norvane::core::Panel;
using norvane::core::rows::first_positions;
using norvane::core::rows::positions;
using namespace pybind11::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kValuationLabel = "中债估值数据";
constexpr const char* kTreasuryCurve = "中债国债收益率曲线";
constexpr const char* kNoRating = "other";
constexpr const char* kNoSector = "其他";
const char* const kTerms[] = {"income_return",      "coupon_return", "premium_discount_return",
                              "yield_curve_return", "shift_return",  "twist_return",
                              "spread_return"};
const char* const kBucketKeys[] = {
    "implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return",
    "sector_modified_duration",       "sector_weight",       "sector_spread_return"};
const char* const kFillnaData[] = {"ytm", "modified_duration", "accrued_interest_change",
                                   "period_of_repayment"};
// The columns of a valuation frame read as numbers; any other is carried as it is.
const char* const kNumberColumns[] = {"ytm",
                                      "modified_duration",
                                      "dirty_price_eod",
                                      "accrued_interest_eod",
                                      "period_of_repayment",
                                      "accrued_interest_change",
                                      "delta_ytm",
                                      "previous_dirty_price_eod",
                                      "previous_modified_duration",
                                      "static_return"};
constexpr const char* kRating = "implied_credit_rate";

constexpr const char* kModule = "norvane.analysis.campisi.campisi";

// The module's functions as registered: while a stage is its own, a portfolio's
// terms skip the frames between the stages.
struct Originals {
    py::object downgrade_fillna, get_yield_curve_data, chinafixedinfo_preprocessing, calc_attribution_terms;
};
Originals* originals = nullptr;

bool own(const char* name, const py::object& original) {
    return nb::module_attr(kModule, name).is(original);
}

py::object slice_from(const py::object& seq, py::ssize_t start) {
    return seq[py::slice(start, std::nullopt, std::nullopt)];
}

[[noreturn]] void missing_on(const char* label, const py::object& day) {
    py::list dates;
    dates.append(day);
    py::dict kwargs;
    kwargs["dates"] = dates;
    nb::raise_package_error("MissingData", py::make_tuple(label), kwargs);
}

[[noreturn]] void twice_on_a_date(const char* name) {
    nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                            "' holds a bond twice on one date: one row each is read");
}

std::int64_t day_of(std::int64_t stamp) {
    return norvane::core::time::day_of_nanos(stamp);
}

// Distinct labels by equality, as a dict keys them: each given label's code.
std::vector<std::int32_t> dedupe(const py::list& labels, py::list& distinct) {
    py::dict seen;
    std::vector<std::int32_t> code(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        py::object found = nb::find_item(seen, labels[i]);
        if (!found) {
            found = py::int_(distinct.size());
            seen[labels[i]] = found;
            distinct.append(labels[i]);
        }
        code[i] = found.cast<std::int32_t>();
    }
    return code;
}

// The rank of each label among them sorted (Python's order).
std::vector<std::int32_t> ranks(const py::list& labels) {
    py::list order =
        nb::builtin("sorted")(nb::builtin("range")(labels.size()), "key"_a = labels.attr("__getitem__"));
    std::vector<std::int32_t> rank(labels.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        rank[order[i].cast<std::size_t>()] = static_cast<std::int32_t>(i);
    return rank;
}

py::object frame_of(std::span<const double> cells, const py::object& index, const py::object& columns,
                    py::handle index_name = py::none(), py::handle columns_name = py::none()) {
    return nb::with_axis_names(nb::frame(cells, index, columns), index_name, columns_name);
}

Panel<const double> panel(const std::vector<double>& cells, std::size_t rows, std::size_t cols) {
    return Panel<const double>::row_major(cells.data(), rows, cols);
}

py::object object_array(const py::list& values) {
    return nb::np().attr("array")(values, "dtype"_a = "object");
}

// ---- valuation frames as columns -----------------------------------------------------

// A MultiIndex level's code per row in the order its labels are first met
// (-1 for a missing label), and those labels.
struct LevelCodes {
    std::vector<std::int64_t> code;
    py::object labels;  // Index
    std::size_t size = 0;
};

LevelCodes first_met(const py::object& index, py::ssize_t level) {
    const std::vector<std::int64_t> raw = nb::level_codes(index, level);
    py::object levels = nb::level_labels(index, level);
    std::vector<std::int64_t> remap(static_cast<std::size_t>(py::len(levels)), -1), order;
    LevelCodes out;
    out.code.resize(raw.size());
    for (std::size_t r = 0; r < raw.size(); ++r) {
        const std::int64_t c = raw[r];
        if (c < 0) {
            out.code[r] = -1;
            continue;
        }
        auto& m = remap[static_cast<std::size_t>(c)];
        if (m < 0) {
            m = static_cast<std::int64_t>(order.size());
            order.push_back(c);
        }
        out.code[r] = m;
    }
    out.size = order.size();
    out.labels = levels.attr("take")(nb::int64_array(order));
    return out;
}

// A two-level (bond, date) index, or a TypeError naming the argument.
void require_bond_date_index(const py::object& frame, const char* name) {
    if (!py::isinstance(frame, nb::pd().attr("DataFrame")))
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be a pandas DataFrame, got " + nb::type_name(frame));
    py::object index = frame.attr("index");
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("names")) < 2)
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be indexed by bond and date (a two-level MultiIndex)");
}

// Each row's date stamp (kNoStamp for none) from a level's labels and codes.
std::vector<std::int64_t> level_stamps(const py::object& index, py::ssize_t level, const char* name) {
    const std::vector<std::int64_t> per_label =
        nb::stamps_of(nb::level_labels(index, level), nb::NaT::no_stamp, name);
    const std::vector<std::int64_t> code = nb::level_codes(index, level);
    std::vector<std::int64_t> out(code.size(), nb::kNoStamp);
    for (std::size_t r = 0; r < code.size(); ++r)
        if (code[r] >= 0) out[r] = per_label[static_cast<std::size_t>(code[r])];
    return out;
}

py::object column_of(const py::object& frame, const char* label, const char* name) {
    py::object found = nb::find_item(frame, py::str(label));
    if (!found)
        nb::raise_builtin(PyExc_KeyError,
                          std::string("Argument '") + name + "' has no column '" + label + "'");
    return found;
}

std::vector<double> numbers_of(const py::object& column, const char* name) {
    const nb::DoubleArray a = nb::series_numbers(column, name);
    return {a.data(), a.data() + a.size()};
}

// A valuation frame's rows as columns. Each row has its bond (a code into
// `bonds`, first met first; -1 for none) and date; the number columns are read
// out, the implied ratings coded; any other column, and a missing rating as
// it was written, is carried from the row of `source` the row stands for.
struct Rows {
    std::vector<std::int64_t> bond, stamp;
    py::object bonds;
    std::size_t n_bonds = 0;
    py::list level_names;
    struct Column {
        py::object label;
        bool number = false;
        std::vector<double> values;
    };
    std::vector<Column> columns;  // in the frame's order
    std::vector<std::int32_t> rating;
    py::list rating_labels;
    bool ratings_rewritten = false;  // written anew from the labels
    py::object source;
    std::vector<std::int64_t> source_row;  // -1: a row added, every value missing
    std::vector<char> zero_filled;         // a missing carried value reads 0 (a downgraded bond)

    std::size_t size() const { return bond.size(); }

    Column* find(const char* name) {
        for (auto& c : columns)
            if (nb::equals(c.label, py::str(name))) return &c;
        return nullptr;
    }
    std::vector<double>& number(const char* name) {
        Column* c = find(name);
        if (!c || !c->number) nb::raise_builtin_arg(PyExc_KeyError, py::str(name));
        return c->values;
    }
    const std::vector<double>& number(const char* name) const {
        return const_cast<Rows*>(this)->number(name);
    }
    // Set as a frame column is set: in its place when it exists, else last.
    void set_number(const char* name, std::vector<double> values) {
        Column* c = find(name);
        if (!c) {
            columns.push_back({py::str(name), true, {}});
            c = &columns.back();
        }
        c->number = true;
        c->values = std::move(values);
    }
};

bool is_number_column(py::handle label) {
    for (const char* n : kNumberColumns)
        if (nb::equals(label, py::str(n))) return true;
    return false;
}

Rows read_rows(const py::object& frame, const char* name) {
    require_bond_date_index(frame, name);
    Rows out;
    py::object index = frame.attr("index");
    LevelCodes bonds = first_met(index, 0);
    out.bond = std::move(bonds.code);
    out.bonds = bonds.labels;
    out.n_bonds = bonds.size;
    out.level_names = py::list(index.attr("names"));
    out.stamp = level_stamps(index, 1, name);
    const std::size_t n = out.bond.size();
    for (py::handle label : frame.attr("columns")) {
        Rows::Column c{py::reinterpret_borrow<py::object>(label), is_number_column(label), {}};
        if (c.number) c.values = numbers_of(frame[label], name);
        out.columns.push_back(std::move(c));
    }
    py::tuple f = nb::pd().attr("factorize")(column_of(frame, kRating, name));
    const std::vector<std::int64_t> codes = nb::int64s(f[0]);
    out.rating.assign(codes.begin(), codes.end());
    out.rating_labels = py::list(f[1]);
    out.source = frame;
    out.source_row.resize(n);
    for (std::size_t r = 0; r < n; ++r) out.source_row[r] = static_cast<std::int64_t>(r);
    out.zero_filled.assign(n, 0);
    return out;
}

// A carried column on the rows: taken from the source, missing on added rows,
// 0 where a downgraded bond misses it.
py::object carried(const Rows& rows, const py::object& label) {
    py::object np = nb::np();
    py::object values = rows.source[label];
    const std::size_t n = rows.size();
    bool same = static_cast<std::size_t>(py::len(rows.source)) == n;
    for (std::size_t r = 0; same && r < n; ++r) same = rows.source_row[r] == static_cast<std::int64_t>(r);
    if (!same) {
        std::vector<std::int64_t> take(n);
        py::array_t<bool> present(static_cast<py::ssize_t>(n));
        for (std::size_t r = 0; r < n; ++r) {
            take[r] = std::max<std::int64_t>(rows.source_row[r], 0);
            present.mutable_at(static_cast<py::ssize_t>(r)) = rows.source_row[r] >= 0;
        }
        py::object taken =
            nb::pd().attr("Series")(values.attr("to_numpy")()).attr("take")(nb::int64_array(take));
        values = n == 0 ? taken : taken.attr("where")(present);
    }
    values = values.attr("reset_index")("drop"_a = true);
    if (std::find(rows.zero_filled.begin(), rows.zero_filled.end(), 1) != rows.zero_filled.end()) {
        py::array_t<bool> zero(static_cast<py::ssize_t>(n));
        for (std::size_t r = 0; r < n; ++r)
            zero.mutable_at(static_cast<py::ssize_t>(r)) = rows.zero_filled[r] != 0;
        values = values.attr("mask")(nb::pd().attr("isna")(values).attr("__and__")(zero), 0);
    }
    return values.attr("to_numpy")();
}

py::object rating_values(const Rows& rows, const py::object& label) {
    py::object kept = carried(rows, label);
    if (!rows.ratings_rewritten) return kept;
    py::list values(kept.attr("tolist")());
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows.rating[r] >= 0) values[r] = rows.rating_labels[static_cast<std::size_t>(rows.rating[r])];
    return object_array(values);
}

// The rows as a frame on `index` (the caller gives the index: the rows' own
// (bond, date) pairs, or a product they were laid onto).
py::object to_frame(const Rows& rows, const py::object& index, std::span<const std::int64_t> take = {}) {
    py::object np = nb::np();
    py::dict data;
    for (const auto& c : rows.columns) {
        if (c.number) {
            py::array_t<double> a(static_cast<py::ssize_t>(take.empty() ? rows.size() : take.size()));
            double* out = a.mutable_data();
            if (take.empty())
                std::copy(c.values.begin(), c.values.end(), out);
            else
                for (std::size_t i = 0; i < take.size(); ++i)
                    out[i] = take[i] < 0 ? kNaN : c.values[static_cast<std::size_t>(take[i])];
            data[c.label] = a;
            continue;
        }
        py::object values =
            nb::equals(c.label, py::str(kRating)) ? rating_values(rows, c.label) : carried(rows, c.label);
        if (!take.empty()) {
            std::vector<std::int64_t> at(take.size());
            py::array_t<bool> present(static_cast<py::ssize_t>(take.size()));
            for (std::size_t i = 0; i < take.size(); ++i) {
                at[i] = std::max<std::int64_t>(take[i], 0);
                present.mutable_at(static_cast<py::ssize_t>(i)) = take[i] >= 0;
            }
            py::object s = nb::pd().attr("Series")(values).attr("take")(nb::int64_array(at));
            values = (take.size() == 0 ? s : s.attr("where")(present)).attr("to_numpy")();
        }
        data[c.label] = values;
    }
    return nb::pd().attr("DataFrame")(data, "index"_a = index, "columns"_a = py::list(data.attr("keys")()));
}

// The rows' own (bond, date) pairs as a MultiIndex.
py::object own_index(const Rows& rows) {
    std::vector<std::int64_t> days = rows.stamp;
    days.erase(std::remove(days.begin(), days.end(), nb::kNoStamp), days.end());
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    std::vector<std::int64_t> date_code(rows.size(), -1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows.stamp[r] == nb::kNoStamp) continue;
        date_code[r] = std::lower_bound(days.begin(), days.end(), rows.stamp[r]) - days.begin();
    }
    py::object dates = nb::pd().attr("DatetimeIndex")(nb::int64_array(days).attr("astype")("datetime64[ns]"));
    py::list levels, codes;
    levels.append(rows.bonds);
    levels.append(dates);
    codes.append(nb::int64_array(rows.bond));
    codes.append(nb::int64_array(date_code));
    return nb::pd().attr("MultiIndex")("levels"_a = levels, "codes"_a = codes, "names"_a = rows.level_names);
}

// The row of each (bond, day position) pair; a pair met twice is refused as a
// reindex refuses an index with repeats.
std::vector<std::int64_t> row_grid(const Rows& rows, const std::vector<std::int32_t>& day_of_row,
                                   std::size_t n_days, const char* name) {
    std::vector<std::int64_t> grid(rows.n_bonds * n_days, -1);
    std::unordered_set<std::uint64_t> pairs;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows.bond[r] < 0) continue;
        if (day_of_row[r] >= 0) {
            auto& cell = grid[static_cast<std::size_t>(rows.bond[r]) * n_days +
                              static_cast<std::size_t>(day_of_row[r])];
            if (cell >= 0) twice_on_a_date(name);
            cell = static_cast<std::int64_t>(r);
        } else if (!pairs
                        .insert((static_cast<std::uint64_t>(rows.bond[r]) << 32) ^
                                static_cast<std::uint64_t>(day_of(rows.stamp[r])))
                        .second) {
            twice_on_a_date(name);
        }
    }
    return grid;
}

// The rows laid onto every bond x every given day (bonds in their order): a
// day a bond has no row is a row of missing values; rows on other days go.
Rows redated(const Rows& rows, const std::vector<std::int64_t>& days, const char* name) {
    const std::vector<std::int32_t> day_of_row = positions(rows.stamp, days);
    const std::vector<std::int64_t> grid = row_grid(rows, day_of_row, days.size(), name);
    Rows out;
    out.bonds = rows.bonds;
    out.n_bonds = rows.n_bonds;
    out.level_names = nb::text_list({"order_book_id", "date"});
    out.rating_labels = rows.rating_labels;
    out.ratings_rewritten = rows.ratings_rewritten;
    out.source = rows.source;
    const std::size_t n = grid.size();
    out.bond.resize(n);
    out.stamp.resize(n);
    out.rating.resize(n);
    out.source_row.resize(n);
    out.zero_filled.assign(n, 0);
    for (const auto& c : rows.columns)
        out.columns.push_back({c.label, c.number, c.number ? std::vector<double>(n) : std::vector<double>{}});
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t r = grid[k];
        out.bond[k] = static_cast<std::int64_t>(k / days.size());
        out.stamp[k] = days[k % days.size()];
        out.rating[k] = r < 0 ? -1 : rows.rating[static_cast<std::size_t>(r)];
        out.source_row[k] = r < 0 ? -1 : rows.source_row[static_cast<std::size_t>(r)];
        for (std::size_t i = 0; i < rows.columns.size(); ++i)
            if (rows.columns[i].number)
                out.columns[i].values[k] = r < 0 ? kNaN : rows.columns[i].values[static_cast<std::size_t>(r)];
    }
    return out;
}

// ---- downgrade fill ------------------------------------------------------------------

// The fill's decisions on coded rows: ratings filled in place, and the bonds
// downgraded. `gap_row` says which rows miss a value of the data columns
// (after the rating-C rows were zeroed).
struct Downgrade {
    bool any_kept = false;
    std::vector<char> downgraded;
};

Downgrade downgrade_codes(const std::vector<std::int64_t>& bond, std::size_t n_bonds,
                          const std::vector<std::int64_t>& stamp, std::span<const char> gap_row,
                          std::vector<std::int32_t>& rating, const py::list& labels) {
    Downgrade out;
    const cm::DowngradeGaps gaps = cm::downgrade_gaps(bond, n_bonds, gap_row, rating);
    if (!gaps.any_kept) return out;
    out.any_kept = true;
    // Scores by label: the score of a label is the same on every row.
    py::object score_of = nb::module_attr(kModule, "credit_sector_score");
    std::vector<double> score(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) score[k] = py::cast<double>(score_of(labels[k]));
    out.downgraded = cm::fill_ratings_and_find_downgrades(bond, stamp, gaps.kept, rating, score);
    return out;
}

std::vector<char> rated_c(const std::vector<std::int32_t>& rating, const py::list& labels) {
    std::vector<char> is_c(labels.size(), 0);
    for (std::size_t k = 0; k < labels.size(); ++k)
        is_c[k] = PyUnicode_Check(labels[k].ptr()) && nb::equals(labels[k], py::str("C"));
    std::vector<char> out(rating.size(), 0);
    for (std::size_t r = 0; r < rating.size(); ++r)
        out[r] = rating[r] >= 0 && is_c[static_cast<std::size_t>(rating[r])];
    return out;
}

// The fill on the rows themselves, with the data columns of the preparation.
void downgrade_rows(Rows& rows) {
    const std::vector<char> c_rows = rated_c(rows.rating, rows.rating_labels);
    std::vector<std::vector<double>*> data;
    for (const char* name : kFillnaData) data.push_back(&rows.number(name));
    std::vector<char> gap(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (auto* column : data) {
            if (c_rows[r]) (*column)[r] = 0.0;
            if (std::isnan((*column)[r])) gap[r] = 1;
        }
    const Downgrade d =
        downgrade_codes(rows.bond, rows.n_bonds, rows.stamp, gap, rows.rating, rows.rating_labels);
    if (!d.any_kept) return;
    rows.ratings_rewritten = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows.bond[r] < 0 || !d.downgraded[static_cast<std::size_t>(rows.bond[r])]) continue;
        rows.zero_filled[r] = 1;
        for (auto& c : rows.columns)
            if (c.number && std::isnan(c.values[r])) c.values[r] = 0.0;
    }
}

py::object downgrade_fillna(py::object chinafixedinfo, py::object data_list) {
    const char* name = "chinafixedinfo";
    nb::refuse_text(data_list, "data_list");
    py::list names(data_list);
    require_bond_date_index(chinafixedinfo, name);
    py::object frame = chinafixedinfo;
    py::object columns = frame.attr("columns");
    py::list absent;
    for (py::handle n : names)
        if (!nb::truthy(columns.attr("__contains__")(n))) absent.append(n);
    if (py::len(absent) > 0)
        nb::raise_builtin(PyExc_KeyError,
                          std::string("Argument 'data_list' names columns that 'chinafixedinfo' lacks: ") +
                              py::str(absent).cast<std::string>());
    py::object rating_column = column_of(frame, kRating, name);
    py::object index = frame.attr("index");
    const LevelCodes bond = first_met(index, nb::level_position(index, "order_book_id"));
    const std::vector<std::int64_t> stamp = level_stamps(index, 1, name);
    py::tuple f = nb::pd().attr("factorize")(rating_column);
    const std::vector<std::int64_t> codes = nb::int64s(f[0]);
    std::vector<std::int32_t> rating(codes.begin(), codes.end());
    const py::list labels(f[1]);
    const std::size_t n = rating.size();

    const std::vector<char> c_rows = rated_c(rating, labels);
    if (std::find(c_rows.begin(), c_rows.end(), 1) != c_rows.end()) {
        py::array_t<bool> mask(static_cast<py::ssize_t>(n));
        for (std::size_t r = 0; r < n; ++r) mask.mutable_at(static_cast<py::ssize_t>(r)) = c_rows[r] != 0;
        for (py::handle column : names) frame[column] = frame[column].attr("mask")(mask, 0);
    }
    py::array_t<bool> gaps = frame[names].attr("isna")().attr("any")("axis"_a = 1).attr("to_numpy")();
    std::vector<char> gap(gaps.data(), gaps.data() + gaps.size());
    const Downgrade d = downgrade_codes(bond.code, bond.size, stamp, gap, rating, labels);
    if (!d.any_kept) return frame;

    py::list values(rating_column.attr("tolist")());
    for (std::size_t r = 0; r < n; ++r)
        if (rating[r] >= 0) values[r] = labels[static_cast<std::size_t>(rating[r])];
    frame[kRating] = object_array(values);
    if (std::find(d.downgraded.begin(), d.downgraded.end(), 1) == d.downgraded.end()) return frame;
    // Column by column: a row-wise .loc assignment is slow on a long frame.
    py::array_t<bool> rows(static_cast<py::ssize_t>(n));
    for (std::size_t r = 0; r < n; ++r)
        rows.mutable_at(static_cast<py::ssize_t>(r)) =
            bond.code[r] >= 0 && d.downgraded[static_cast<std::size_t>(bond.code[r])];
    py::object isna = nb::pd().attr("isna");
    for (py::handle column : py::list(frame.attr("columns"))) {
        py::object v = frame[column];
        py::object gap_rows = isna(v).attr("__and__")(rows);
        if (nb::truthy(gap_rows.attr("any")())) frame[column] = v.attr("mask")(gap_rows, 0);
    }
    return frame;
}

// ---- treasury rates at each bond's maturity --------------------------------------------

// Per day of the calendar and bond (in the order first met along the days):
// the treasury curve of the day read at the bond's remaining maturity.
struct RateGrid {
    std::vector<std::int64_t> bond_of_column;
    std::vector<double> cells;  // days x columns
    std::size_t cols() const { return bond_of_column.size(); }
};

RateGrid treasury_rates(const std::vector<std::int64_t>& bond, std::size_t n_bonds,
                        const std::vector<std::int64_t>& stamp, std::span<const double> repayment,
                        const std::vector<std::int64_t>& days, const py::object& day_labels,
                        const py::object& curve) {
    const std::vector<std::int32_t> day_of_row = positions(stamp, days);
    // Rows by day, in row order.
    std::vector<std::size_t> start(days.size() + 1, 0);
    for (std::int32_t d : day_of_row)
        if (d >= 0) ++start[static_cast<std::size_t>(d) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> rows_on(start.back()), at(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < day_of_row.size(); ++r)
        if (day_of_row[r] >= 0) rows_on[at[static_cast<std::size_t>(day_of_row[r])]++] = r;
    // The curve's row of each day (its first row of that day).
    const std::vector<std::int32_t> curve_of_day =
        positions(days, nb::stamps_of(curve.attr("index"), nb::NaT::no_stamp, "yield_curve"));
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (start[i] == start[i + 1]) missing_on(kValuationLabel, day_labels[py::int_(i)]);
        if (curve_of_day[i] < 0) missing_on(kTreasuryCurve, day_labels[py::int_(i)]);
    }
    const nb::DoubleArray tenors = nb::as_doubles(curve.attr("columns"));
    const nb::DoubleArray rates = nb::as_doubles(curve);
    const Panel<const double> curve_cells = nb::panel(rates);
    if (curve_cells.cols != static_cast<std::size_t>(tenors.size()))
        nb::raise_builtin(PyExc_TypeError, "the treasury curve must be a frame of rates by date and tenor");
    std::vector<std::int64_t> curve_row(stamp.size(), -1);
    for (std::size_t r = 0; r < stamp.size(); ++r)
        if (day_of_row[r] >= 0 && bond[r] >= 0)
            curve_row[r] = curve_of_day[static_cast<std::size_t>(day_of_row[r])];
    const std::vector<double> rate =
        cm::rates_at_maturity(curve_cells, nb::view(tenors), curve_row, repayment);

    RateGrid out;
    std::vector<std::int64_t> column_of(n_bonds, -1);
    for (std::size_t k : rows_on) {
        const std::int64_t b = bond[k];
        if (b < 0) continue;
        auto& col = column_of[static_cast<std::size_t>(b)];
        if (col < 0) {
            col = static_cast<std::int64_t>(out.bond_of_column.size());
            out.bond_of_column.push_back(b);
        }
    }
    const std::size_t cols = out.cols();
    out.cells.assign(days.size() * cols, kNaN);
    for (std::size_t i = 0; i < days.size(); ++i)
        for (std::size_t j = start[i]; j < start[i + 1]; ++j) {
            const std::size_t k = rows_on[j];
            if (bond[k] < 0) continue;
            out.cells[i * cols + static_cast<std::size_t>(column_of[static_cast<std::size_t>(bond[k])])] =
                rate[k];
        }
    return out;
}

py::object rate_frame(const RateGrid& g, const py::object& bonds, std::span<const double> cells,
                      const py::object& dates, py::handle bond_name) {
    py::object columns = bonds.attr("take")(nb::int64_array(g.bond_of_column));
    return frame_of(cells, dates, columns, py::none(), bond_name);
}

py::tuple get_yield_curve_data(py::object chinafixedinfo, py::object trading_dates) {
    const char* name = "chinafixedinfo";
    py::object days = nb::requested_ascending_dates(trading_dates, "trading_dates");
    require_bond_date_index(chinafixedinfo, name);
    py::object curve = nb::module_attr(kModule, "fixedinfo").attr("get_treasury_bond_yield")(trading_dates);
    py::object index = chinafixedinfo.attr("index");
    const LevelCodes bond = first_met(index, 0);
    const std::vector<double> repayment =
        numbers_of(column_of(chinafixedinfo, "period_of_repayment", name), name);
    const RateGrid g = treasury_rates(bond.code, bond.size, level_stamps(index, 1, name), repayment,
                                      nb::int64s(days.attr("asi8")), days, curve);
    py::object names = index.attr("names");
    return py::make_tuple(curve, rate_frame(g, bond.labels, g.cells, days, names[py::int_(0)]));
}

// ---- valuation preparation ----------------------------------------------------------

// A text ending with "(2)" loses it; anything else stays as it is. Labels that
// become equal become one.
void clean_ratings(Rows& rows) {
    bool changed = false;
    py::list cleaned;
    for (py::handle r : rows.rating_labels) {
        if (PyUnicode_Check(r.ptr())) {
            const std::string text = py::cast<std::string>(r);
            if (text.size() >= 3 && text.compare(text.size() - 3, 3, "(2)") == 0) {
                cleaned.append(py::str(text.substr(0, text.size() - 3)));
                changed = true;
                continue;
            }
        }
        cleaned.append(r);
    }
    if (!changed) return;
    py::list distinct;
    const std::vector<std::int32_t> code = dedupe(cleaned, distinct);
    for (auto& r : rows.rating)
        if (r >= 0) r = code[static_cast<std::size_t>(r)];
    rows.rating_labels = distinct;
    rows.ratings_rewritten = true;
}

// The preparation of a list of bonds over a period, on columns.
struct Preparation {
    Rows rows;  // after the fill, before the last layout
    py::list bond_list;
    py::object calendar;                  // the client's days as given (its second answer)
    py::object dates;                     // the same days as a DatetimeIndex
    std::vector<std::int64_t> days;       // their stamps
    std::vector<std::int64_t> code;       // per bond of the list, its code among the rows' bonds (-1: none)
    std::vector<std::int64_t> final_row;  // per (bond of the list, day after the first): a row, -1 for none
    std::vector<double> static_return;    // on the same layout
    py::object curve;
    // The daily change of the treasury rate at each bond's maturity, on the days
    // after the first: by column of `rates`, or the frame a replaced stage gave.
    RateGrid rates;
    std::vector<double> rate_change;
    py::object rate_change_frame = py::none();
    std::size_t later() const { return days.empty() ? 0 : days.size() - 1; }
};

Preparation prepare(const py::object& bond_list, const py::object& start_date, const py::object& end_date) {
    const char* name = "chinafixedinfo";
    Preparation p;
    py::object previous_start_date = nb::client_fn("bond.get_previous_trading_date")(start_date);
    py::list fields = nb::text_list({"ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod",
                                     "period_of_repayment", "implied_credit_rate"});
    py::object fetched =
        nb::module(kModule)
            .attr("fixedinfo")
            .attr("get_chinabond_valuation")(bond_list, fields, previous_start_date, end_date);
    Rows rows = read_rows(fetched, name);
    clean_ratings(rows);

    const std::vector<std::int64_t> calendar_days =
        nb::stamps_of(nb::client_fn("bond.get_trading_dates")(previous_start_date, end_date),
                      nb::NaT::refused, "trading_dates");
    const std::unordered_set<std::int64_t> valued(rows.stamp.begin(), rows.stamp.end());
    const bool miss = std::any_of(calendar_days.begin(), calendar_days.end(),
                                  [&](std::int64_t d) { return !valued.contains(d); });
    // Every bond re-dated onto the whole calendar before the changes are taken.
    if (miss) rows = redated(rows, calendar_days, name);

    // Day-over-day changes along each bond's own rows.
    cm::DayChanges changes = cm::day_changes(
        cm::previous_in_group(rows.bond, rows.n_bonds), rows.number("ytm"), rows.number("modified_duration"),
        rows.number("dirty_price_eod"), rows.number("accrued_interest_eod"));
    rows.set_number("accrued_interest_change", std::move(changes.accrued_change));
    rows.set_number("delta_ytm", std::move(changes.delta_ytm));
    rows.set_number("previous_dirty_price_eod", std::move(changes.previous_dirty));
    rows.set_number("previous_modified_duration", std::move(changes.previous_duration));

    if (own("downgrade_fillna", originals->downgrade_fillna)) {
        downgrade_rows(rows);
    } else {
        py::list data_list;
        for (const char* c : kFillnaData) data_list.append(c);
        py::object frame =
            nb::module_attr(kModule, "downgrade_fillna")(to_frame(rows, own_index(rows)), data_list);
        rows = read_rows(frame, name);
    }

    p.calendar = nb::client_fn("bond.get_trading_dates")(previous_start_date, end_date);
    p.dates = nb::requested_ascending_dates(p.calendar, "trading_dates");
    p.days = nb::int64s(p.dates.attr("asi8"));
    if (own("get_yield_curve_data", originals->get_yield_curve_data)) {
        p.curve = nb::module_attr(kModule, "fixedinfo").attr("get_treasury_bond_yield")(p.calendar);
        p.rates = treasury_rates(rows.bond, rows.n_bonds, rows.stamp, rows.number("period_of_repayment"),
                                 p.days, p.dates, p.curve);
        const std::size_t cols = p.rates.cols();
        p.rate_change.resize(p.later() * cols);
        for (std::size_t k = 0; k < p.rate_change.size(); ++k)
            p.rate_change[k] = p.rates.cells[k + cols] - p.rates.cells[k];
    } else {
        py::tuple curves = nb::unpacked(
            nb::module_attr(kModule, "get_yield_curve_data")(to_frame(rows, own_index(rows)), p.calendar), 2,
            "The result of get_yield_curve_data");
        p.curve = curves[0];
        p.rate_change_frame = slice_from(curves[1].attr("diff")().attr("iloc"), 1);
    }

    // The previous start only served the changes: its rows go, and every bond
    // of the list gets a row on every later day.
    const std::int64_t previous = nb::stamp_of(previous_start_date, nb::NaT::refused, "start_date");
    if (std::find(rows.stamp.begin(), rows.stamp.end(), previous) == rows.stamp.end())
        nb::raise_builtin_arg(PyExc_KeyError, previous_start_date);
    const std::size_t n_days = p.days.size(), later = p.later();
    const std::vector<std::int64_t> grid = row_grid(rows, positions(rows.stamp, p.days), n_days, name);
    nb::Labels known;
    for (py::handle b : rows.bonds) known.code(b);
    p.bond_list = py::list(bond_list);
    for (py::handle b : p.bond_list) p.code.push_back(known.find(b));
    p.final_row.assign(p.code.size() * later, -1);
    p.static_return.assign(p.final_row.size(), kNaN);
    const std::vector<double>& ytm = rows.number("ytm");
    for (std::size_t i = 0; i < p.code.size(); ++i) {
        if (p.code[i] < 0) continue;
        for (std::size_t j = 0; j < later; ++j) {
            const std::int64_t r = grid[static_cast<std::size_t>(p.code[i]) * n_days + j + 1];
            if (r < 0) continue;
            p.final_row[i * later + j] = r;
            const auto span = static_cast<double>(day_of(p.days[j + 1]) - day_of(p.days[j]));
            p.static_return[i * later + j] = ytm[static_cast<std::size_t>(r)] * (span / 365.0);
        }
    }
    p.rows = std::move(rows);
    return p;
}

// The three frames of the preparation: the prepared valuations, the treasury
// curve and the daily change of each bond's treasury rate.
py::tuple prepared_frames(const Preparation& p) {
    py::object index = nb::pd()
                           .attr("MultiIndex")
                           .attr("from_product")(py::make_tuple(p.bond_list, slice_from(p.calendar, 1)),
                                                 "names"_a = nb::text_list({"order_book_ids", "date"}));
    py::object frame = to_frame(p.rows, index, p.final_row);
    frame["static_return"] = nb::series(p.static_return, index);
    py::object change = p.rate_change_frame;
    if (change.is_none())
        change =
            rate_frame(p.rates, p.rows.bonds, p.rate_change, slice_from(p.dates, 1), p.rows.level_names[0]);
    return py::make_tuple(frame, p.curve, change);
}

py::tuple chinafixedinfo_preprocessing(py::object bond_list, py::object start_date, py::object end_date) {
    return prepared_frames(prepare(bond_list, start_date, end_date));
}

// ---- per-bond terms ---------------------------------------------------------------

// The prepared valuations laid out as dates x bonds, both sorted (as unstacking
// the bond level lays them out), with the daily change of each bond's treasury
// rate and the curve's mean move on the same dates.
struct PreparedGrid {
    py::object dates;  // Index; the first date only serves as the previous day of the second
    std::vector<std::int64_t> days;
    py::object bonds;     // Index
    py::object distinct;  // the bonds in the order first met
    std::size_t rows = 0, cols = 0;
    std::vector<double> static_return, accrued_change, previous_dirty, previous_duration, delta_ytm,
        rate_change;
    std::vector<double> curve_shift;   // per date
    std::vector<std::int32_t> rating;  // codes into rating_labels, -1 for none
    py::list rating_labels;
};

// The curve's mean tenor move on each date, dropped on the curve's first two rows.
std::vector<double> curve_shift_on(const py::object& curve, const std::vector<std::int64_t>& days) {
    const char* name = "yield_curve_df";
    if (!py::isinstance(curve, nb::pd().attr("DataFrame")))
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be a pandas DataFrame, got " + nb::type_name(curve));
    const std::vector<std::int64_t> curve_days = nb::day_numbers(curve.attr("index"), name);
    nb::require_ascending(curve_days, name);
    const nb::DoubleArray cells = nb::frame_numbers(curve, name);
    const std::vector<double> moves = cm::mean_curve_shift(Panel<const double>::row_major(
        cells.data(), curve_days.size(), static_cast<std::size_t>(py::len(curve.attr("columns")))));
    const std::vector<std::int32_t> at = positions(days, curve_days);
    std::vector<double> shift(days.size(), kNaN);
    for (std::size_t r = 0; r < days.size(); ++r)
        if (at[r] >= 2) shift[r] = moves[static_cast<std::size_t>(at[r])];
    return shift;
}

// The rate changes of a frame on the grid's dates and bonds, by label.
std::vector<double> rate_change_on(const py::object& change, const PreparedGrid& g) {
    const char* name = "interest_rate_change_df";
    if (!py::isinstance(change, nb::pd().attr("DataFrame")))
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be a pandas DataFrame, got " + nb::type_name(change));
    const nb::DoubleArray a =
        nb::frame_numbers(change.attr("reindex")("index"_a = g.dates, "columns"_a = g.bonds), name);
    return {a.data(), a.data() + a.size()};
}

PreparedGrid grid_of_frames(const py::object& chinafixedinfo, const py::object& yield_curve_df,
                            const py::object& interest_rate_change_df, bool buckets) {
    const char* name = "chinafixedinfo";
    require_bond_date_index(chinafixedinfo, name);
    py::object index = chinafixedinfo.attr("index");
    const nb::Factorized dates = nb::factorize(index.attr("get_level_values")(1), true);
    const nb::Factorized bonds = nb::factorize(index.attr("get_level_values")(0), true);
    PreparedGrid g;
    g.dates = dates.uniques;
    g.bonds = bonds.uniques;
    g.rows = dates.size();
    g.cols = bonds.size();
    g.days = nb::day_numbers(g.dates, name);
    const norvane::core::rows::Layout lay(dates.codes, bonds.codes, g.rows, g.cols);
    if (lay.repeated) twice_on_a_date(name);
    auto spread = [&](const char* column) {
        return lay.spread_out(numbers_of(column_of(chinafixedinfo, column, name), name));
    };
    g.static_return = spread("static_return");
    g.accrued_change = spread("accrued_interest_change");
    g.previous_dirty = spread("previous_dirty_price_eod");
    g.previous_duration = spread("previous_modified_duration");
    g.delta_ytm = spread("delta_ytm");
    g.rate_change = rate_change_on(interest_rate_change_df, g);
    g.curve_shift = curve_shift_on(yield_curve_df, g.days);
    if (!buckets) return g;
    g.distinct = nb::factorize(index.attr("get_level_values")(0), false).uniques;
    py::tuple f = nb::pd().attr("factorize")(column_of(chinafixedinfo, kRating, name));
    const std::vector<std::int64_t> codes = nb::int64s(f[0]);
    g.rating_labels = py::list(f[1]);
    g.rating.assign(g.rows * g.cols, -1);
    for (std::size_t r = 0; r < codes.size(); ++r)
        if (lay.cell[r] >= 0)
            g.rating[static_cast<std::size_t>(lay.cell[r])] = static_cast<std::int32_t>(codes[r]);
    return g;
}

// The same grid straight from the preparation.
PreparedGrid grid_of(const Preparation& p) {
    PreparedGrid g;
    py::object list_index = nb::pd().attr("Index")(p.bond_list, "dtype"_a = "object");
    const nb::Factorized sorted = nb::factorize(list_index, true);
    g.bonds = sorted.uniques;
    g.distinct = nb::factorize(list_index, false).uniques;
    g.cols = sorted.size();
    std::vector<std::size_t> at(g.cols, 0);
    std::vector<char> seen(g.cols, 0);
    for (std::size_t i = 0; i < sorted.codes.size(); ++i) {
        const auto s = static_cast<std::size_t>(sorted.codes[i]);
        if (sorted.codes[i] >= 0 && !seen[s]) at[s] = i, seen[s] = 1;
    }
    const std::size_t later = p.later();
    g.rows = later;
    g.dates = slice_from(p.dates, 1);
    for (std::size_t j = 0; j < later; ++j) g.days.push_back(day_of(p.days[j + 1]));
    const Rows& rows = p.rows;
    const std::vector<double>* from[] = {
        &rows.number("accrued_interest_change"), &rows.number("previous_dirty_price_eod"),
        &rows.number("previous_modified_duration"), &rows.number("delta_ytm")};
    std::vector<double>* to[] = {&g.accrued_change, &g.previous_dirty, &g.previous_duration, &g.delta_ytm};
    const std::size_t n = g.rows * g.cols;
    for (auto* v : to) v->assign(n, kNaN);
    g.static_return.assign(n, kNaN);
    g.rating.assign(n, -1);
    for (std::size_t s = 0; s < g.cols; ++s)
        for (std::size_t j = 0; j < later; ++j) {
            const std::size_t k = at[s] * later + j, cell = j * g.cols + s;
            g.static_return[cell] = p.static_return[k];
            const std::int64_t r = p.final_row[k];
            if (r < 0) continue;
            for (std::size_t c = 0; c < 4; ++c) (*to[c])[cell] = (*from[c])[static_cast<std::size_t>(r)];
            g.rating[cell] = rows.rating[static_cast<std::size_t>(r)];
        }
    g.rating_labels = rows.rating_labels;
    if (!p.rate_change_frame.is_none()) {
        g.rate_change = rate_change_on(p.rate_change_frame, g);
    } else {
        // Calendar day j + 1 is the grid's date j.
        std::vector<std::int64_t> column_of(rows.n_bonds, -1);
        for (std::size_t c = 0; c < p.rates.cols(); ++c)
            column_of[static_cast<std::size_t>(p.rates.bond_of_column[c])] = static_cast<std::int64_t>(c);
        g.rate_change.assign(n, kNaN);
        const std::size_t cols = p.rates.cols();
        for (std::size_t s = 0; s < g.cols; ++s) {
            const std::int64_t code = p.code[at[s]];
            const std::int64_t c = code < 0 ? -1 : column_of[static_cast<std::size_t>(code)];
            if (c < 0) continue;
            for (std::size_t j = 0; j < later; ++j)
                g.rate_change[j * g.cols + s] = p.rate_change[j * cols + static_cast<std::size_t>(c)];
        }
    }
    g.curve_shift = curve_shift_on(p.curve, g.days);
    return g;
}

cm::CampisiTerms terms_on(const PreparedGrid& g) {
    return cm::campisi_terms({panel(g.static_return, g.rows, g.cols), panel(g.accrued_change, g.rows, g.cols),
                              panel(g.previous_dirty, g.rows, g.cols),
                              panel(g.previous_duration, g.rows, g.cols), panel(g.delta_ytm, g.rows, g.cols),
                              panel(g.rate_change, g.rows, g.cols), g.curve_shift});
}

const std::vector<double>* term_parts(const cm::CampisiTerms& t, std::size_t k) {
    const std::vector<double>* parts[] = {&t.income, &t.coupon, &t.premium_discount, &t.yield_curve, &t.shift,
                                          &t.twist,  &t.spread};
    return parts[k];
}

py::dict calc_attribution_terms(py::object chinafixedinfo, py::object yield_curve_df,
                                py::object interest_rate_change_df) {
    const PreparedGrid g = grid_of_frames(chinafixedinfo, yield_curve_df, interest_rate_change_df, false);
    const cm::CampisiTerms t = terms_on(g);
    py::object dates = slice_from(g.dates, 1);
    py::dict out;
    for (std::size_t k = 0; k < 7; ++k)
        out[kTerms[k]] =
            frame_of(*term_parts(t, k), dates, g.bonds, py::str("date"), py::str("order_book_ids"));
    return out;
}

// ---- bond report --------------------------------------------------------------------

py::object get_individual_bond_report(py::object portfolio_weight, py::object chinafixedinfo,
                                      py::object implied_credit_rate_df, py::object level_1_sector) {
    py::object pd = nb::pd();
    py::object averaged = portfolio_weight.attr("mean")()
                              .attr("sort_values")("ascending"_a = false, "na_position"_a = "last")
                              .attr("iloc")[py::slice(0, 20, 1)];
    py::object report = averaged.attr("to_frame")();
    py::object bonds = report.attr("index");
    py::list symbol_abbreviation;
    for (py::handle id : bonds)
        symbol_abbreviation.append(nb::client_fn("bond.instruments")(id).attr("abbrev_symbol"));

    py::list ids = bonds.attr("tolist")();
    py::object durations =
        chinafixedinfo.attr("loc")[ids]["modified_duration"].attr("groupby")("level"_a = 0).attr("mean")();
    py::object rates = implied_credit_rate_df.attr("ffill")()[ids].attr("iloc")[py::int_(-1)];
    py::object sectors = level_1_sector[ids];
    report = report.attr("copy")();
    report["averaged_modified_duration"] = durations;
    report["implied_rate"] = rates;
    report["sector"] = sectors;
    report["symbol_abbreviation"] = symbol_abbreviation;
    report.attr("columns") = nb::text_list(
        {"averaged_weight", "averaged_modified_duration", "implied_rate", "sector", "symbol_abbreviation"});
    report.attr("index") = report.attr("index").attr("rename")("order_book_id");
    return report.attr("sort_values")("averaged_weight", "ascending"_a = false, "na_position"_a = "last");
}

// ---- bond types -----------------------------------------------------------------------

py::object get_bonds_sector(py::object order_book_ids) {
    py::object pd = nb::pd();
    py::object info = nb::client_fn("bond.get_basic_info")(
        order_book_ids, "fields"_a = nb::text_list({"sector1", "sector2"}));
    py::object result = pd.attr("Series")("index"_a = order_book_ids, "dtype"_a = "object");
    if (info.is_none() || nb::truthy(info.attr("empty"))) return result;
    info = info.attr("reindex")("columns"_a = nb::text_list({"sector1", "sector2"}));
    py::object sector_map = nb::module_attr(kModule, "_sector_map");
    py::object isna = pd.attr("isna");
    py::set asked(result.attr("index"));
    py::dict label;
    py::list ids = info.attr("index").attr("tolist")();
    py::list level1 = info["sector1"].attr("tolist")();
    py::list level2 = info["sector2"].attr("tolist")();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        py::object o = ids[i], s1 = level1[i], s2 = level2[i];
        if (nb::truthy(isna(s1)) || !asked.contains(o)) continue;
        const bool has2 = !nb::truthy(isna(s2));
        if (nb::equals(s1, py::str("政府债券"))) {
            if (has2) label[o] = s2;
            continue;
        }
        py::tuple pair = py::make_tuple(s1, s2);
        label[o] = has2 && sector_map.contains(pair) ? sector_map[pair] : s1;
    }
    py::list values;
    for (py::handle o : result.attr("index"))
        values.append(label.contains(o) ? label[o] : py::object(py::float_(kNaN)));
    return pd.attr("Series")(values, "index"_a = result.attr("index"), "dtype"_a = "object");
}

// ---- portfolio terms and buckets ------------------------------------------------------

// The per-bond term frames as cells on one dates x bonds grid (the first frame's).
struct TermCells {
    std::vector<std::string> keys;
    std::vector<std::int64_t> days;
    py::object index, bonds;
    std::vector<std::vector<double>> cells;  // per term, dates x bonds
    std::vector<char> folded;                // per date: moved into a later return date
    std::size_t cols = 0;

    // The terms worked out on the grid, with the dates and bonds their frames would carry.
    TermCells(cm::CampisiTerms t, const PreparedGrid& g) {
        for (const char* k : kTerms) keys.emplace_back(k);
        index = slice_from(g.dates, 1);
        bonds = g.bonds;
        days.assign(g.days.begin() + (g.days.empty() ? 0 : 1), g.days.end());
        cols = g.cols;
        for (auto* part :
             {&t.income, &t.coupon, &t.premium_discount, &t.yield_curve, &t.shift, &t.twist, &t.spread})
            cells.push_back(std::move(*part));
        folded.assign(days.size(), 0);
    }

    explicit TermCells(const py::dict& terms) {
        for (auto item : terms) keys.push_back(py::cast<std::string>(item.first));
        if (keys.empty())
            nb::raise_builtin_arg(PyExc_KeyError, py::str("spread_return"));  // the buckets read it
        py::object first = terms[py::str(keys.at(0))];
        index = first.attr("index");
        bonds = first.attr("columns");
        days = nb::day_numbers(index, "terms");
        cols = static_cast<std::size_t>(py::len(bonds));
        for (const auto& key : keys) {
            py::object f = terms[py::str(key)];
            if (!nb::truthy(f.attr("index").attr("equals")(index)) ||
                !nb::truthy(f.attr("columns").attr("equals")(bonds)))
                f = f.attr("reindex")("index"_a = index, "columns"_a = bonds);
            const nb::DoubleArray a = nb::as_doubles(f);
            cells.emplace_back(a.data(), a.data() + a.size());
        }
        folded.assign(days.size(), 0);
        keys_from_frames = true;
    }

    // The name the term frames give their dates.
    py::object index_name() const {
        return keys_from_frames ? py::object(index.attr("name")) : py::object(py::str("date"));
    }
    bool keys_from_frames = false;

    const std::vector<double>& of(const char* key) const {
        const auto at = std::find(keys.begin(), keys.end(), key);
        if (at == keys.end()) nb::raise_builtin_arg(PyExc_KeyError, py::str(key));
        return cells[static_cast<std::size_t>(at - keys.begin())];
    }
    // Row of each remaining date.
    std::unordered_map<std::int64_t, std::size_t> rows() const {
        std::unordered_map<std::int64_t, std::size_t> out;
        for (std::size_t r = 0; r < days.size(); ++r)
            if (!folded[r]) out.try_emplace(days[r], r);
        return out;
    }
};

// A day the interbank market traded and the exchanges did not, between two
// return dates, is added bond by bond to the next return date. The calendars
// are asked only when a term date falls outside the return dates.
void fold_interbank_only_days(TermCells& t, const std::vector<std::int64_t>& return_days) {
    const auto is_return = first_positions(return_days);
    std::vector<std::int64_t> outside;
    for (std::int64_t d : t.days)
        if (!is_return.contains(d)) outside.push_back(d);
    if (outside.empty()) return;
    std::sort(outside.begin(), outside.end());
    const std::vector<std::int64_t> only = nb::interbank_only_days(outside);
    const std::unordered_set<std::int64_t> only_set(only.begin(), only.end());
    std::vector<std::int64_t> sorted_rd = return_days;
    std::sort(sorted_rd.begin(), sorted_rd.end());
    const auto row_of = first_positions(t.days);
    std::vector<std::int64_t> into(t.days.size(), -1);
    for (std::size_t r = 0; r < t.days.size(); ++r) {
        if (!only_set.contains(t.days[r])) continue;
        auto next = std::upper_bound(sorted_rd.begin(), sorted_rd.end(), t.days[r]);
        if (next == sorted_rd.end()) continue;
        auto to = row_of.find(*next);
        if (to == row_of.end()) continue;
        into[r] = static_cast<std::int64_t>(to->second);
        t.folded[r] = 1;
    }
    for (auto& c : t.cells) at::fold_rows(c, t.cols, into);
}

// Holding weights moved onto the return dates: row i of the result is the
// holding row i (the last holding date earns on the shifted end).
struct ReturnWeights {
    py::object dates;
    std::vector<std::int64_t> days;
    nb::DoubleArray held;
    py::list bonds;
    std::vector<std::int32_t> term_col;  // per weighted bond, its term column or -1
};

// Per date (return dates and remaining term dates, ascending) and term: the
// sum over the bonds of weight x term, missing products skipped.
py::object weighted_terms(const ReturnWeights& w, const TermCells& t, const py::object& index_name) {
    const std::size_t cols = w.bonds.size();
    std::vector<std::int64_t> days = w.days;
    for (std::size_t r = 0; r < t.days.size(); ++r)
        if (!t.folded[r]) days.push_back(t.days[r]);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    const auto weight_row = first_positions(w.days);
    const auto term_row = t.rows();

    const std::size_t rows = days.size(), n_terms = t.keys.size();
    std::vector<double> weight(rows * cols, kNaN), term(rows * cols), sums(rows * n_terms, 0.0);
    for (std::size_t u = 0; u < rows; ++u) {
        auto at = weight_row.find(days[u]);
        if (at != weight_row.end())
            std::copy_n(w.held.data() + at->second * cols, cols,
                        weight.begin() + static_cast<std::ptrdiff_t>(u * cols));
    }
    for (std::size_t k = 0; k < n_terms; ++k) {
        for (std::size_t u = 0; u < rows; ++u) {
            auto at = term_row.find(days[u]);
            for (std::size_t c = 0; c < cols; ++c)
                term[u * cols + c] =
                    at == term_row.end() || w.term_col[c] < 0
                        ? kNaN
                        : t.cells[k][at->second * t.cols + static_cast<std::size_t>(w.term_col[c])];
        }
        const std::vector<double> s = at::weighted_sums(panel(weight, rows, cols), panel(term, rows, cols));
        for (std::size_t u = 0; u < rows; ++u) sums[u * n_terms + k] = s[u];
    }
    py::list keys;
    for (const auto& key : t.keys) keys.append(key);
    return frame_of(sums, nb::datetime_index_from_days(days), nb::pd().attr("Index")(keys), index_name);
}

// The six bucket frames: weight, duration and spread return by implied rating
// (on the return date itself) and by bond type.
py::dict bucket_frames(const ReturnWeights& w, const TermCells& t, const PreparedGrid& g) {
    const std::size_t rows = w.days.size(), cols = w.bonds.size();
    const auto grid_row_of = first_positions(g.days);
    const auto term_row_of = t.rows();
    const std::vector<double>& spread = t.of("spread_return");
    nb::Labels grid_bonds;
    for (py::handle b : g.bonds) grid_bonds.code(b);
    std::vector<std::int32_t> grid_col(cols);
    for (std::size_t c = 0; c < cols; ++c) grid_col[c] = grid_bonds.find(w.bonds[c]);

    // Labels coded: the ratings with "other" for none, the bond types with "其他".
    py::list rating_labels, rating_all(g.rating_labels);
    rating_all.append(py::str(kNoRating));
    const std::vector<std::int32_t> rating_code = dedupe(rating_all, rating_labels);
    const std::int32_t no_rating = rating_code.back();
    py::dict sector_of =
        nb::module_attr(kModule, "get_bonds_sector")(g.distinct).attr("fillna")(kNoSector).attr("to_dict")();
    py::list sectors, sector_labels;
    for (py::handle b : w.bonds) {
        py::object label = nb::find_item(sector_of, b);
        sectors.append(label ? label : py::str(kNoSector));
    }
    const std::vector<std::int32_t> sector_code = dedupe(sectors, sector_labels);

    std::vector<double> bd(rows * cols, kNaN), bs(rows * cols, kNaN);
    std::vector<std::int32_t> by_rating(rows * cols), by_sector(rows * cols);
    for (std::size_t i = 0; i < rows; ++i) {
        auto g_row = grid_row_of.find(w.days[i]);
        if (g_row == grid_row_of.end()) nb::raise_builtin_arg(PyExc_KeyError, w.dates[py::int_(i)]);
        auto t_row = term_row_of.find(w.days[i]);
        if (t_row == term_row_of.end()) nb::raise_builtin_arg(PyExc_KeyError, w.dates[py::int_(i)]);
        for (std::size_t c = 0; c < cols; ++c) {
            const std::size_t k = i * cols + c;
            by_rating[k] = no_rating;
            if (grid_col[c] >= 0) {
                const std::size_t cell = g_row->second * g.cols + static_cast<std::size_t>(grid_col[c]);
                bd[k] = g.previous_duration[cell];
                if (g.rating[cell] >= 0) by_rating[k] = rating_code[static_cast<std::size_t>(g.rating[cell])];
            }
            if (w.term_col[c] >= 0)
                bs[k] = spread[t_row->second * t.cols + static_cast<std::size_t>(w.term_col[c])];
            by_sector[k] = sector_code[c];
        }
    }
    const Panel<const double> weight = Panel<const double>::row_major(w.held.data(), rows, cols);
    std::vector<py::object> frames;
    for (auto [codes, labels] :
         {std::pair{&by_rating, &rating_labels}, std::pair{&by_sector, &sector_labels}}) {
        const at::BucketColumns bc = at::bucket_columns(
            Panel<const std::int32_t>::row_major(codes->data(), rows, cols), ranks(*labels));
        const at::BucketFrames f = at::bucket_averages(
            weight, panel(bd, rows, cols), panel(bs, rows, cols),
            Panel<const std::int32_t>::row_major(bc.cell.data(), rows, cols), bc.label.size());
        py::list names;
        for (std::int32_t k : bc.label) names.append((*labels)[static_cast<std::size_t>(k)]);
        py::object columns = nb::pd().attr("Index")(names, "dtype"_a = "object");
        frames.push_back(frame_of(f.duration, w.dates, columns));
        frames.push_back(frame_of(f.weight, w.dates, columns));
        frames.push_back(frame_of(f.spread, w.dates, columns));
    }
    py::dict out;
    for (std::size_t k = 0; k < 6; ++k) out[kBucketKeys[k]] = frames[k];
    return out;
}

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight, py::object last_return_date) {
    const char* name = "portfolio_weight";
    py::object pd = nb::pd();
    if (!py::isinstance(portfolio_weight, pd.attr("DataFrame")))
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be a pandas DataFrame, got " +
                                               nb::type_name(portfolio_weight));
    py::object holding_index = portfolio_weight.attr("index");
    if (py::len(holding_index) == 0)
        nb::raise_builtin(PyExc_IndexError, std::string("Argument '") + name +
                                                "' has no rows: its first date starts the period");
    // Holding dates in order, each once: weights are moved one row down onto the return dates.
    nb::require_ascending(nb::day_numbers(holding_index, name), name);
    if (!nb::truthy(portfolio_weight.attr("columns").attr("is_unique")))
        nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                                "' holds a bond in two columns: one column each is read");

    ReturnWeights w;
    w.held = nb::frame_numbers(portfolio_weight, name);
    py::object start_date = holding_index[py::int_(0)];
    py::object end_date = holding_index[py::int_(-1)];
    py::object shifted_end_date = pd.attr("Timestamp")(nb::client_fn("bond.get_next_trading_date")(end_date));
    if (!last_return_date.is_none()) {
        py::object last = nb::requested_date(last_return_date, "last_return_date");
        if (nb::truthy(last.attr("__gt__")(shifted_end_date))) shifted_end_date = last;
    }

    w.bonds = portfolio_weight.attr("columns").attr("tolist")();
    std::optional<Preparation> prepared;
    py::tuple frames;
    PreparedGrid grid;
    if (own("chinafixedinfo_preprocessing", originals->chinafixedinfo_preprocessing)) {
        prepared = prepare(w.bonds, start_date, shifted_end_date);
        grid = grid_of(*prepared);
    } else {
        frames = nb::unpacked(
            nb::module_attr(kModule, "chinafixedinfo_preprocessing")(w.bonds, start_date, shifted_end_date),
            3, "The result of chinafixedinfo_preprocessing");
        grid = grid_of_frames(frames[0], frames[1], frames[2], true);
    }
    std::optional<TermCells> terms;
    if (own("calc_attribution_terms", originals->calc_attribution_terms)) {
        terms.emplace(terms_on(grid), grid);
    } else {
        if (prepared) frames = prepared_frames(*prepared);
        terms.emplace(
            py::dict(nb::module_attr(kModule, "calc_attribution_terms")(frames[0], frames[1], frames[2])));
    }

    py::list return_labels = slice_from(holding_index, 1).attr("tolist")();
    return_labels.append(shifted_end_date);
    w.dates = nb::requested_dates(return_labels, name);
    w.days = nb::day_numbers(w.dates, name);
    nb::Labels term_bonds;
    for (py::handle b : terms->bonds) term_bonds.code(b);
    for (py::handle b : w.bonds) w.term_col.push_back(term_bonds.find(b));

    fold_interbank_only_days(*terms, w.days);
    py::object term_name = terms->index_name();
    py::object index_name =
        nb::equals(holding_index.attr("name"), term_name) ? term_name : py::object(py::none());
    py::object portfolio_attribution_terms = weighted_terms(w, *terms, index_name);
    return py::make_tuple(portfolio_attribution_terms, bucket_frames(w, *terms, grid));
}

// ---- daily and multi-period attribution ------------------------------------------------

py::object residual_of(const py::object& holding_return, const py::object& terms) {
    return holding_return.attr("__sub__")(terms["income_return"])
        .attr("__sub__")(terms["yield_curve_return"])
        .attr("__sub__")(terms["spread_return"]);
}

py::dict daily_campisi_attribution(py::object portfolio_holding_return,
                                   py::object portfolio_attribution_terms,
                                   py::object benchmark_holding_return,
                                   py::object benchmark_attribution_terms) {
    // Checked before either is written: the columns are added in place.
    for (auto [frame, name] : {std::pair{&portfolio_attribution_terms, "portfolio_attribution_terms"},
                               std::pair{&benchmark_attribution_terms, "benchmark_attribution_terms"}})
        if (!py::isinstance(*frame, nb::pd().attr("DataFrame")))
            nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                                   "' must be a pandas DataFrame, got " +
                                                   nb::type_name(*frame));
    portfolio_attribution_terms["total"] = portfolio_holding_return;
    benchmark_attribution_terms["total"] = benchmark_holding_return;
    portfolio_attribution_terms["residual"] =
        residual_of(portfolio_holding_return, portfolio_attribution_terms);
    benchmark_attribution_terms["residual"] =
        residual_of(benchmark_holding_return, benchmark_attribution_terms);
    py::dict out;
    out["portfolio"] = portfolio_attribution_terms;
    out["benchmark"] = benchmark_attribution_terms;
    return out;
}

py::object linked(const py::object& holding_return, const char* name) {
    nb::require_series_of_numbers(holding_return, name);
    py::object zero = nb::pd().attr("Series")(0.0, "index"_a = holding_return.attr("index"));
    return nb::module_attr(kModule, "linking_coef")(holding_return, zero);
}

py::object duration_contribution(const py::object& buckets, const char* kind) {
    const std::string w = std::string(kind) + "_weight", d = std::string(kind) + "_modified_duration";
    return buckets[py::str(w)].attr("__mul__")(buckets[py::str(d)]).attr("mean")();
}

// Portfolio, benchmark and active durations by bucket: the portfolio's labels,
// then those only the benchmark has.
py::object duration_frame(const py::object& p, const py::object& b) {
    py::object pd = nb::pd();
    py::object active = p.attr("sub")(b, "fill_value"_a = 0);
    py::object rows =
        p.attr("index").attr("append")(b.attr("index").attr("difference")(p.attr("index"), "sort"_a = false));
    py::dict columns;
    columns["portfolio_modified_duration"] = p.attr("reindex")(rows);
    columns["benchmark_modified_duration"] = b.attr("reindex")(rows);
    columns["active_modified_duration"] = active.attr("reindex")(rows);
    return pd.attr("DataFrame")(columns, "index"_a = rows).attr("fillna")(0.0);
}

void fill_effects(py::object& frame, const py::object& allocation, const py::object& selection) {
    frame["allocation_return"] = allocation;
    frame["selection_return"] = selection;
    frame["spread_return"] = frame["allocation_return"].attr("__add__")(frame["selection_return"]);
    frame.attr("loc")["total"] = frame.attr("sum")();
}

py::tuple multiperiod_campisi_attribution(py::object portfolio_holding_return,
                                          py::object benchmark_holding_return,
                                          py::object attribution_terms_dict,
                                          py::object portfolio_tiltpick_dict,
                                          py::object benchmark_tiltpick_dict, py::object portfolio_linking,
                                          py::object benchmark_linking) {
    py::object pd = nb::pd();
    if (portfolio_linking.is_none())
        portfolio_linking = linked(portfolio_holding_return, "portfolio_holding_return");
    if (benchmark_linking.is_none())
        benchmark_linking = linked(benchmark_holding_return, "benchmark_holding_return");

    py::object lp = attribution_terms_dict["portfolio"].attr("T").attr("dot")(portfolio_linking);
    py::object lb = attribution_terms_dict["benchmark"].attr("T").attr("dot")(benchmark_linking);
    py::object la = lp.attr("__sub__")(lb);
    for (py::object* side : {&lp, &lb})
        for (const char* row : {"allocation_return", "selection_return"}) side->attr("loc")[row] = kNaN;

    py::object p_rate = duration_contribution(portfolio_tiltpick_dict, "implied_rate");
    py::object p_sector = duration_contribution(portfolio_tiltpick_dict, "sector");
    py::object b_rate = duration_contribution(benchmark_tiltpick_dict, "implied_rate");
    py::object b_sector = duration_contribution(benchmark_tiltpick_dict, "sector");
    py::object implied_rate_spread_attribution = duration_frame(p_rate, b_rate);
    py::object sector_spread_attribution = duration_frame(p_sector, b_sector);

    py::object tiltpick = nb::module_attr(kModule, "calc_tiltpick_attribution");
    py::tuple sector =
        tiltpick(portfolio_tiltpick_dict["sector_weight"], portfolio_tiltpick_dict["sector_spread_return"],
                 benchmark_tiltpick_dict["sector_weight"], benchmark_tiltpick_dict["sector_spread_return"],
                 portfolio_linking, benchmark_linking);
    py::tuple credit = tiltpick(
        portfolio_tiltpick_dict["implied_rate_weight"], portfolio_tiltpick_dict["implied_rate_spread_return"],
        benchmark_tiltpick_dict["implied_rate_weight"], benchmark_tiltpick_dict["implied_rate_spread_return"],
        portfolio_linking, benchmark_linking);
    la.attr("loc")["allocation_return"] = credit[0].attr("sum")();
    la.attr("loc")["selection_return"] = credit[1].attr("sum")();

    fill_effects(sector_spread_attribution, sector[0], sector[1]);
    fill_effects(implied_rate_spread_attribution, credit[0], credit[1]);
    py::dict spread_attribution;
    spread_attribution["implied_rate"] = implied_rate_spread_attribution;
    spread_attribution["sector"] = sector_spread_attribution;

    py::dict columns;
    columns["portfolio"] = lp;
    columns["benchmark"] = lb;
    columns["active"] = la.attr("reindex")(lp.attr("index"));
    py::object overall_attribution = pd.attr("DataFrame")(columns, "index"_a = lp.attr("index"));
    return py::make_tuple(overall_attribution, spread_attribution);
}

}  // namespace

PYBIND11_MODULE(campisi, m) {
    py::options options;
    options.disable_function_signatures();
    m.attr("pd") = nb::pd();
    m.attr("np") = nb::np();
    m.attr("interp1d") = py::module_::import("scipy.interpolate").attr("interp1d");
    m.attr("lumeport") = nb::client();
    m.attr("linking_coef") = py::module_::import("norvane.analysis.linking").attr("linking_coef");
    m.attr("MissingData") = py::module_::import("norvane.exceptions").attr("MissingData");
    m.attr("fixedinfo") = py::module_::import("norvane.marketdata.fixedinfo");
    m.attr("calc_tiltpick_attribution") =
        py::module_::import("norvane.analysis.tiltpick").attr("calc_tiltpick_attribution");
    m.attr("credit_sector_score") =
        py::module_::import("norvane.analysis.ratingrank").attr("credit_sector_score");
    m.attr("__all__") = nb::text_list(
        {"calc_portfolio_attribution_terms", "daily_campisi_attribution", "multiperiod_campisi_attribution"});

    nb::def(m, "downgrade_fillna", &downgrade_fillna, doc::downgrade_fillna, py::arg("chinafixedinfo"),
            py::arg("data_list"));
    nb::def(m, "get_yield_curve_data", &get_yield_curve_data, doc::get_yield_curve_data,
            py::arg("chinafixedinfo"), py::arg("trading_dates"));
    nb::def(m, "chinafixedinfo_preprocessing", &chinafixedinfo_preprocessing,
            doc::chinafixedinfo_preprocessing, py::arg("bond_list"), py::arg("start_date"),
            py::arg("end_date"));
    nb::def(m, "calc_attribution_terms", &calc_attribution_terms, doc::calc_attribution_terms,
            py::arg("chinafixedinfo"), py::arg("yield_curve_df"), py::arg("interest_rate_change_df"));
    nb::def(m, "get_individual_bond_report", &get_individual_bond_report, doc::get_individual_bond_report,
            py::arg("portfolio_weight"), py::arg("chinafixedinfo"), py::arg("implied_credit_rate_df"),
            py::arg("level_1_sector"));
    py::dict sector_map;
    sector_map[py::make_tuple("金融债", "政策性银行普通金融债")] = "政策性银行债";
    sector_map[py::make_tuple("金融债", "政策性银行次级金融债")] = "政策性银行债";
    m.attr("_sector_map") = sector_map;
    nb::def(m, "get_bonds_sector", &get_bonds_sector, doc::get_bonds_sector, py::arg("order_book_ids"),
            py::pos_only());
    nb::def(m, "calc_portfolio_attribution_terms", &calc_portfolio_attribution_terms,
            doc::calc_portfolio_attribution_terms, py::arg("portfolio_weight"), py::pos_only(), py::kw_only(),
            py::arg("last_return_date") = py::none());
    nb::def(m, "daily_campisi_attribution", &daily_campisi_attribution, doc::daily_campisi_attribution,
            py::arg("portfolio_holding_return"), py::arg("portfolio_attribution_terms"),
            py::arg("benchmark_holding_return"), py::arg("benchmark_attribution_terms"));
    nb::def(m, "multiperiod_campisi_attribution", &multiperiod_campisi_attribution,
            doc::multiperiod_campisi_attribution, py::arg("portfolio_holding_return"),
            py::arg("benchmark_holding_return"), py::arg("attribution_terms_dict"),
            py::arg("portfolio_tiltpick_dict"), py::arg("benchmark_tiltpick_dict"),
            py::arg("portfolio_linking") = py::none(), py::arg("benchmark_linking") = py::none());

    // Kept for the life of the process, as the module is.
    originals = new Originals{m.attr("downgrade_fillna"), m.attr("get_yield_curve_data"),
                              m.attr("chinafixedinfo_preprocessing"), m.attr("calc_attribution_terms")};
}
