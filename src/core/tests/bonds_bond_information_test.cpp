#include "core/bonds/bond_information.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/time/days.hpp"

namespace nb = norvane::core::bonds;
namespace nc = norvane::core::time;
namespace rows = norvane::core::rows;
using Method = nb::CouponMethod;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int64_t stamp(int y, unsigned m, unsigned d) {
    return nc::days_from_civil(y, m, d) * nc::kNanosPerDay;
}

}  // namespace

TEST(BondInformation, TermsCountsAndMaturitiesOfTheValuation) {
    for (const auto& [years, regular] : std::vector<std::pair<double, bool>>{
             {3.0, true}, {2.5, true}, {0.5, true}, {0.75, false}, {2.74, false}, {kNaN, false}})
        EXPECT_EQ(nb::regular_term(years), regular) << years;
    EXPECT_EQ(nb::coupon_interval(2.0), 6.0);
    EXPECT_TRUE(std::isinf(nb::coupon_interval(0.0)));

    // 1,827 days (two 29 Februaries) still over 365; 182 days at two a year round to one.
    EXPECT_EQ(nb::total_payment_number(stamp(2020, 1, 1), stamp(2025, 1, 1), 1.0), 5.0);
    EXPECT_EQ(nb::total_payment_number(stamp(2020, 1, 1), stamp(2025, 1, 1), 2.0), 10.0);
    EXPECT_EQ(nb::total_payment_number(stamp(2021, 1, 1), stamp(2021, 7, 2), 2.0), 1.0);
    EXPECT_EQ(nb::total_payment_number(stamp(2021, 1, 1), stamp(2022, 1, 1), 0.0), 0.0);

    const struct {
        std::int64_t value, date;
        double ttm;
        std::int64_t maturity;
    } cases[] = {
        {stamp(2020, 1, 31), stamp(2021, 1, 31), 4.0, stamp(2025, 1, 31)},  // 60.03 months
        {stamp(2019, 8, 31), stamp(2019, 8, 31), 2.5, stamp(2022, 2, 28)},  // clipped to the month's end
        {stamp(2019, 8, 31), stamp(2019, 8, 31), 30.5 / 12, stamp(2022, 2, 28)},  // a half to the even 30
        {stamp(2019, 8, 31), stamp(2019, 8, 31), 31.5 / 12, stamp(2022, 4, 30)},  // and to the even 32
    };
    for (const auto& c : cases)
        EXPECT_EQ(nb::maturity_from_valuation(c.value, c.ttm, c.date), c.maturity) << c.ttm;
    EXPECT_EQ(nb::maturity_from_valuation(stamp(2019, 8, 31), 400.0, stamp(2019, 8, 31)), std::nullopt);
    EXPECT_EQ(nb::maturity_from_valuation(stamp(2019, 8, 31), INFINITY, stamp(2019, 8, 31)), std::nullopt);
}

// Four bonds over three dates: a put bond with its exercise on the second date,
// a fixed-rate bond whose rate changes, a floating-rate bond and a bond valued
// only on the first date; no valuation at all on the third date.
struct Market {
    std::vector<std::int64_t> dates{stamp(2023, 1, 3), stamp(2023, 1, 4), stamp(2023, 1, 5)};
    std::vector<Method> method{Method::fixed_rate, Method::fixed_rate, Method::other, Method::zero_coupon};
    std::vector<std::int64_t> value{stamp(2021, 1, 4), stamp(2020, 3, 15), stamp(2020, 1, 1),
                                    stamp(2022, 7, 1)};
    std::vector<std::int64_t> maturity{stamp(2026, 1, 4), stamp(2025, 3, 15), stamp(2030, 1, 1),
                                       stamp(2023, 7, 1)};
    std::vector<std::int64_t> initial_maturity{stamp(2026, 1, 4), stamp(2025, 3, 15), stamp(2030, 1, 1),
                                               nb::kNoDate};
    std::vector<double> years{5.0, 5.0, 10.0, 1.0}, frequency{1.0, 1.0, 1.0, 0.0};
    std::vector<char> initial{1, 1, 1, 0};
    // Short valuations of (date, bond), the first two dates; long ones of the put bond only.
    std::vector<std::int32_t> short_date{0, 0, 0, 0, 1, 1, 1}, short_bond{0, 1, 2, 3, 0, 1, 2};
    std::vector<double> short_ttm{3.0, 2.2, 7.0, 0.49, 2.997, 2.19, 6.99},
        ytm{0.03, 0.03, 0.03, 0.02, 0.03, 0.03, 0.03};
    std::vector<char> curve{1, 1, 1, 1, 1, 1, 1};
    std::vector<std::int32_t> long_date{0, 1}, long_bond{0, 0};
    std::vector<double> long_ttm{3.0, 2.997};
    rows::RowGrid short_rows{3, 4, short_date, short_bond}, long_rows{3, 4, long_date, long_bond};

    nb::BondInformation run(const nb::RecordsByBond* publications, const nb::RecordsByBond* exercises) const {
        return nb::bond_information({{method, value, maturity, initial_maturity, years, frequency, initial},
                                     dates,
                                     {&short_rows, short_ttm, ytm, curve},
                                     {&long_rows, long_ttm, {}, {}},
                                     publications,
                                     exercises});
    }
};

TEST(BondInformation, RecordsOfEachDate) {
    const Market m;
    // The put bond's exercise date is the second date; the fixed bond's rate
    // is published again on the second date (a record without a rate is left out by the caller).
    const nb::RecordsByBond exercises(std::vector<std::int32_t>{0},
                                      std::vector<std::int64_t>{stamp(2023, 1, 4)}, 4);
    const nb::RecordsByBond publications(std::vector<std::int32_t>{1, 1, -1},
                                         std::vector<std::int64_t>{stamp(2020, 3, 1), stamp(2023, 1, 4), 0},
                                         4);
    const nb::BondInformation info = m.run(&publications, &exercises);

    // The floating-rate bond has no record; the third date none at all.
    EXPECT_EQ(info.first, (std::vector<std::size_t>{0, 3, 5, 5}));
    EXPECT_EQ(info.bond, (std::vector<std::int32_t>{0, 1, 3, 0, 1}));
    // Valued to both horizons and with option records: an option whose next
    // exercise date bounds the payments, until that date comes.
    EXPECT_EQ(info.with_option, (std::vector<char>{1, 0, 0, 1, 0}));
    EXPECT_EQ(info.short_maturity_date[0], stamp(2023, 1, 4));
    // Spent on the second date: paid to the maturity its valuation implies,
    // 2.997 + 731 / 365 years = 60 months after its value date; rebuilt.
    EXPECT_EQ(info.short_maturity_date[3], stamp(2026, 1, 4));
    // Bonds without option records count as changed: their maturity from the valuation.
    EXPECT_EQ(info.short_maturity_date[1], stamp(2025, 3, 15));
    EXPECT_EQ(info.short_maturity_date[2], stamp(2023, 7, 1));  // frequency 0: keeps its maturity
    EXPECT_EQ(info.rebuild, (std::vector<char>{0, 1, 1, 1, 1}));
    EXPECT_EQ(info.total_payment_number, (std::vector<double>{2.0, 5.0, 0.0, 5.0, 5.0}));
    EXPECT_EQ(info.beyond_dates, (std::vector<std::int32_t>{-1, -1, -1}));

    // Without an option table only the valuations mark options, and nothing is
    // rebuilt but the bond without an initial cash flow and the changed rate.
    const nb::BondInformation plain = m.run(&publications, nullptr);
    EXPECT_EQ(plain.with_option, (std::vector<char>{1, 0, 0, 1, 0}));
    EXPECT_EQ(plain.short_maturity_date[0], stamp(2026, 1, 4));
    EXPECT_EQ(plain.rebuild, (std::vector<char>{0, 0, 1, 0, 1}));
}

TEST(BondInformation, AMaturityNoStampReachesTakesItsDateOut) {
    Market m;
    m.short_ttm[4] = 300.0;  // the put bond, spent on the second date
    const nb::RecordsByBond exercises(std::vector<std::int32_t>{0},
                                      std::vector<std::int64_t>{stamp(2023, 1, 4)}, 4);
    const nb::BondInformation info = m.run(nullptr, &exercises);
    EXPECT_EQ(info.beyond_dates, (std::vector<std::int32_t>{-1, 0, -1}));
    EXPECT_EQ(info.first, (std::vector<std::size_t>{0, 3, 3, 3}));
}
