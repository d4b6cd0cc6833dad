#include "core/holdings/lookthrough.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace hd = norvane::core::holdings;
using norvane::core::Panel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Lookthrough, ShortFutureNetsAgainstADirectHolding) {
    // Grid: 2 dates x 3 stocks (A, B, C). Index of A 0.6 / B 0.4 on day 0, B 1.0 on day 1.
    hd::WeightGrid grid(2, 3);
    const std::vector<double> shares{0.6, 0.4, 0.0, 1.0};
    const std::vector<std::int64_t> rows{0, 1};
    const std::vector<std::size_t> cols{0, 1};
    // The future is held short on day 0 only.
    const std::vector<double> held{-0.2, kNaN};
    grid.add_basket(Panel<const double>::row_major(shares.data(), 2, 2), rows, held, cols);
    grid.add(0, 0, 0.1);
    EXPECT_NEAR(grid.weight(0, 0), -0.02, 1e-15);
    EXPECT_NEAR(grid.weight(0, 1), -0.08, 1e-15);
    EXPECT_FALSE(grid.present(0, 2));
    EXPECT_FALSE(grid.present(1, 0) || grid.present(1, 1));
}

TEST(Lookthrough, ZeroSharesStayAndNaNRowsDrop) {
    hd::WeightGrid grid(2, 2);
    const std::vector<double> shares{1.0, 0.0, 0.5, kNaN};
    const std::vector<std::int64_t> rows{0, 1};
    const std::vector<std::size_t> cols{0, 1};
    const std::vector<double> held{0.3, 0.3};
    grid.add_basket(Panel<const double>::row_major(shares.data(), 2, 2), rows, held, cols);
    EXPECT_TRUE(grid.present(0, 1));
    EXPECT_EQ(grid.weight(0, 1), 0.0);
    EXPECT_FALSE(grid.present(1, 0));
    // A direct holding of a missing weight is a row of 0.0.
    grid.add(1, 1, kNaN);
    EXPECT_TRUE(grid.present(1, 1));
    EXPECT_EQ(grid.weight(1, 1), 0.0);
}
