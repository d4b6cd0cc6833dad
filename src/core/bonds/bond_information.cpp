/*
 * Works out, date by date, which bonds get a record and how far their payments run. A first pass
 * gathers the facts that do not depend on the date; the main loop joins them with that date's
 * valuation rows and the option records to settle a short maturity date, a payment count and the
 * rebuild flag. Records go into parallel columns that must grow and shrink together, and an offset
 * closes each date. One bond code indexes the basics, the grids and the grouped records alike.
 */
#include "core/bonds/bond_information.hpp"

#include <algorithm>
#include <cmath>

#include "core/time/days.hpp"
#include "core/time/months.hpp"

namespace norvane::core::bonds {

// Multiples of a half are exact in binary, so the comparison needs no tolerance: 2.5 leaves 0,
// 0.75 leaves 0.25.
bool regular_term(double maturity_year) noexcept {
    // Python's remainder is zero exactly when C's is; a missing term is no multiple.
    return std::fmod(maturity_year, 0.5) == 0.0;
}

double coupon_interval(double coupon_frequency) noexcept {
    return 12.0 / coupon_frequency;
}

std::optional<std::int64_t> maturity_from_valuation(std::int64_t value_date, double short_ttm,
                                                    std::int64_t date) noexcept {
    const double run = static_cast<double>(time::days_between(value_date, date)) / 365.0;
    // With 730 days run and 1.26 years left, (1.26 + 2.0) * 12 = 39.12, so the maturity lies 39
    // months after the value date. An empty month count is passed on as no maturity.
    const auto months = time::whole_months(time::round_half_even((short_ttm + run) * 12.0));
    return months ? time::add_months_to_stamp(value_date, *months) : std::nullopt;
}

double total_payment_number(std::int64_t value_date, std::int64_t short_maturity_date,
                            double coupon_frequency) noexcept {
    const double days = static_cast<double>(time::days_between(value_date, short_maturity_date));
    // Rounding absorbs leap days: 1096 days at 2 payments a year come to about 6.01, counted as 6.
    return time::round_half_even(days / 365.0 * coupon_frequency);
}

RecordsByBond::RecordsByBond(std::span<const std::int32_t> bond_of_row,
                             std::span<const std::int64_t> stamp_of_row, std::size_t n_bonds)
    : first(n_bonds + 1, 0) {
    // Counting sort, with counts stored one place up so that the running sum turns them into start
    // offsets. Codes 1, 0, -1, 1 for two bonds count to 0, 1, 2 and sum to 0, 1, 3. A code must
    // lie below n_bonds.
    for (std::int32_t b : bond_of_row)
        if (b >= 0) ++first[static_cast<std::size_t>(b) + 1];
    for (std::size_t b = 0; b < n_bonds; ++b) first[b + 1] += first[b];
    stamps.resize(first[n_bonds]);
    // A copy of the starts serves as write positions, since of() still needs the offsets in
    // `first`. Scanning the rows in order keeps each bond's records in the data's order.
    std::vector<std::size_t> at(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < bond_of_row.size(); ++i)
        if (bond_of_row[i] >= 0) stamps[at[static_cast<std::size_t>(bond_of_row[i])]++] = stamp_of_row[i];
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a bond's records say whatever the date.
struct Fixed {
    std::vector<char> eligible, maturity_changed;
    std::vector<std::int64_t> rate_changed_from;  // a second rate published by then: the rate was changed
    std::vector<std::int64_t> first_exercise;     // over all the bond's option records
};

// Gathers the per-bond facts once, so that the loop over dates only compares them with its date.
// Null record tables leave the matching dates at kNoDate.
Fixed fixed_facts(const BondInformationInputs& in) {
    const BondBasics& b = in.bonds;
    const std::size_t n = b.coupon_method.size();
    Fixed f{std::vector<char>(n), std::vector<char>(n), std::vector<std::int64_t>(n, kNoDate),
            std::vector<std::int64_t>(n, kNoDate)};
    for (std::size_t i = 0; i < n; ++i) {
        f.eligible[i] = b.coupon_method[i] != CouponMethod::other;
        f.maturity_changed[i] = b.initial_maturity_date[i] != kNoDate && b.maturity_date[i] != kNoDate &&
                                b.initial_maturity_date[i] != b.maturity_date[i];
        if (in.rate_publications) {
            std::vector<std::int64_t> published;
            for (std::int64_t s : in.rate_publications->of(i))
                if (s != kNoDate) published.push_back(s);
            if (published.size() > 1) {
                // Only the second earliest publication matters, so a partial ordering is enough.
                // Two records of the same day count as two: the rate then counts as changed from
                // that day.
                std::nth_element(published.begin(), published.begin() + 1, published.end());
                f.rate_changed_from[i] = published[1];
            }
        }
        if (in.exercises)
            for (std::int64_t s : in.exercises->of(i))
                if (s != kNoDate) {
                    // The first dated record in the data's order, not the smallest date.
                    f.first_exercise[i] = s;
                    break;
                }
    }
    return f;
}

// Lets a bond without a row read as missing values, so the tests below need only isnan.
double at_row(std::span<const double> column, std::int32_t row) noexcept {
    return row < 0 ? kNaN : column[static_cast<std::size_t>(row)];
}

}  // namespace

BondInformation bond_information(const BondInformationInputs& in) {
    const BondBasics& b = in.bonds;
    const std::size_t n_bonds = b.coupon_method.size(), n_dates = in.dates.size();
    const Fixed fixed = fixed_facts(in);
    const rows::RowGrid* short_rows = in.short_valuations.rows;
    const rows::RowGrid* long_rows = in.long_valuations.rows;

    BondInformation out;
    out.first.reserve(n_dates + 1);
    out.first.push_back(0);
    out.beyond_dates.assign(n_dates, -1);
    for (std::size_t d = 0; d < n_dates; ++d) {
        const std::int64_t date = in.dates[d];
        // A grid can exist and still hold nothing for this date. Without short valuations the bond
        // loop does not run, and the date closes with an empty range.
        const bool has_short = short_rows && short_rows->dated[d];
        const bool has_long = long_rows && long_rows->dated[d];
        for (std::size_t i = 0; has_short && i < n_bonds; ++i) {
            if (!fixed.eligible[i]) continue;
            const auto bond = static_cast<std::int32_t>(i);
            const std::int32_t s = short_rows->row(d, bond);
            const double short_ttm = at_row(in.short_valuations.time_to_maturity, s);
            const double short_ytm = at_row(in.short_valuations.ytm, s);
            const bool has_curve = s >= 0 && in.short_valuations.has_curve[static_cast<std::size_t>(s)];

            // Valued to both horizons: the bond carries an option.
            bool with_option =
                has_long && !std::isnan(short_ttm) &&
                !std::isnan(at_row(in.long_valuations.time_to_maturity, long_rows->row(d, bond)));
            std::int64_t short_maturity = b.maturity_date[i];
            bool exercise_changed = false, option_spent = false;
            if (in.exercises) {
                const auto records = in.exercises->of(i);
                with_option = with_option || !records.empty();
                // Takes the first record in the data's order dated today or later, and falls back
                // on the maturity date when there is none.
                std::int64_t next = kNoDate;
                for (std::int64_t e : records)
                    if (e != kNoDate && e >= date) {
                        next = e;
                        break;
                    }
                if (next == kNoDate) next = b.maturity_date[i];
                // A missing date differs from every date: a bond without dated records has changed.
                const std::int64_t first = fixed.first_exercise[i];
                exercise_changed = first == kNoDate || next == kNoDate || first != next;
                // An exercise falling on the date itself already counts as spent. After the
                // fallback, `next` is missing only if the maturity date is missing too.
                option_spent = (first != kNoDate && next == kNoDate) || next == date;
                short_maturity = with_option ? next : b.maturity_date[i];
            }
            const double frequency = b.coupon_frequency[i];
            if (fixed.maturity_changed[i] || option_spent || exercise_changed) {
                // Without these inputs the date chosen above stands. A frequency of 0 or NaN fails
                // the comparison, so such a bond keeps its recorded date.
                if (b.value_date[i] != kNoDate && !std::isnan(short_ttm) && frequency > 0.0) {
                    const auto maturity = maturity_from_valuation(b.value_date[i], short_ttm, date);
                    if (!maturity) {
                        // Only the first such bond is noted. The loop goes on, and the records
                        // this date gathers are dropped after it.
                        if (out.beyond_dates[d] < 0) out.beyond_dates[d] = bond;
                        continue;
                    }
                    short_maturity = *maturity;
                }
            }
            // Tested after the maturity is settled, because the implied maturity can supply a date
            // that the basics lack.
            if (short_maturity == kNoDate || b.value_date[i] == kNoDate || std::isnan(frequency) ||
                !has_curve || std::isnan(short_ytm) || std::isnan(short_ttm))
                continue;
            const bool rate_changed =
                fixed.rate_changed_from[i] != kNoDate && fixed.rate_changed_from[i] <= date;
            out.bond.push_back(bond);
            out.short_maturity_date.push_back(short_maturity);
            out.total_payment_number.push_back(
                total_payment_number(b.value_date[i], short_maturity, frequency));
            out.with_option.push_back(with_option);
            out.rebuild.push_back(fixed.maturity_changed[i] || rate_changed || exercise_changed ||
                                  option_spent || !b.has_initial_cash_flow[i]);
        }
        // The date's own end is not pushed yet, so the last offset is where its records start.
        // Cutting every column back to it leaves the date empty and the earlier dates untouched.
        if (out.beyond_dates[d] >= 0) {
            const std::size_t kept = out.first.back();
            out.bond.resize(kept);
            out.short_maturity_date.resize(kept);
            out.total_payment_number.resize(kept);
            out.with_option.resize(kept);
            out.rebuild.resize(kept);
        }
        out.first.push_back(out.bond.size());
    }
    return out;
}

}  // namespace norvane::core::bonds
