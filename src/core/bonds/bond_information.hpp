// The bond information of a cash-flow builder's trading dates, worked out in
// one pass over dates x bonds: which bonds a date has a record for, their
// short maturity date (the date up to which their payments are laid out) and
// payment count, and the flags that decide where their cash flows come from.
//
// Stamps are datetime64[ns] values, kNoDate where a date is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/rows.hpp"

namespace norvane::core::bonds {

inline constexpr std::int64_t kNoDate = std::numeric_limits<std::int64_t>::min();

enum class CouponMethod : std::uint8_t { zero_coupon, fixed_rate, other };

// A term in years that is an exact multiple of half a year (3, 2.5, 0.5; not
// 0.75, nor a missing term).
bool regular_term(double maturity_year) noexcept;

// Months between two coupon dates: infinite at frequency 0, missing without one.
double coupon_interval(double coupon_frequency) noexcept;

// The maturity a short valuation implies on `date`: the value date plus the
// years already run (whole days over 365) and the years still to run, in
// whole months, a half going to the even neighbour. Empty when no stamp
// reaches it.
std::optional<std::int64_t> maturity_from_valuation(std::int64_t value_date, double short_ttm,
                                                    std::int64_t date) noexcept;

// Coupon payments from the value date to the short maturity date: whole days
// over 365 times the frequency, a half going to the even neighbour.
double total_payment_number(std::int64_t value_date, std::int64_t short_maturity_date,
                            double coupon_frequency) noexcept;

// Dated records of each bond (the rows of a frame split by bond), each
// bond's in the data's order.
struct RecordsByBond {
    std::vector<std::size_t> first;  // bond b's records are [first[b], first[b + 1])
    std::vector<std::int64_t> stamps;

    // Rows without a bond (code < 0) are left out.
    RecordsByBond(std::span<const std::int32_t> bond_of_row, std::span<const std::int64_t> stamp_of_row,
                  std::size_t n_bonds);
    std::span<const std::int64_t> of(std::size_t bond) const noexcept {
        return {stamps.data() + first[bond], first[bond + 1] - first[bond]};
    }
};

// The basic information of the bonds, one entry per bond code.
struct BondBasics {
    std::span<const CouponMethod> coupon_method;
    std::span<const std::int64_t> value_date, maturity_date, initial_maturity_date;
    std::span<const double> maturity_year, coupon_frequency;
    std::span<const char> has_initial_cash_flow;
};

// ChinaBond valuations of the period, laid out on the dates x bonds grid.
struct DayValuations {
    const rows::RowGrid* rows = nullptr;  // null: no valuations at all
    std::span<const double> time_to_maturity, ytm;
    std::span<const char> has_curve;  // the row names its valuation curve (short valuations)
};

struct BondInformationInputs {
    BondBasics bonds;
    std::span<const std::int64_t> dates;  // the midnight of each date code of the grids
    DayValuations short_valuations, long_valuations;
    // Publication dates of each bond's coupon-rate records that carry a rate;
    // null when there are no coupon-rate records.
    const RecordsByBond* rate_publications = nullptr;
    // Exercise dates of each bond's option records; null without an option table.
    const RecordsByBond* exercises = nullptr;
};

// The records of every date, date by date, each date's bonds in code order.
struct BondInformation {
    std::vector<std::size_t> first;  // date d's records are [first[d], first[d + 1])
    std::vector<std::int32_t> bond;
    std::vector<std::int64_t> short_maturity_date;
    std::vector<double> total_payment_number;
    std::vector<char> with_option, rebuild;
    // Per date, the first bond whose maturity from its short valuation lies
    // beyond every stamp (-1 for none): that date has no records.
    std::vector<std::int32_t> beyond_dates;
};

// A date without short valuations has no records. A bond has a record on a
// date when its coupon method is zero-coupon or fixed-rate and its short
// maturity date, value date, frequency and short valuation (time to maturity,
// yield, curve) are all there. Its short maturity date is its next exercise
// date when it carries an option (valued to both horizons, or with option
// records) and its maturity date otherwise, or the maturity its short
// valuation implies when its maturity date was changed, its exercise date
// changed or its option is spent; such a bond, one whose coupon rate was
// changed by the date and one without an initial cash flow are rebuilt.
BondInformation bond_information(const BondInformationInputs& in);

}  // namespace norvane::core::bonds
