#include "core/holdings/plausibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace hd = norvane::core::holdings;
using norvane::core::RowCodes;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Plausibility, GrossWeightSumsAbsoluteValuesPerDateSkippingMissingOnes) {
    // Two columns a row; rows on dates 1, 0, 1 and one on no date.
    const std::vector<double> values{0.6, -0.2, 5.0, kNaN, -0.3, 0.1, 99.0, 99.0};
    const std::vector<std::int16_t> codes{1, 0, 1, -1};
    const hd::GrossWeights gross = hd::gross_weights({values, 2, RowCodes::of<std::int16_t>(codes), 3});
    ASSERT_EQ(gross.by_date.size(), 3u);
    EXPECT_DOUBLE_EQ(gross.by_date[0], 5.0);
    EXPECT_DOUBLE_EQ(gross.by_date[1], 1.2);
    EXPECT_DOUBLE_EQ(gross.by_date[2], 0.0);
    EXPECT_EQ(gross.held, (std::vector<std::uint8_t>{1, 1, 0}));
}

// Rows grouped by date in runs longer and shorter than a block, a run
// broken at every place within a block, and a weight of 0 that still holds
// its date.
TEST(Plausibility, GrossWeightsAndHeldDatesOverRunsOfRows) {
    for (std::size_t cut = 0; cut < 40; ++cut) {
        std::vector<std::int8_t> codes(40, 2);
        std::fill(codes.begin() + static_cast<std::ptrdiff_t>(cut), codes.end(), std::int8_t{0});
        codes.push_back(3);
        std::vector<double> values(codes.size(), 1.0);
        values.back() = 0.0;
        const RowCodes rows = RowCodes::of<std::int8_t>(codes);
        const hd::GrossWeights gross = hd::gross_weights({values, 1, rows, 5});
        EXPECT_EQ(gross.by_date, (std::vector<double>{40.0 - cut, 0.0, double(cut), 0.0, 0.0})) << cut;
        const std::vector<std::uint8_t> held{cut<40, 0, cut> 0, 1, 0};
        EXPECT_EQ(gross.held, held) << cut;
        EXPECT_EQ(hd::held_dates(rows, 5), held) << cut;
    }
}

TEST(Plausibility, ReturnsLookInPercentWhenMostNonZeroOnesExceedOne) {
    const std::vector<std::int64_t> given{0, 1, 2, 3};
    const RowCodes codes = RowCodes::of<std::int64_t>(given);
    const std::vector<double> percent{1.5, 0.0, -2.0, 0.4};  // 2 of 3 non-zero beyond 1
    const hd::ReturnScale p = hd::return_scale({percent, 1, codes, 4});
    EXPECT_EQ(p.nonzero, 3u);
    EXPECT_EQ(p.beyond, 2u);
    EXPECT_TRUE(p.looks_percent());
    EXPECT_EQ(p.dates_beyond, (std::vector<char>{1, 0, 1, 0}));
    // Half is not most; NaN and infinities are not counted.
    const std::vector<double> half{1.5, 0.01, kNaN, std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(hd::return_scale({half, 1, codes, 4}).looks_percent());
}

// Sizes read off the bits: the edges of 0, 1 and infinity, and NaNs of every
// sign and payload.
TEST(Plausibility, SizesAtTheirEdges) {
    const double after_one = std::nextafter(1.0, 2.0), tiny = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values{1.0, -1.0, after_one, -after_one, tiny, -0.0, inf, -inf, kNaN, 0.5};
    const std::vector<std::int32_t> codes{0, 0, 1, 2, 0, 0, 0, 0, 0, 0};
    const hd::ReturnScale s = hd::return_scale({values, 1, RowCodes::of<std::int32_t>(codes), 3});
    EXPECT_EQ(s.nonzero, 6u);  // the ones, the two just beyond, the subnormal and 0.5
    EXPECT_EQ(s.beyond, 2u);
    EXPECT_EQ(s.dates_beyond, (std::vector<char>{0, 1, 1}));

    EXPECT_EQ(hd::first_missing(values), std::optional<std::size_t>(8));
    const double signalling = std::numeric_limits<double>::signaling_NaN();
    for (double nan : {-kNaN, signalling, -signalling})
        EXPECT_EQ(hd::first_missing(std::vector<double>{0.0, inf, nan}), std::optional<std::size_t>(2));
    EXPECT_EQ(hd::first_missing(std::vector<double>{0.0, -inf, inf, tiny}), std::nullopt);
    EXPECT_EQ(hd::first_missing(std::vector<double>{}), std::nullopt);

    const hd::NonFinite both = hd::first_non_finite(values);
    EXPECT_EQ(both.missing, std::optional<std::size_t>(8));
    EXPECT_EQ(both.infinite, std::optional<std::size_t>(6));
    EXPECT_EQ(both.first(), std::optional<std::size_t>(6));
    const hd::NonFinite negative = hd::first_non_finite(std::vector<double>{0.0, tiny, -inf, 1e308});
    EXPECT_EQ(negative.missing, std::nullopt);
    EXPECT_EQ(negative.first(), std::optional<std::size_t>(2));
    EXPECT_EQ(hd::first_non_finite(std::vector<double>{signalling, inf}).first(),
              std::optional<std::size_t>(0));
    EXPECT_FALSE(hd::first_non_finite(std::vector<double>{0.0, -0.0, 1e308, -tiny}).any());
    EXPECT_FALSE(hd::first_non_finite(std::vector<double>{}).any());
}

TEST(Plausibility, DistinctDaysOfStampsAscendingWithoutNaT) {
    const std::vector<std::int64_t> stamps{3 * kDay + 5, kNaT, -kDay + 1, 3 * kDay, 0};
    EXPECT_EQ(hd::distinct_days(stamps), (std::vector<std::int64_t>{-1, 0, 3}));
}

TEST(Plausibility, WeightsDatedOnTheOtherConvention) {
    const std::vector<std::int64_t> analysis{10, 11, 12};
    const std::vector<std::int64_t> raw{9, 10, 11}, shifted{10, 11, 12}, longer{8, 9, 10, 11, 12};
    struct Case {
        const std::vector<std::int64_t>& held;
        hd::Dating expected;
        bool otherwise;
    };
    for (const Case& c : {Case{raw, hd::Dating::raw, false}, Case{shifted, hd::Dating::raw, true},
                          Case{raw, hd::Dating::shifted, true}, Case{shifted, hd::Dating::shifted, false},
                          // holdings over a longer span fit either: nothing to say
                          Case{longer, hd::Dating::raw, false}, Case{longer, hd::Dating::shifted, false}})
        EXPECT_EQ(hd::dated_otherwise(c.held, analysis, c.expected), c.otherwise);
    EXPECT_FALSE(hd::dated_otherwise({}, analysis, hd::Dating::raw));
}

TEST(Plausibility, APeriodTheHoldingsReachOnOneDateAtMostLiesOutsideThem) {
    const std::vector<std::int64_t> analysis{10, 11, 12, 13};
    // Raw weights of the month before, the last close on the first date; of the month after, from the last
    // date.
    const std::vector<std::int64_t> before{5, 6, 7, 8, 9, 10}, after{13, 14, 15}, apart{20, 21},
        raw{9, 10, 11, 12};
    EXPECT_TRUE(hd::outside_period(before, analysis));
    EXPECT_TRUE(hd::outside_period(after, analysis));
    EXPECT_TRUE(hd::outside_period(apart, analysis));
    EXPECT_FALSE(hd::outside_period(raw, analysis));
    // Such weights are dated on neither convention.
    EXPECT_FALSE(hd::dated_otherwise(after, analysis, hd::Dating::raw));
    // Two dates or fewer: one held date is a dating of its own.
    EXPECT_FALSE(hd::outside_period(std::vector<std::int64_t>{11}, std::vector<std::int64_t>{10, 11}));
}

TEST(Plausibility, HeldReturnsSumWeightTimesReturnPerDate) {
    const std::vector<std::int8_t> codes{0, 0, 1, 2, -1};
    const std::vector<double> w{0.5, 0.5, 1.0, kNaN, 1.0}, r{0.02, kNaN, 0.01, 0.03, 9.0};
    const std::vector<double> held = hd::held_returns(RowCodes::of<std::int8_t>(codes), w, r, 4);
    EXPECT_DOUBLE_EQ(held[0], 0.01);  // the missing product skipped
    EXPECT_DOUBLE_EQ(held[1], 0.01);
    EXPECT_TRUE(std::isnan(held[2]));  // no product at all
    EXPECT_TRUE(std::isnan(held[3]));  // no row
    // A run longer than the registers it is summed in, a product missing inside it.
    const std::vector<std::int8_t> run(11, 0);
    std::vector<double> rw(11, 0.1), rr(11, 0.02);
    rr[6] = kNaN;
    EXPECT_NEAR(hd::held_returns(RowCodes::of<std::int8_t>(run), rw, rr, 1)[0], 0.02, 1e-16);
}

TEST(Plausibility, UnreturnedRowsAreHeldRowsWithoutAReturn) {
    const double inf = std::numeric_limits<double>::infinity();
    // Past a whole block of rows with returns, so that a block's sweep finds the rows of the next.
    std::vector<double> w(70, 0.01), r(70, 0.001);
    r[3] = kNaN;  // held without a return
    w[5] = 0.0;   // not held
    r[5] = kNaN;
    w[7] = kNaN;  // a missing weight holds nothing
    r[7] = kNaN;
    w[66] = -inf;  // held, short
    r[66] = kNaN;
    w[69] = -0.0;
    r[69] = kNaN;
    EXPECT_EQ(hd::unreturned_rows(w, r), (std::vector<std::size_t>{3, 66}));
    EXPECT_TRUE(hd::unreturned_rows(w, std::vector<double>(70, 0.0)).empty());
}

namespace {

// An ordinary fund's daily returns: a few tenths of a percent either way.
std::vector<double> ordinary(std::size_t n) {
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = 0.004 * std::sin(1.7 * static_cast<double>(i) + 0.3) + 0.0004;
    return r;
}

std::vector<double> compounded(const std::vector<double>& r, double base) {
    std::vector<double> out(r.size());
    double growth = 1.0;
    for (std::size_t i = 0; i < r.size(); ++i) out[i] = (growth *= 1.0 + r[i]) - 1.0 + base;
    return out;
}

std::vector<double> mapped(const std::vector<double>& r, double scale, double shift) {
    std::vector<double> out(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) out[i] = scale * r[i] + shift;
    return out;
}

}  // namespace

TEST(Plausibility, TheHoldingsReturnShowsTheScaleAndKindOfAFundsDailyReturns) {
    const std::vector<double> held = ordinary(40);
    // The fund earns a little beside its holdings (fees, trading).
    std::vector<double> fund = held;
    for (std::size_t i = 0; i < fund.size(); ++i) fund[i] += 0.0002 * std::cos(static_cast<double>(i));
    struct Case {
        std::vector<double> given;
        hd::ReturnForm form;
    };
    for (const Case& c :
         {Case{fund, hd::ReturnForm::plausible}, Case{mapped(fund, 100.0, 0.0), hd::ReturnForm::percent},
          Case{compounded(fund, 0.0), hd::ReturnForm::cumulative},
          Case{compounded(fund, 1.0), hd::ReturnForm::net_value},
          Case{mapped(fund, 1.0, 1.0), hd::ReturnForm::net_value}}) {
        const hd::ReturnShape shape = hd::daily_return_shape(c.given, held);
        EXPECT_EQ(shape.form, c.form) << c.given[1];
        EXPECT_TRUE(shape.by_holdings);
    }
    // Holdings that earn nothing, or on no fund's scale, leave it to the values alone.
    const std::vector<double> percent = mapped(fund, 100.0, 0.0);
    EXPECT_FALSE(hd::daily_return_shape(percent, std::vector<double>(40, 0.0)).by_holdings);
    EXPECT_FALSE(hd::daily_return_shape(fund, mapped(held, 100.0, 0.0)).by_holdings);
    EXPECT_EQ(hd::daily_return_shape(fund, mapped(held, 100.0, 0.0)).form, hd::ReturnForm::plausible);
}

TEST(Plausibility, TheValuesAloneShowPercentNetValuesAndReturnsSinceTheStart) {
    const std::vector<double> fund = ordinary(58);
    struct Case {
        std::vector<double> given;
        hd::ReturnForm form;
    };
    const std::vector<double> yields(30, 0.00012);  // a money-market fund: the same small return each day
    std::vector<double> drifting_yield(30);         // a rate benchmark: a level that moves slowly
    for (std::size_t i = 0; i < drifting_yield.size(); ++i) drifting_yield[i] = 0.0001 + 1e-7 * i;
    for (const Case& c : {Case{fund, hd::ReturnForm::plausible}, Case{yields, hd::ReturnForm::plausible},
                          Case{drifting_yield, hd::ReturnForm::plausible},
                          Case{mapped(fund, 100.0, 0.0), hd::ReturnForm::percent},
                          Case{compounded(fund, 1.0), hd::ReturnForm::net_value},
                          Case{compounded(fund, 0.0), hd::ReturnForm::cumulative},
                          Case{compounded(yields, 0.0), hd::ReturnForm::cumulative},
                          // too few dates to show a drift
                          Case{compounded(ordinary(9), 0.0), hd::ReturnForm::plausible}})
        EXPECT_EQ(hd::daily_return_shape(c.given, {}).form, c.form) << c.given[1];
    const hd::ReturnShape shape = hd::daily_return_shape(std::vector<double>{1.5, 0.0, -0.3, kNaN, 0.2}, {});
    EXPECT_EQ(shape.form, hd::ReturnForm::percent);
    EXPECT_EQ(shape.nonzero, 3u);
    EXPECT_EQ(shape.beyond, 1u);
    EXPECT_DOUBLE_EQ(shape.median_size, 0.3);
}

TEST(Plausibility, TheCalendarIsAskedOnlyForAWeekendOrASkippedWeekday) {
    // Day 19723 is Monday 2024-01-01.
    const std::int64_t mon = 19723;
    EXPECT_FALSE(hd::weekend(mon + 4));
    EXPECT_TRUE(hd::weekend(mon + 5));
    EXPECT_TRUE(hd::weekend(mon + 6));
    EXPECT_TRUE(hd::weekend(-4));  // 1969-12-28, a Sunday
    const std::vector<std::int64_t> two_weeks{mon, mon + 1, mon + 2, mon + 3, mon + 4, mon + 7, mon + 8};
    EXPECT_FALSE(hd::calendar_needed(two_weeks));
    EXPECT_TRUE(hd::calendar_needed(std::vector<std::int64_t>{mon, mon + 2}));      // Tuesday skipped
    EXPECT_TRUE(hd::calendar_needed(std::vector<std::int64_t>{mon + 4, mon + 5}));  // a Saturday
}

TEST(Plausibility, CalendarGapsAreTradingDaysLeftOutAndDatesThatAreNone) {
    const std::int64_t mon = 19723;
    // The calendar knows the Friday before, Tuesday to Friday of the week (Monday a holiday) and Monday
    // after.
    const std::vector<std::int64_t> trading{mon - 3, mon + 1, mon + 2, mon + 3, mon + 4, mon + 7};
    const std::vector<std::int64_t> given{mon, mon + 1, mon + 3, mon + 5, mon + 7, mon + 8};
    const hd::CalendarGaps gaps = hd::calendar_gaps(given, trading);
    EXPECT_EQ(gaps.left_out, (std::vector<std::int64_t>{mon + 2, mon + 4}));
    // Monday the holiday and Saturday; Tuesday after lies beyond what the calendar knows.
    EXPECT_EQ(gaps.off_calendar, (std::vector<std::int64_t>{mon, mon + 5}));
}
