#include "core/time/roll.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/time/days.hpp"

using norvane::core::Panel;
using norvane::core::time::kNanosPerDay;
using norvane::core::time::roll_forward;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(RollForward, SkippedDaysAddIntoTheNextRequestedDate) {
    const auto day = [](std::int64_t d) { return d * kNanosPerDay; };
    // Requested Friday (5) and Monday (8); profits delivered Fri..Mon, one fund.
    const std::vector<std::int64_t> requested{day(5), day(8)};
    const std::vector<std::int64_t> delivered{day(5), day(6), day(7), day(8)};
    const std::vector<double> profits{1.2, 1.1, 1.1, 1.3};
    const auto r = roll_forward(requested, delivered, Panel<const double>::row_major(profits, 4, 1));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0], 1.2, 1e-12);
    EXPECT_NEAR(r[1], 3.5, 1e-12);

    // A requested date without a delivery and without skipped days is 0; a
    // missing value counts as 0; nothing after the last requested date counts.
    const std::vector<std::int64_t> requested2{day(5), day(6), day(7)};
    const std::vector<std::int64_t> delivered2{day(5), day(7), day(9)};
    const std::vector<double> values{1.0, kNaN, 2.0, 3.0, 9.0, 9.0};
    const auto r2 = roll_forward(requested2, delivered2, Panel<const double>::row_major(values, 3, 2));
    EXPECT_EQ(r2, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 2.0, 3.0}));
}
