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
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/inplace.hpp"
#include "bridge/texts.hpp"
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
using norvane::core::rows::Layout;
namespace curves = norvane::core::curves;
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
    nb::Labels seen;
    std::vector<std::int32_t> code(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) code[i] = seen.code(labels[i]);
    for (std::size_t k = 0; k < seen.size(); ++k) distinct.append(seen.label(static_cast<std::int32_t>(k)));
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

Panel<const double> panel(std::span<const double> cells, std::size_t rows, std::size_t cols) {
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

LevelCodes first_met(const py::object& index, py::ssize_t level, const char* name) {
    const nb::LevelCodes raw =
        nb::level_codes_in_place(index, level, static_cast<std::size_t>(py::len(index)), name);
    py::object levels = nb::level_labels(index, level);
    std::vector<std::int64_t> remap(static_cast<std::size_t>(py::len(levels)), -1), order;
    LevelCodes out;
    out.code.resize(raw.rows.size);
    raw.rows.each([&](std::size_t r, std::int64_t c) {
        if (c < 0) {
            out.code[r] = -1;
            return;
        }
        auto& m = remap[static_cast<std::size_t>(c)];
        if (m < 0) {
            m = static_cast<std::int64_t>(order.size());
            order.push_back(c);
        }
        out.code[r] = m;
    });
    out.size = order.size();
    out.labels = levels.attr("take")(nb::int64_array(order));
    return out;
}

// A two-level (bond, date) index, or a TypeError naming the argument.
void require_bond_date_index(const py::object& frame, const char* name) {
    nb::require_frame(frame, name);
    py::object index = frame.attr("index");
    if (!py::isinstance(index, nb::pd().attr("MultiIndex")) || py::len(index.attr("names")) < 2)
        nb::raise_builtin(PyExc_TypeError, std::string("Argument '") + name +
                                               "' must be indexed by bond and date (a two-level MultiIndex)");
}

// Each row's date as a code into the stamps of the dates (-1, and kNoStamp,
// for none): a date level read once, not once per row.
struct DateCodes {
    std::vector<std::int64_t> code;
    std::vector<std::int64_t> stamps;

    std::int64_t stamp(std::size_t r) const {
        return code[r] < 0 ? nb::kNoStamp : stamps[static_cast<std::size_t>(code[r])];
    }
    // Whether some row has each code (worked out once).
    const std::vector<char>& occurring() const {
        if (seen.size() != stamps.size()) {
            seen.assign(stamps.size(), 0);
            for (std::int64_t c : code)
                if (c >= 0) seen[static_cast<std::size_t>(c)] = 1;
        }
        return seen;
    }
    mutable std::vector<char> seen;
    bool has(std::int64_t stamp) const {
        const std::vector<char>& on = occurring();
        for (std::size_t c = 0; c < stamps.size(); ++c)
            if (on[c] && stamps[c] == stamp) return true;
        return false;
    }
    // Each row's position among `days` (the first equal one), -1 for none.
    std::vector<std::int64_t> positions_in(std::span<const std::int64_t> days) const {
        const std::vector<std::int32_t> of_code = positions(stamps, days);
        std::vector<std::int64_t> out(code.size());
        for (std::size_t r = 0; r < code.size(); ++r)
            out[r] = code[r] < 0 ? -1 : of_code[static_cast<std::size_t>(code[r])];
        return out;
    }
};

DateCodes date_codes(const py::object& index, py::ssize_t level, const char* name) {
    DateCodes out;
    out.stamps = nb::stamps_of(nb::level_labels(index, level), nb::NaT::no_stamp, name);
    const nb::LevelCodes raw =
        nb::level_codes_in_place(index, level, static_cast<std::size_t>(py::len(index)), name);
    out.code.resize(raw.rows.size);
    raw.rows.each([&](std::size_t r, std::int64_t c) { out.code[r] = c; });
    // A label that is no date (NaT) stands for none.
    if (std::find(out.stamps.begin(), out.stamps.end(), nb::kNoStamp) != out.stamps.end())
        for (auto& c : out.code)
            if (c >= 0 && out.stamps[static_cast<std::size_t>(c)] == nb::kNoStamp) c = -1;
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
// where they lie (copied once written), the implied ratings coded; any other
// column, and a missing rating as it was written, is carried from the row of
// `source` the row stands for.
struct Rows {
    std::vector<std::int64_t> bond;
    py::object bonds;
    std::size_t n_bonds = 0;
    py::list level_names;
    DateCodes date;
    struct Column {
        py::object label;
        bool number = false;
        py::object held;  // the array `view` reads, until the column is written
        std::span<const double> view;
        cm::Cells owned;
        bool own = false;
        bool zeros_due = false;  // the downgrade fill's zeros are yet to be written (when read)

        Column(py::object label_, bool number_) : label(std::move(label_)), number(number_) {}

        std::span<const double> stored() const { return own ? std::span<const double>(owned) : view; }
        std::span<double> edit() {
            if (!own) set(cm::Cells(view.begin(), view.end()));
            return owned;
        }
        void set(cm::Cells v) {
            owned = std::move(v);
            own = true;
            zeros_due = false;
            held = py::object();
            view = {};
        }
    };
    std::vector<Column> columns;  // in the frame's order
    std::vector<std::int32_t> rating;
    py::list rating_labels;
    bool ratings_rewritten = false;  // written anew from the labels
    py::object source;
    std::vector<std::int64_t> source_row;  // empty: row r is the source's row r; -1: a row added
    std::vector<char> zero_filled;         // a missing carried value reads 0 (a downgraded bond); empty: none

    std::size_t size() const { return bond.size(); }

    Column* find(const char* name) {
        for (auto& c : columns)
            if (nb::equals(c.label, py::str(name))) return &c;
        return nullptr;
    }
    Column& number_column(const char* name) {
        Column* c = find(name);
        if (!c || !c->number) nb::raise_builtin_arg(PyExc_KeyError, py::str(name));
        return *c;
    }
    std::span<const double> number(const char* name) const {
        return values(const_cast<Rows*>(this)->number_column(name));
    }
    // A number column as stored, for a reader that writes the downgrade fill's
    // zeros itself (a missing value of a row in `zero_filled` reads 0).
    std::span<const double> stored(const char* name) const {
        return const_cast<Rows*>(this)->number_column(name).stored();
    }
    // A number column's values, the downgrade fill's zeros written first when
    // they are due: a missing value of a downgraded bond's row reads 0.
    std::span<const double> values(const Column& column) const {
        if (column.zeros_due) {
            auto& c = const_cast<Column&>(column);
            c.zeros_due = false;
            const std::span<const double> v = c.stored();
            double* w = nullptr;
            for (std::size_t r = 0; r < v.size(); ++r)
                if (zero_filled[r] && std::isnan(v[r])) {
                    if (!w) w = c.edit().data();
                    w[r] = 0.0;
                }
        }
        return column.stored();
    }
    // Set as a frame column is set: in its place when it exists, else last.
    void set_number(const char* name, cm::Cells values) {
        Column* c = find(name);
        if (!c) {
            columns.push_back({py::str(name), true});
            c = &columns.back();
        }
        c->number = true;
        c->set(std::move(values));
    }
    std::int64_t source_of(std::size_t r) const {
        return source_row.empty() ? static_cast<std::int64_t>(r) : source_row[r];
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
    LevelCodes bonds = first_met(index, 0, name);
    out.bond = std::move(bonds.code);
    out.bonds = bonds.labels;
    out.n_bonds = bonds.size;
    out.level_names = py::list(index.attr("names"));
    out.date = date_codes(index, 1, name);
    for (py::handle label : frame.attr("columns")) {
        Rows::Column c{py::reinterpret_borrow<py::object>(label), is_number_column(label)};
        if (c.number) {
            nb::DoubleArray a = nb::series_numbers(frame[label], name);
            if (static_cast<std::size_t>(a.size()) != out.size())
                nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                                        "' has columns of another length than its rows");
            c.view = {a.data(), static_cast<std::size_t>(a.size())};
            c.held = std::move(a);
        }
        out.columns.push_back(std::move(c));
    }
    const nb::Factorized f = nb::factorize_texts(column_of(frame, kRating, name));
    out.rating.assign(f.codes.begin(), f.codes.end());
    out.rating_labels = py::list(f.uniques);
    out.source = frame;
    return out;
}

// A carried column on the rows: taken from the source, missing on added rows,
// 0 where a downgraded bond misses it.
py::object carried(const Rows& rows, const py::object& label) {
    py::object values = rows.source[label];
    const std::size_t n = rows.size();
    bool same = static_cast<std::size_t>(py::len(rows.source)) == n;
    for (std::size_t r = 0; same && r < n; ++r) same = rows.source_of(r) == static_cast<std::int64_t>(r);
    if (!same) {
        std::vector<std::int64_t> take(n);
        py::array_t<bool> present(static_cast<py::ssize_t>(n));
        for (std::size_t r = 0; r < n; ++r) {
            take[r] = std::max<std::int64_t>(rows.source_of(r), 0);
            present.mutable_at(static_cast<py::ssize_t>(r)) = rows.source_of(r) >= 0;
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
    py::dict data;
    for (const auto& c : rows.columns) {
        if (c.number) {
            const std::span<const double> v = rows.values(c);
            py::array_t<double> a(static_cast<py::ssize_t>(take.empty() ? rows.size() : take.size()));
            double* out = a.mutable_data();
            if (take.empty())
                std::copy(v.begin(), v.end(), out);
            else
                for (std::size_t i = 0; i < take.size(); ++i)
                    out[i] = take[i] < 0 ? kNaN : v[static_cast<std::size_t>(take[i])];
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
            values = s.attr("where")(present).attr("to_numpy")();
        }
        data[c.label] = values;
    }
    return nb::pd().attr("DataFrame")(data, "index"_a = index, "columns"_a = py::list(data.attr("keys")()));
}

// The rows' own (bond, date) pairs as a MultiIndex.
py::object own_index(const Rows& rows) {
    const std::vector<char>& on = rows.date.occurring();
    std::vector<std::int64_t> days;
    for (std::size_t c = 0; c < on.size(); ++c)
        if (on[c]) days.push_back(rows.date.stamps[c]);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    std::vector<std::int64_t> date_code(rows.size(), -1);
    const std::vector<std::int64_t> of_code = rows.date.positions_in(days);
    for (std::size_t r = 0; r < rows.size(); ++r) date_code[r] = of_code[r];
    py::object dates = nb::pd().attr("DatetimeIndex")(nb::int64_array(days).attr("astype")("datetime64[ns]"));
    py::list levels, codes;
    levels.append(rows.bonds);
    levels.append(dates);
    codes.append(nb::int64_array(rows.bond));
    codes.append(nb::int64_array(date_code));
    return nb::pd().attr("MultiIndex")("levels"_a = levels, "codes"_a = codes, "names"_a = rows.level_names);
}

// The row of each (day, bond) pair, days x bonds (-1 for none), from each
// row's position among the days; a pair met twice, on those days or off them,
// is refused as a reindex refuses an index with repeats.
std::vector<std::int32_t> rows_on_days(const Rows& rows, const std::vector<std::int64_t>& day_of_row,
                                       std::size_t n_days, const char* name) {
    Layout lay(day_of_row, rows.bond, n_days, rows.n_bonds, false);
    if (lay.repeated) twice_on_a_date(name);
    std::unordered_set<std::uint64_t> pairs;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows.bond[r] < 0 || day_of_row[r] >= 0) continue;
        const auto key = (static_cast<std::uint64_t>(rows.bond[r]) << 32) ^
                         static_cast<std::uint64_t>(day_of(rows.date.stamp(r)));
        if (!pairs.insert(key).second) twice_on_a_date(name);
    }
    return std::move(lay.row);
}

// The rows laid onto every bond x every given day (bonds in their order): a
// day a bond has no row is a row of missing values; rows on other days go.
Rows redated(const Rows& rows, const std::vector<std::int64_t>& days, const char* name) {
    const std::size_t n_days = days.size();
    const std::vector<std::int32_t> on = rows_on_days(rows, rows.date.positions_in(days), n_days, name);
    Rows out;
    out.bonds = rows.bonds;
    out.n_bonds = rows.n_bonds;
    out.level_names = nb::text_list({"order_book_id", "date"});
    out.rating_labels = rows.rating_labels;
    out.ratings_rewritten = rows.ratings_rewritten;
    out.source = rows.source;
    const std::size_t n = rows.n_bonds * n_days;
    out.bond.resize(n);
    out.date.stamps = days;
    out.date.code.resize(n);
    out.rating.resize(n);
    out.source_row.resize(n);
    std::vector<std::span<const double>> from;
    for (const auto& c : rows.columns) {
        out.columns.push_back({c.label, c.number});
        if (c.number) out.columns.back().set(cm::Cells(n));
        from.push_back(c.number ? rows.values(c) : std::span<const double>{});
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t b = k / n_days, d = k % n_days;
        const std::int32_t r = on[d * rows.n_bonds + b];
        out.bond[k] = static_cast<std::int64_t>(b);
        out.date.code[k] = static_cast<std::int64_t>(d);
        out.rating[k] = r < 0 ? -1 : rows.rating[static_cast<std::size_t>(r)];
        out.source_row[k] = r < 0 ? -1 : rows.source_of(static_cast<std::size_t>(r));
        for (std::size_t i = 0; i < rows.columns.size(); ++i)
            if (rows.columns[i].number)
                out.columns[i].owned[k] = r < 0 ? kNaN : from[i][static_cast<std::size_t>(r)];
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

Downgrade downgrade_codes(const std::vector<std::int64_t>& bond, std::size_t n_bonds, const DateCodes& date,
                          std::span<const char> gap_row, std::vector<std::int32_t>& rating,
                          const py::list& labels) {
    Downgrade out;
    const cm::DowngradeGaps gaps = cm::downgrade_gaps(bond, n_bonds, gap_row, rating);
    if (!gaps.any_kept) return out;
    out.any_kept = true;
    // Scores by label: the score of a label is the same on every row.
    py::object score_of = nb::module_attr(kModule, "credit_sector_score");
    std::vector<double> score(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) score[k] = py::cast<double>(score_of(labels[k]));
    out.downgraded =
        cm::fill_ratings_and_find_downgrades(bond, date.code, date.stamps, gaps.kept, rating, score);
    return out;
}

std::vector<char> rated_c(const std::vector<std::int32_t>& rating, const py::list& labels) {
    std::vector<char> is_c(labels.size(), 0);
    for (std::size_t k = 0; k < labels.size(); ++k)
        is_c[k] = PyUnicode_Check(labels[k].ptr()) && nb::equals(labels[k], py::str("C"));
    if (std::find(is_c.begin(), is_c.end(), 1) == is_c.end()) return {};  // no row rated C
    std::vector<char> out(rating.size(), 0);
    for (std::size_t r = 0; r < rating.size(); ++r)
        out[r] = rating[r] >= 0 && is_c[static_cast<std::size_t>(rating[r])];
    return out;
}

// The fill on the rows themselves, with the data columns of the preparation.
// A column read in place is copied only when the fill writes into it, and a
// downgraded bond's zeros are written into a column when it is read.
void downgrade_rows(Rows& rows) {
    const std::size_t n = rows.size();
    const std::vector<char> c_rows = rated_c(rows.rating, rows.rating_labels);
    const bool any_c = std::find(c_rows.begin(), c_rows.end(), 1) != c_rows.end();
    std::vector<char> gap(n, 0);
    std::vector<const Rows::Column*> whole;  // data columns without a missing value
    for (const char* name : kFillnaData) {
        Rows::Column& column = rows.number_column(name);
        if (any_c) {
            double* v = column.edit().data();
            for (std::size_t r = 0; r < n; ++r)
                if (c_rows[r]) v[r] = 0.0;
        }
        const double* v = column.stored().data();
        char missing = 0;
        for (std::size_t r = 0; r < n; ++r) {
            const char m = std::isnan(v[r]);
            gap[r] |= m;
            missing |= m;
        }
        if (!missing) whole.push_back(&column);
    }
    const Downgrade d =
        downgrade_codes(rows.bond, rows.n_bonds, rows.date, gap, rows.rating, rows.rating_labels);
    if (!d.any_kept) return;
    rows.ratings_rewritten = true;
    rows.zero_filled.assign(n, 0);
    bool any = false;
    for (std::size_t r = 0; r < n; ++r) {
        rows.zero_filled[r] = rows.bond[r] >= 0 && d.downgraded[static_cast<std::size_t>(rows.bond[r])];
        any |= rows.zero_filled[r] != 0;
    }
    if (!any) return;
    for (auto& c : rows.columns)
        c.zeros_due = c.number && std::find(whole.begin(), whole.end(), &c) == whole.end();
}

py::object downgrade_fillna(py::object chinafixedinfo, py::object data_list) {
    const nb::Door door("downgrade_fillna");
    const char* name = "chinafixedinfo";
    py::object frame = chinafixedinfo;
    if (door.reads()) {
        frame = chinafixedinfo = nb::read_held(chinafixedinfo, name, nb::Days::each);
        nb::refuse_text(data_list, "data_list");
        require_bond_date_index(chinafixedinfo, name);
        py::object columns = frame.attr("columns");
        py::list absent;
        for (py::handle n : py::list(data_list))
            if (!nb::truthy(columns.attr("__contains__")(n))) absent.append(n);
        if (py::len(absent) > 0)
            nb::raise_builtin(
                PyExc_KeyError,
                std::string("Argument 'data_list' names columns that 'chinafixedinfo' lacks: ") +
                    py::str(absent).cast<std::string>());
    }
    py::list names(data_list);
    py::object rating_column = column_of(frame, kRating, name);
    py::object index = frame.attr("index");
    const LevelCodes bond = first_met(index, nb::level_position(index, "order_book_id"), name);
    const DateCodes date = date_codes(index, 1, name);
    const nb::Factorized f = nb::factorize_texts(rating_column);
    std::vector<std::int32_t> rating(f.codes.begin(), f.codes.end());
    const py::list labels(f.uniques);
    const std::size_t n = rating.size();

    const std::vector<char> c_rows = rated_c(rating, labels);
    if (std::find(c_rows.begin(), c_rows.end(), 1) != c_rows.end()) {
        py::array_t<bool> mask(static_cast<py::ssize_t>(n));
        for (std::size_t r = 0; r < n; ++r) mask.mutable_at(static_cast<py::ssize_t>(r)) = c_rows[r] != 0;
        for (py::handle column : names) frame[column] = frame[column].attr("mask")(mask, 0);
    }
    py::array_t<bool> gaps = frame[names].attr("isna")().attr("any")("axis"_a = 1).attr("to_numpy")();
    std::vector<char> gap(gaps.data(), gaps.data() + gaps.size());
    const Downgrade d = downgrade_codes(bond.code, bond.size, date, gap, rating, labels);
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

// The treasury curve of each day of the calendar; a day without valuations
// or without a curve is missing data.
std::vector<curves::LinearCurve> treasury_curves(std::span<const std::int64_t> day_of_row,
                                                 const std::vector<std::int64_t>& days,
                                                 const py::object& day_labels, const py::object& curve) {
    std::vector<char> valued(days.size(), 0);
    for (std::int64_t d : day_of_row)
        if (d >= 0) valued[static_cast<std::size_t>(d)] = 1;
    // The curve's row of each day (its first row of that day).
    const std::vector<std::int32_t> curve_of_day =
        positions(days, nb::stamps_of(curve.attr("index"), nb::NaT::no_stamp, "yield_curve"));
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (!valued[i]) missing_on(kValuationLabel, day_labels[py::int_(i)]);
        if (curve_of_day[i] < 0) missing_on(kTreasuryCurve, day_labels[py::int_(i)]);
    }
    const nb::DoubleArray tenors = nb::as_doubles(curve.attr("columns"));
    const nb::DoubleArray rates = nb::as_doubles(curve);
    const Panel<const double> curve_cells = nb::panel(rates);
    if (curve_cells.cols != static_cast<std::size_t>(tenors.size()))
        nb::raise_builtin(PyExc_TypeError, "the treasury curve must be a frame of rates by date and tenor");
    return cm::day_curves(curve_cells, nb::view(tenors), curve_of_day);
}

// Per row on a day of the calendar and with a bond: its day's curve at its
// remaining maturity; NaN for any other row.
std::vector<double> rates_of_rows(const std::vector<std::int64_t>& bond, std::vector<std::int64_t> day_of_row,
                                  std::span<const double> repayment,
                                  std::span<const curves::LinearCurve> curve_of_day) {
    for (std::size_t r = 0; r < day_of_row.size(); ++r)
        if (bond[r] < 0) day_of_row[r] = -1;
    return cm::rates_at_maturity(curve_of_day, day_of_row, repayment);
}

// The rates per day of the calendar and bond (in the order first met along
// the days), as frames show them.
struct RateGrid {
    std::vector<std::int64_t> bond_of_column;
    std::vector<double> cells;  // days x columns
    std::size_t cols() const { return bond_of_column.size(); }
};

RateGrid rate_grid(const std::vector<std::int64_t>& bond, std::size_t n_bonds,
                   std::span<const std::int64_t> day_of_row, std::span<const double> rate,
                   std::size_t n_days) {
    // Rows by day, in row order.
    std::vector<std::size_t> start(n_days + 1, 0);
    for (std::int64_t d : day_of_row)
        if (d >= 0) ++start[static_cast<std::size_t>(d) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<std::size_t> rows_on(start.back()), at(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < day_of_row.size(); ++r)
        if (day_of_row[r] >= 0) rows_on[at[static_cast<std::size_t>(day_of_row[r])]++] = r;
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
    out.cells.assign(n_days * cols, kNaN);
    for (std::size_t i = 0; i < n_days; ++i)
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
    const nb::Door door("get_yield_curve_data");
    const char* name = "chinafixedinfo";
    py::object days = trading_dates;
    if (door.reads()) {
        chinafixedinfo = nb::read_held(chinafixedinfo, name, nb::Days::each);
        days = nb::read_days(trading_dates, "trading_dates", nb::Days::period).attr("copy")();
        require_bond_date_index(chinafixedinfo, name);
    }
    py::object curve = nb::module_attr(kModule, "fixedinfo").attr("get_treasury_bond_yield")(days);
    py::object index = chinafixedinfo.attr("index");
    const LevelCodes bond = first_met(index, 0, name);
    const std::vector<double> repayment =
        numbers_of(column_of(chinafixedinfo, "period_of_repayment", name), name);
    const std::vector<std::int64_t> stamps = nb::int64s(nb::ns_stamps(days));
    const std::vector<std::int64_t> day_of_row = date_codes(index, 1, name).positions_in(stamps);
    const std::vector<double> rate =
        rates_of_rows(bond.code, day_of_row, repayment, treasury_curves(day_of_row, stamps, days, curve));
    const RateGrid g = rate_grid(bond.code, bond.size, day_of_row, rate, stamps.size());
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
    Rows rows;  // after the fill
    py::list bond_list;
    py::object calendar;                // the client's days as given (its second answer)
    py::object dates;                   // the same days as a DatetimeIndex
    std::vector<std::int64_t> days;     // their stamps
    std::vector<std::int64_t> code;     // per bond of the list, its code among the rows' bonds (-1: none)
    std::vector<std::int32_t> on_days;  // days x the rows' bonds: the row of each pair, -1 for none
    py::object curve;
    // The treasury curve of each day, or (none) the daily changes of the rates
    // a replaced stage gave as a frame on the days after the first.
    std::vector<curves::LinearCurve> curves;
    py::object rate_change_frame = py::none();
    std::size_t later() const { return days.empty() ? 0 : days.size() - 1; }
    // The row of the list's bond i on day d, -1 for none.
    std::int32_t row_of(std::size_t i, std::size_t d) const {
        return code[i] < 0 ? -1 : on_days[d * rows.n_bonds + static_cast<std::size_t>(code[i])];
    }
    // Days since the day before, in years of 365 days (day 0 has none).
    std::vector<double> year_fractions() const {
        std::vector<double> out(days.size(), kNaN);
        for (std::size_t d = 1; d < days.size(); ++d)
            out[d] = static_cast<double>(day_of(days[d]) - day_of(days[d - 1])) / 365.0;
        return out;
    }
};

Preparation prepare(const py::object& bond_list, const py::object& start_date, const py::object& end_date) {
    const char* name = "chinafixedinfo";
    Preparation p;
    py::object previous_start_date = nb::ask("bond.get_previous_trading_date", start_date);
    py::list fields = nb::text_list({"ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod",
                                     "period_of_repayment", "implied_credit_rate"});
    py::object fetched =
        nb::module(kModule)
            .attr("fixedinfo")
            .attr("get_chinabond_valuation")(bond_list, fields, previous_start_date, end_date);
    Rows rows = read_rows(fetched, name);
    clean_ratings(rows);

    const std::vector<std::int64_t> calendar_days = nb::stamps_of(
        nb::ask("bond.get_trading_dates", previous_start_date, end_date), nb::NaT::refused, "trading_dates");
    // The calendar's days some row is valued on (a day repeated in the calendar at its first place).
    std::vector<char> valued(calendar_days.size(), 0);
    const std::vector<char>& occurring = rows.date.occurring();
    const std::vector<std::int32_t> on_calendar = positions(rows.date.stamps, calendar_days);
    for (std::size_t c = 0; c < occurring.size(); ++c)
        if (occurring[c] && on_calendar[c] >= 0) valued[static_cast<std::size_t>(on_calendar[c])] = 1;
    const std::vector<std::int32_t> first = positions(calendar_days, calendar_days);
    bool miss = false;
    for (std::size_t i = 0; i < calendar_days.size() && !miss; ++i)
        miss = !valued[static_cast<std::size_t>(first[i])];
    // Every bond re-dated onto the whole calendar before the changes are taken.
    if (miss) rows = redated(rows, calendar_days, name);

    // Day-over-day changes along each bond's own rows.
    cm::DayChanges changes =
        cm::day_changes(rows.bond, rows.n_bonds, rows.number("ytm"), rows.number("modified_duration"),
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

    p.calendar = nb::ask("bond.get_trading_dates", previous_start_date, end_date);
    p.dates = nb::requested_ascending_dates(p.calendar, "trading_dates");
    p.days = nb::int64s(nb::ns_stamps(p.dates));
    const std::vector<std::int64_t> day_of_row = rows.date.positions_in(p.days);
    if (own("get_yield_curve_data", originals->get_yield_curve_data)) {
        p.curve = nb::module_attr(kModule, "fixedinfo").attr("get_treasury_bond_yield")(p.calendar);
        p.curves = treasury_curves(day_of_row, p.days, p.dates, p.curve);
    } else {
        py::tuple curves = nb::unpacked(nb::module_attr(kModule, "get_yield_curve_data")(
                                            to_frame(rows, own_index(rows)), p.dates.attr("copy")()),
                                        2, "The result of get_yield_curve_data");
        p.curve = curves[0];
        p.rate_change_frame = slice_from(curves[1].attr("diff")().attr("iloc"), 1);
    }

    // The previous start only served the changes: its rows go, and every bond
    // of the list gets a row on every later day.
    const std::int64_t previous = nb::stamp_of(previous_start_date, nb::NaT::refused, "start_date");
    if (!rows.date.has(previous)) nb::raise_builtin_arg(PyExc_KeyError, previous_start_date);
    p.on_days = rows_on_days(rows, day_of_row, p.days.size(), name);
    nb::Labels known;
    for (py::handle b : rows.bonds) known.code(b);
    p.bond_list = py::list(bond_list);
    for (py::handle b : p.bond_list) p.code.push_back(known.find(b));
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
    const std::size_t later = p.later();
    std::vector<std::int64_t> final_row(p.code.size() * later, -1);
    std::vector<double> static_return(final_row.size(), kNaN);
    const std::vector<double> fraction = p.year_fractions();
    const std::span<const double> ytm = p.rows.number("ytm");
    for (std::size_t i = 0; i < p.code.size(); ++i)
        for (std::size_t j = 0; j < later; ++j) {
            const std::int32_t r = p.row_of(i, j + 1);
            if (r < 0) continue;
            final_row[i * later + j] = r;
            static_return[i * later + j] = ytm[static_cast<std::size_t>(r)] * fraction[j + 1];
        }
    py::object frame = to_frame(p.rows, index, final_row);
    frame["static_return"] = nb::series(static_return, index);
    py::object change = p.rate_change_frame;
    if (change.is_none()) {
        const std::vector<std::int64_t> day_of_row = p.rows.date.positions_in(p.days);
        const std::vector<double> rate =
            rates_of_rows(p.rows.bond, day_of_row, p.rows.number("period_of_repayment"), p.curves);
        const RateGrid g = rate_grid(p.rows.bond, p.rows.n_bonds, day_of_row, rate, p.days.size());
        const std::size_t cols = g.cols();
        std::vector<double> cells(later * cols);
        for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = g.cells[k + cols] - g.cells[k];
        change = rate_frame(g, p.rows.bonds, cells, slice_from(p.dates, 1), p.rows.level_names[0]);
    }
    return py::make_tuple(frame, p.curve, change);
}

py::tuple chinafixedinfo_preprocessing(py::object bond_list, py::object start_date, py::object end_date) {
    const nb::Door door("chinafixedinfo_preprocessing");
    if (door.reads()) {
        nb::require_given_ids(bond_list, "bond_list", "chinafixedinfo_preprocessing");
        start_date = nb::read_day(start_date, "start_date");
        end_date = nb::read_day(end_date, "end_date");
    }
    return prepared_frames(prepare(bond_list, start_date, end_date));
}

// ---- per-bond terms ---------------------------------------------------------------

// The prepared valuations laid out as dates x bonds, both sorted (as unstacking
// the bond level lays them out), with the daily change of each bond's treasury
// rate and the curve's mean move on the same dates. From the preparation
// itself only what the buckets read is laid out: the terms read its rows.
struct PreparedGrid {
    py::object dates;  // Index; the first date only serves as the previous day of the second
    std::vector<std::int64_t> days;
    py::object bonds;     // Index
    py::object distinct;  // the bonds in the order first met
    std::size_t rows = 0, cols = 0;
    std::vector<double> static_return, accrued_change, previous_dirty, previous_duration, delta_ytm,
        rate_change;
    std::vector<double> dirty, accrued;  // the day's own dirty price and accrued interest (empty: not given)
    std::vector<double> curve_shift;     // per date
    std::vector<std::int32_t> rating;    // codes into rating_labels, -1 for none
    py::list rating_labels;
    const Preparation* prepared = nullptr;
    std::vector<std::int64_t> column_bond;  // per column: its code among the prepared rows' bonds
};

// The curve's mean tenor move on each date, dropped on the curve's first two rows.
std::vector<double> curve_shift_on(const py::object& curve, const std::vector<std::int64_t>& days) {
    const char* name = "yield_curve_df";
    nb::require_frame(curve, name);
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
    nb::require_frame(change, name);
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
    const Layout lay(dates.codes, bonds.codes, g.rows, g.cols);
    if (lay.repeated) twice_on_a_date(name);
    auto spread = [&](const char* column) {
        return lay.spread_out(numbers_of(column_of(chinafixedinfo, column, name), name));
    };
    g.static_return = spread("static_return");
    g.accrued_change = spread("accrued_interest_change");
    g.previous_dirty = spread("previous_dirty_price_eod");
    g.previous_duration = spread("previous_modified_duration");
    g.delta_ytm = spread("delta_ytm");
    const py::object columns = chinafixedinfo.attr("columns");
    if (nb::truthy(columns.attr("__contains__")("dirty_price_eod")) &&
        nb::truthy(columns.attr("__contains__")("accrued_interest_eod"))) {
        g.dirty = spread("dirty_price_eod");
        g.accrued = spread("accrued_interest_eod");
    }
    g.rate_change = rate_change_on(interest_rate_change_df, g);
    g.curve_shift = curve_shift_on(yield_curve_df, g.days);
    if (!buckets) return g;
    g.distinct = nb::factorize(index.attr("get_level_values")(0), false).uniques;
    const nb::Factorized f = nb::factorize_texts(column_of(chinafixedinfo, kRating, name));
    g.rating_labels = py::list(f.uniques);
    g.rating.assign(g.rows * g.cols, -1);
    for (std::size_t r = 0; r < f.codes.size(); ++r)
        if (lay.cell[r] >= 0)
            g.rating[static_cast<std::size_t>(lay.cell[r])] = static_cast<std::int32_t>(f.codes[r]);
    return g;
}

// The grid straight from the preparation: the list's bonds sorted, on the
// days after the first, with what the buckets read.
PreparedGrid grid_of(const Preparation& p) {
    PreparedGrid g;
    g.prepared = &p;
    py::object list_index = nb::pd().attr("Index")(p.bond_list, "dtype"_a = "object");
    nb::Factorized sorted;
    if (nb::ascending_texts(p.bond_list)) {
        // Each bond once and in order already: sorted and first met alike.
        sorted.uniques = list_index;
        for (std::size_t i = 0; i < p.bond_list.size(); ++i)
            sorted.codes.push_back(static_cast<std::int64_t>(i));
        g.distinct = list_index;
    } else {
        sorted = nb::factorize(list_index, true);
        g.distinct = nb::factorize(list_index, false).uniques;
    }
    g.bonds = sorted.uniques;
    g.cols = sorted.size();
    // Each sorted bond's first place in the list.
    std::vector<std::int64_t> at(g.cols, -1);
    for (std::size_t i = 0; i < sorted.codes.size(); ++i) {
        const std::int64_t s = sorted.codes[i];
        if (s >= 0 && at[static_cast<std::size_t>(s)] < 0)
            at[static_cast<std::size_t>(s)] = static_cast<std::int64_t>(i);
    }
    g.column_bond.resize(g.cols);
    for (std::size_t s = 0; s < g.cols; ++s) g.column_bond[s] = p.code[static_cast<std::size_t>(at[s])];
    const std::size_t later = p.later();
    g.rows = later;
    g.dates = slice_from(p.dates, 1);
    for (std::size_t j = 0; j < later; ++j) g.days.push_back(day_of(p.days[j + 1]));
    const std::span<const double> duration = p.rows.stored("previous_modified_duration");
    const std::span<const double> dirty = p.rows.stored("dirty_price_eod");
    const std::span<const double> accrued = p.rows.stored("accrued_interest_eod");
    const std::vector<char>& zero = p.rows.zero_filled;
    g.previous_duration.assign(later * g.cols, kNaN);
    g.dirty.assign(later * g.cols, kNaN);
    g.accrued.assign(later * g.cols, kNaN);
    g.rating.assign(later * g.cols, -1);
    // Bond by bond: a bond's rows lie together.
    for (std::size_t s = 0; s < g.cols; ++s)
        for (std::size_t j = 0; j < later; ++j) {
            const std::int32_t r = p.row_of(static_cast<std::size_t>(at[s]), j + 1);
            if (r < 0) continue;
            const auto i = static_cast<std::size_t>(r);
            g.previous_duration[j * g.cols + s] =
                !zero.empty() && zero[i] && std::isnan(duration[i]) ? 0.0 : duration[i];
            g.dirty[j * g.cols + s] = dirty[i];
            g.accrued[j * g.cols + s] = accrued[i];
            g.rating[j * g.cols + s] = p.rows.rating[static_cast<std::size_t>(r)];
        }
    g.rating_labels = p.rows.rating_labels;
    if (!p.rate_change_frame.is_none()) g.rate_change = rate_change_on(p.rate_change_frame, g);
    g.curve_shift = curve_shift_on(p.curve, g.days);
    return g;
}

// The valuation rows of the preparation laid on its days, for the terms.
struct RowsInput {
    std::vector<double> shift, fraction;  // per calendar day
    cm::CampisiRows in;
};
RowsInput rows_input(const PreparedGrid& g, std::span<const cm::PaidOutTerm> paid) {
    const Preparation& p = *g.prepared;
    const Rows& rows = p.rows;
    RowsInput out;
    // The grid's dates start at the calendar's second.
    out.shift.assign(p.days.size(), kNaN);
    std::copy(g.curve_shift.begin(), g.curve_shift.end(), out.shift.begin() + 1);
    out.fraction = p.year_fractions();
    out.in =
        cm::CampisiRows{Panel<const std::int32_t>::row_major(p.on_days.data(), p.days.size(), rows.n_bonds),
                        g.column_bond,
                        rows.stored("ytm"),
                        rows.stored("accrued_interest_change"),
                        rows.stored("previous_dirty_price_eod"),
                        rows.stored("previous_modified_duration"),
                        rows.stored("delta_ytm"),
                        rows.stored("period_of_repayment"),
                        p.curves,
                        out.fraction,
                        out.shift,
                        rows.zero_filled,
                        paid};
    return out;
}

// The terms of a grid of frames, or of the preparation laid out as frames would be.
cm::CampisiTerms terms_on(const PreparedGrid& g) {
    if (g.prepared) {
        // A replaced stage gave the rate changes: the rows are laid out as its frames would be.
        PreparedGrid full = g;
        const Preparation& p = *g.prepared;
        const std::size_t n = g.rows * g.cols;
        const std::vector<double> fraction = p.year_fractions();
        const Rows& rows = p.rows;
        const std::span<const double> from[] = {rows.number("accrued_interest_change"),
                                                rows.number("previous_dirty_price_eod"),
                                                rows.number("delta_ytm")};
        std::vector<double>* to[] = {&full.accrued_change, &full.previous_dirty, &full.delta_ytm};
        for (auto* v : to) v->assign(n, kNaN);
        full.static_return.assign(n, kNaN);
        const std::span<const double> ytm = rows.number("ytm");
        for (std::size_t j = 0; j < g.rows; ++j)
            for (std::size_t s = 0; s < g.cols; ++s) {
                const std::int64_t b = g.column_bond[s];
                const std::int32_t r =
                    b < 0 ? -1 : p.on_days[(j + 1) * rows.n_bonds + static_cast<std::size_t>(b)];
                if (r < 0) continue;
                const auto i = static_cast<std::size_t>(r);
                full.static_return[j * g.cols + s] = ytm[i] * fraction[j + 1];
                for (std::size_t c = 0; c < 3; ++c) (*to[c])[j * g.cols + s] = from[c][i];
            }
        full.prepared = nullptr;
        return terms_on(full);
    }
    return cm::campisi_terms({panel(g.static_return, g.rows, g.cols), panel(g.accrued_change, g.rows, g.cols),
                              panel(g.previous_dirty, g.rows, g.cols),
                              panel(g.previous_duration, g.rows, g.cols), panel(g.delta_ytm, g.rows, g.cols),
                              panel(g.rate_change, g.rows, g.cols), g.curve_shift});
}

py::dict calc_attribution_terms(py::object chinafixedinfo, py::object yield_curve_df,
                                py::object interest_rate_change_df) {
    const nb::Door door("calc_attribution_terms");
    if (door.reads()) {
        chinafixedinfo = nb::read_held(chinafixedinfo, "chinafixedinfo", nb::Days::each);
        yield_curve_df = nb::read_dated(yield_curve_df, "yield_curve_df", nb::Days::period);
        interest_rate_change_df =
            nb::read_dated(interest_rate_change_df, "interest_rate_change_df", nb::Days::once);
    }
    const PreparedGrid g = grid_of_frames(chinafixedinfo, yield_curve_df, interest_rate_change_df, false);
    const cm::CampisiTerms t = terms_on(g);
    py::object dates = slice_from(g.dates, 1);
    py::dict out;
    for (std::size_t k = 0; k < 7; ++k)
        out[kTerms[k]] = frame_of(*t.parts()[k], dates, g.bonds, py::str("date"), py::str("order_book_ids"));
    return out;
}

// ---- bond report --------------------------------------------------------------------

py::object get_individual_bond_report(py::object portfolio_weight, py::object chinafixedinfo,
                                      py::object implied_credit_rate_df, py::object level_1_sector) {
    const char* function = "get_individual_bond_report";
    const nb::Door door(function);
    // Each of its kind, and each MultiIndex whole, before pandas reads them.
    if (door.reads()) {
        for (const auto& [value, name] :
             {std::pair{&portfolio_weight, "portfolio_weight"}, std::pair{&chinafixedinfo, "chinafixedinfo"},
              std::pair{&implied_credit_rate_df, "implied_credit_rate_df"}})
            nb::require_frame(*value, name, function);
        nb::require_series(level_1_sector, "level_1_sector", function);
        portfolio_weight = nb::read_dated(portfolio_weight, "portfolio_weight", nb::Days::request);
        // The bonds, asked of the client below.
        nb::require_ids(portfolio_weight.attr("columns"), "portfolio_weight");
        chinafixedinfo = nb::read_held(chinafixedinfo, "chinafixedinfo", nb::Days::each);
        implied_credit_rate_df =
            nb::read_dated(implied_credit_rate_df, "implied_credit_rate_df", nb::Days::once);
    }
    py::object averaged = portfolio_weight.attr("mean")()
                              .attr("sort_values")("ascending"_a = false, "na_position"_a = "last")
                              .attr("iloc")[py::slice(0, 20, 1)];
    py::object report = averaged.attr("to_frame")();
    py::object bonds = report.attr("index");
    py::list symbol_abbreviation;
    for (py::handle id : bonds)
        symbol_abbreviation.append(nb::ask("bond.instruments", id).attr("abbrev_symbol"));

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
    const nb::Door door("get_bonds_sector");
    if (door.reads()) nb::require_given_ids(order_book_ids, "order_book_ids", "get_bonds_sector");
    py::object pd = nb::pd();
    py::object info = nb::ask_call("bond.get_basic_info", py::make_tuple(order_book_ids),
                                   py::dict("fields"_a = nb::text_list({"sector1", "sector2"})));
    py::object result = pd.attr("Series")("index"_a = order_book_ids, "dtype"_a = "object");
    if (info.is_none() || nb::truthy(info.attr("empty"))) return result;
    info = info.attr("reindex")("columns"_a = nb::text_list({"sector1", "sector2"}));
    py::object sector_map = nb::module_attr(kModule, "_sector_map");
    py::set asked(result.attr("index"));
    py::dict label;
    py::list ids = info.attr("index").attr("tolist")();
    py::list level1 = info["sector1"].attr("tolist")();
    py::list level2 = info["sector2"].attr("tolist")();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        py::object o = ids[i], s1 = level1[i], s2 = level2[i];
        if (nb::is_missing(s1) || !asked.contains(o)) continue;
        const bool has2 = !nb::is_missing(s2);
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
    std::vector<cm::Cells> cells;  // per term, dates x bonds
    std::vector<char> folded;      // per date: moved into a later return date
    std::size_t cols = 0;

    // The terms worked out on the grid, with the dates and bonds their frames would carry.
    TermCells(cm::CampisiTerms t, const PreparedGrid& g) : TermCells(g) {
        keys.assign(std::begin(kTerms), std::end(kTerms));
        for (cm::Cells* part : t.parts()) cells.push_back(std::move(*part));
    }

    // The days and bonds of the terms worked out on the grid, whose spread cells
    // come later (the other terms are summed as they are worked out).
    explicit TermCells(const PreparedGrid& g) {
        keys.emplace_back("spread_return");
        index = slice_from(g.dates, 1);
        bonds = g.bonds;
        days.assign(g.days.begin() + (g.days.empty() ? 0 : 1), g.days.end());
        cols = g.cols;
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

    const cm::Cells& of(const char* key) const {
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
// return dates, is added bond by bond to the next return date: per term row,
// the row it goes into (-1 for none). The calendars are asked only when a
// term date falls outside the return dates.
std::vector<std::int64_t> interbank_only_folds(TermCells& t, const std::vector<std::int64_t>& return_days) {
    std::vector<std::int64_t> into(t.days.size(), -1);
    const auto is_return = first_positions(return_days);
    std::vector<std::int64_t> outside;
    for (std::int64_t d : t.days)
        if (!is_return.contains(d)) outside.push_back(d);
    if (outside.empty()) return into;
    std::sort(outside.begin(), outside.end());
    const std::vector<std::int64_t> only = nb::interbank_only_days(outside);
    const std::unordered_set<std::int64_t> only_set(only.begin(), only.end());
    std::vector<std::int64_t> sorted_rd = return_days;
    std::sort(sorted_rd.begin(), sorted_rd.end());
    const auto row_of = first_positions(t.days);
    for (std::size_t r = 0; r < t.days.size(); ++r) {
        if (!only_set.contains(t.days[r])) continue;
        auto next = std::upper_bound(sorted_rd.begin(), sorted_rd.end(), t.days[r]);
        if (next == sorted_rd.end()) continue;
        auto to = row_of.find(*next);
        if (to == row_of.end()) continue;
        into[r] = static_cast<std::int64_t>(to->second);
        t.folded[r] = 1;
    }
    return into;
}

// The bonds of the grid that stop being valued before its last day and paid
// out by then: each one's terms on the first day on or after its last payment.
std::vector<cm::PaidOutTerm> paid_out_terms(const PreparedGrid& g) {
    using norvane::core::time::kNanosPerDay;
    std::vector<cm::PaidOutTerm> out;
    if (g.dirty.empty() || g.rows < 2) return out;
    const auto valued = [&](std::size_t j, std::size_t s) {
        const double d = g.dirty[j * g.cols + s];
        return std::isfinite(d) && d > 0.0;  // a downgraded bond's gaps may read 0
    };
    py::list ids;
    std::vector<std::int64_t> last_valued;
    std::vector<std::size_t> column, last_row;
    for (std::size_t s = 0; s < g.cols; ++s) {
        std::size_t j = g.rows;
        while (j > 0 && !valued(j - 1, s)) --j;
        if (j == 0 || j == g.rows) continue;  // never valued, or valued to the end
        ids.append(g.bonds[py::int_(s)]);
        last_valued.push_back(g.days[j - 1] * kNanosPerDay);
        column.push_back(s);
        last_row.push_back(j - 1);
    }
    const auto finals = nb::final_payments(ids, last_valued, g.days.back() * kNanosPerDay);
    for (std::size_t i = 0; i < finals.size(); ++i) {
        if (!finals[i]) continue;
        const cm::FinalPayment& f = *finals[i];
        std::size_t on = last_row[i] + 1;
        while (on < g.rows && g.days[on] * kNanosPerDay < f.stamp) ++on;
        if (on == g.rows) continue;
        const std::size_t at = last_row[i] * g.cols + column[i];
        const double dirty = g.dirty[at];
        out.push_back(
            {on - 1, column[i], f.amount / dirty - 1.0, (f.amount - f.principal - g.accrued[at]) / dirty});
    }
    return out;
}

// The terms of the paid-out days written into term frames, by date and bond.
void book_paid_out(TermCells& t, const PreparedGrid& g, std::span<const cm::PaidOutTerm> paid) {
    if (paid.empty()) return;
    const auto row_of = first_positions(t.days);
    nb::Labels bonds;
    for (py::handle b : t.bonds) bonds.code(b);
    for (const cm::PaidOutTerm& p : paid) {
        const auto row = row_of.find(g.days[p.day + 1]);
        const std::int32_t col = bonds.find(g.bonds[py::int_(p.column)]);
        if (row == row_of.end() || col < 0) continue;
        const std::array<double, 7> v = cm::paid_out_terms(p.income, p.coupon);
        for (std::size_t k = 0; k < v.size(); ++k) {
            const auto key = std::find(t.keys.begin(), t.keys.end(), kTerms[k]);
            if (key == t.keys.end()) continue;
            t.cells[static_cast<std::size_t>(key - t.keys.begin())]
                   [row->second * t.cols + static_cast<std::size_t>(col)] = v[k];
        }
    }
}

// Holding weights moved onto the return dates: row i of the result is the
// holding row i (the last holding date earns on the shifted end).
struct ReturnWeights {
    py::object dates;
    std::vector<std::int64_t> days;
    py::object held;              // keeps `weights` alive
    Panel<const double> weights;  // return dates x bonds
    py::list bonds;
    std::vector<std::int32_t> term_col;  // per weighted bond, its term column or -1
};

// The weights' cells, read where they lie when the frame is one block of
// float64 laid out by date (a block by bond is turned once: every sum runs
// along the dates); any other frame of numbers converted once.
void read_weights(ReturnWeights& w, const py::object& frame, const char* name) {
    const auto rows = static_cast<std::size_t>(py::len(frame.attr("index")));
    const auto cols = static_cast<std::size_t>(py::len(frame.attr("columns")));
    py::object values = frame.attr("to_numpy")();
    if (py::isinstance<py::array>(values) &&
        py::reinterpret_borrow<py::array>(values).dtype().equal(py::dtype::of<double>())) {
        values = nb::np().attr("ascontiguousarray")(values);
        nb::FloatBlock block = nb::float_block(values, rows, cols, name);
        w.held = std::move(block.array);
        w.weights = block.cells;
        return;
    }
    nb::DoubleArray cells = nb::frame_numbers(frame, name);
    w.weights = Panel<const double>::row_major(cells.data(), rows, cols);
    w.held = std::move(cells);
}

// The dates of the portfolio's terms: return dates and remaining term dates, ascending.
std::vector<std::int64_t> summed_days(const ReturnWeights& w, const TermCells& t) {
    std::vector<std::int64_t> days = w.days;
    for (std::size_t r = 0; r < t.days.size(); ++r)
        if (!t.folded[r]) days.push_back(t.days[r]);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

py::object summed_frame(const std::vector<double>& sums, const std::vector<std::int64_t>& days,
                        const std::vector<std::string>& keys, const py::object& index_name) {
    py::list labels;
    for (const auto& key : keys) labels.append(key);
    return frame_of(sums, nb::datetime_index_from_days(days), nb::pd().attr("Index")(labels), index_name);
}

// Per date and term: the sum over the bonds of weight x term, missing products skipped.
py::object weighted_terms(const ReturnWeights& w, const TermCells& t, const py::object& index_name) {
    const std::vector<std::int64_t> days = summed_days(w, t);
    const auto weight_row_of = first_positions(w.days);
    const auto term_row_of = t.rows();
    std::vector<std::int64_t> weight_row(days.size(), -1), term_row(days.size(), -1);
    for (std::size_t u = 0; u < days.size(); ++u) {
        if (auto at = weight_row_of.find(days[u]); at != weight_row_of.end())
            weight_row[u] = static_cast<std::int64_t>(at->second);
        if (auto at = term_row_of.find(days[u]); at != term_row_of.end())
            term_row[u] = static_cast<std::int64_t>(at->second);
    }
    std::vector<Panel<const double>> terms;
    for (const auto& cells : t.cells) terms.push_back(panel(cells, t.days.size(), t.cols));
    return summed_frame(at::weighted_term_sums(w.weights, terms, weight_row, term_row, w.term_col), days,
                        t.keys, index_name);
}

// The same from the preparation's rows, the terms summed as they are worked
// out; the spread cells are kept in `t` for the buckets.
py::object held_terms(const ReturnWeights& w, TermCells& t, const PreparedGrid& g,
                      const std::vector<std::int64_t>& into, const py::object& index_name,
                      std::span<const cm::PaidOutTerm> paid) {
    const RowsInput rows = rows_input(g, paid);
    const auto weight_row_of = first_positions(w.days);
    std::vector<std::int64_t> weight_row(t.days.size(), -1);
    for (std::size_t e = 0; e < t.days.size(); ++e)
        if (auto at = weight_row_of.find(t.days[e]); at != weight_row_of.end())
            weight_row[e] = static_cast<std::int64_t>(at->second);
    cm::HeldTerms held = cm::held_terms(rows.in, {w.weights, w.term_col, weight_row, into});
    t.cells.push_back(std::move(held.spread));

    const std::vector<std::int64_t> days = summed_days(w, t);
    const auto term_row_of = t.rows();
    std::vector<std::string> keys(std::begin(kTerms), std::end(kTerms));
    std::vector<double> sums(days.size() * keys.size(), 0.0);
    for (std::size_t u = 0; u < days.size(); ++u)
        if (auto at = term_row_of.find(days[u]); at != term_row_of.end())
            std::copy_n(held.sums.begin() + static_cast<std::ptrdiff_t>(at->second * keys.size()),
                        keys.size(), sums.begin() + static_cast<std::ptrdiff_t>(u * keys.size()));
    return summed_frame(sums, days, keys, index_name);
}

// Each bond's type, "其他" for none: the bond types' series filled and read
// as a dict (a repeated bond: its last type). Texts are read natively.
py::dict sectors_by_bond(const py::object& types) {
    py::object values = types.attr("to_numpy")();
    const bool texts = py::isinstance(types, nb::pd().attr("Series")) && py::isinstance<py::array>(values) &&
                       py::reinterpret_borrow<py::array>(values).dtype().kind() == 'O';
    if (!texts) return types.attr("fillna")(kNoSector).attr("to_dict")();
    const py::list labels(types.attr("index").attr("tolist")()), kinds(values.attr("tolist")());
    py::dict out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        py::handle kind = kinds[i];
        if (!PyUnicode_Check(kind.ptr()) && !nb::is_missing(kind))
            return types.attr("fillna")(kNoSector).attr(
                "to_dict")();  // pandas boxes other values its own way
        out[labels[i]] = nb::is_missing(kind) ? py::str(kNoSector) : py::reinterpret_borrow<py::object>(kind);
    }
    return out;
}

// The six bucket frames: weight, duration and spread return by implied rating
// (on the return date itself) and by bond type.
py::dict bucket_frames(const ReturnWeights& w, const TermCells& t, const PreparedGrid& g) {
    const std::size_t rows = w.days.size(), cols = w.bonds.size();
    const auto grid_row_of = first_positions(g.days);
    const auto term_row_of = t.rows();
    const cm::Cells& spread = t.of("spread_return");
    nb::Labels grid_bonds;
    for (py::handle b : g.bonds) grid_bonds.code(b);
    std::vector<std::int32_t> grid_col(cols);
    for (std::size_t c = 0; c < cols; ++c) grid_col[c] = grid_bonds.find(w.bonds[c]);

    // Labels coded: the ratings with "other" for none, the bond types with "其他".
    py::list rating_labels, rating_all(g.rating_labels);
    rating_all.append(py::str(kNoRating));
    const std::vector<std::int32_t> rating_code = dedupe(rating_all, rating_labels);
    const std::int32_t no_rating = rating_code.back();
    const py::dict sector_of = sectors_by_bond(nb::module_attr(kModule, "get_bonds_sector")(g.distinct));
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
    const Panel<const double> weight = w.weights;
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

// The bonds held at a weight other than 0 on a return date the valuations do
// not reach (before a bond's first day with a valuation and one the day before,
// or after its last): their terms count 0.0 in the sums.
void report_unvalued(const ReturnWeights& w, const PreparedGrid& g) {
    nb::Labels grid_bonds;
    for (py::handle b : g.bonds) grid_bonds.code(b);
    nb::DataGap gap;
    gap.what = "ChinaBond valuations";
    gap.consequence = "their Campisi terms are 0.0 there";
    gap.entry = "calc_portfolio_attribution_terms";
    gap.argument = "portfolio_weight";
    gap.set_ids(w.bonds);
    for (std::size_t c = 0; c < w.bonds.size(); ++c) {
        const std::int32_t col = grid_bonds.find(w.bonds[c]);
        for (std::size_t r = 0; col >= 0 && r < g.rows; ++r)
            if (!std::isnan(g.previous_duration[r * g.cols + static_cast<std::size_t>(col)]))
                gap.seen(c, g.days[r]);
    }
    for (std::size_t i = 0; i < w.days.size() && i < w.weights.rows; ++i) {
        for (std::size_t c = 0; c < w.bonds.size(); ++c) {
            const double x = w.weights(i, c);
            if (x == 0.0 || std::isnan(x)) continue;
            // A day between two valued ones is covered: the residual takes its move.
            if (gap.covers(c, w.days[i])) continue;
            gap.cells.emplace_back(c, w.days[i]);
        }
    }
    nb::report(std::move(gap));
}

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight, py::object last_return_date) {
    const nb::Door door("calc_portfolio_attribution_terms");
    const char* name = "portfolio_weight";
    py::object pd = nb::pd();
    if (door.reads()) {
        nb::require_frame(portfolio_weight, name);
        // Holding dates in order, each once: weights are moved one row down onto the return dates.
        portfolio_weight = nb::read_dated(portfolio_weight, name, nb::Days::period);
        // The bonds, asked of the client below.
        nb::require_ids(portfolio_weight.attr("columns"), name);
        if (!nb::truthy(portfolio_weight.attr("columns").attr("is_unique")))
            nb::raise_builtin(PyExc_ValueError, std::string("Argument '") + name +
                                                    "' holds a bond in two columns: one column each is read");
        if (!last_return_date.is_none())
            last_return_date = nb::read_day(last_return_date, "last_return_date");
    }
    py::object holding_index = portfolio_weight.attr("index");

    ReturnWeights w;
    read_weights(w, portfolio_weight, name);
    py::object start_date = holding_index[py::int_(0)];
    py::object end_date = holding_index[py::int_(-1)];
    py::object shifted_end_date = pd.attr("Timestamp")(nb::ask("bond.get_next_trading_date", end_date));
    if (!last_return_date.is_none() && nb::truthy(last_return_date.attr("__gt__")(shifted_end_date)))
        shifted_end_date = last_return_date;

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
    // The preparation's own terms are summed as they are worked out.
    bool summed_as_worked_out = false;
    if (own("calc_attribution_terms", originals->calc_attribution_terms)) {
        summed_as_worked_out = prepared && grid.rate_change.empty();
        if (summed_as_worked_out)
            terms.emplace(grid);
        else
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

    const std::vector<std::int64_t> into = interbank_only_folds(*terms, w.days);
    py::object term_name = terms->index_name();
    py::object index_name =
        nb::equals(holding_index.attr("name"), term_name) ? term_name : py::object(py::none());
    // A bond held to its final payments earns them after its last valuation.
    const std::vector<cm::PaidOutTerm> paid = paid_out_terms(grid);
    py::object portfolio_attribution_terms;
    if (summed_as_worked_out) {
        portfolio_attribution_terms = held_terms(w, *terms, grid, into, index_name, paid);
    } else {
        book_paid_out(*terms, grid, paid);
        for (auto& c : terms->cells) at::fold_rows(c, terms->cols, into);
        portfolio_attribution_terms = weighted_terms(w, *terms, index_name);
    }
    report_unvalued(w, grid);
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
    const nb::Door door("daily_campisi_attribution");
    if (door.reads()) {
        nb::require_frame(portfolio_attribution_terms, "portfolio_attribution_terms");
        nb::require_frame(benchmark_attribution_terms, "benchmark_attribution_terms");
        nb::require_series(portfolio_holding_return, "portfolio_holding_return");
        nb::require_series(benchmark_holding_return, "benchmark_holding_return");
        // Aligned by date: a date given twice would meet every row of that date.
        for (auto [value, name] : {std::pair{&portfolio_holding_return, "portfolio_holding_return"},
                                   std::pair{&portfolio_attribution_terms, "portfolio_attribution_terms"},
                                   std::pair{&benchmark_holding_return, "benchmark_holding_return"},
                                   std::pair{&benchmark_attribution_terms, "benchmark_attribution_terms"}}) {
            *value = nb::read_dated(*value, name, nb::Days::period);
            *value = nb::require_numbers(*value, name);
        }
    }
    // The total and residual columns go on copies: the caller's terms stay as given.
    portfolio_attribution_terms = portfolio_attribution_terms.attr("copy")();
    benchmark_attribution_terms = benchmark_attribution_terms.attr("copy")();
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

// The frames of a dict of them (terms by side, buckets by name) read as dates
// under the dict's name and key, and with `numbers` as numbers by that rule
// too; a new dict when one was converted.
py::object read_dated_values(const py::object& frames, const char* name,
                             std::optional<nb::NaN> numbers = std::nullopt) {
    if (!PyDict_Check(frames.ptr())) return frames;
    py::dict read;
    bool converted = false;
    for (auto item : py::reinterpret_borrow<py::dict>(frames)) {
        const std::string shown = std::string(name) + "[" + std::string(py::repr(item.first)) + "]";
        py::object frame = nb::read_dated(item.second, shown.c_str(), nb::Days::period);
        if (numbers) frame = nb::require_numbers(frame, shown.c_str(), *numbers);
        converted = converted || !frame.is(item.second);
        read[item.first] = frame;
    }
    return converted ? py::object(read) : frames;
}

// Every argument, in the order of the parameters. The holding returns are a
// side's, as daily_campisi_attribution reads them; the buckets are read as
// calc_tiltpick_attribution reads them (a missing value stays missing), which
// reads nothing again where they are handed to it.
void read_multiperiod_arguments(py::object& portfolio_holding_return, py::object& benchmark_holding_return,
                                py::object& attribution_terms_dict, py::object& portfolio_tiltpick_dict,
                                py::object& benchmark_tiltpick_dict, py::object& portfolio_linking,
                                py::object& benchmark_linking) {
    for (auto [value, name] : {std::pair{&portfolio_holding_return, "portfolio_holding_return"},
                               std::pair{&benchmark_holding_return, "benchmark_holding_return"}}) {
        *value = nb::read_dated(*value, name, nb::Days::period);
        *value = nb::require_numbers(*value, name);
    }
    attribution_terms_dict = read_dated_values(attribution_terms_dict, "attribution_terms_dict");
    portfolio_tiltpick_dict =
        read_dated_values(portfolio_tiltpick_dict, "portfolio_tiltpick_dict", nb::NaN::kept);
    benchmark_tiltpick_dict =
        read_dated_values(benchmark_tiltpick_dict, "benchmark_tiltpick_dict", nb::NaN::kept);
    for (auto [value, name] : {std::pair{&portfolio_linking, "portfolio_linking"},
                               std::pair{&benchmark_linking, "benchmark_linking"}}) {
        *value = nb::read_dated(*value, name, nb::Days::period);
        *value = nb::require_numbers(*value, name);
    }
}

py::tuple multiperiod_campisi_attribution(py::object portfolio_holding_return,
                                          py::object benchmark_holding_return,
                                          py::object attribution_terms_dict,
                                          py::object portfolio_tiltpick_dict,
                                          py::object benchmark_tiltpick_dict, py::object portfolio_linking,
                                          py::object benchmark_linking) {
    const nb::Door door("multiperiod_campisi_attribution");
    py::object pd = nb::pd();
    if (door.reads())
        read_multiperiod_arguments(portfolio_holding_return, benchmark_holding_return, attribution_terms_dict,
                                   portfolio_tiltpick_dict, benchmark_tiltpick_dict, portfolio_linking,
                                   benchmark_linking);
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
    nb::load_numpy_api();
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
