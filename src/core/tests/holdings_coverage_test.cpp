#include "core/holdings/coverage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace hd = norvane::core::holdings;

TEST(Coverage, AGapBetweenTwoDataIsCoveredAndTheEdgesAreNot) {
    // Four dates x three ids: the first id suspended on date 1, the second
    // without data after date 1 and before date 0 nothing, the third without any.
    const std::vector<char> has{1, 1, 0,  //
                                0, 1, 0,  //
                                1, 0, 0,  //
                                1, 0, 0};
    const hd::Coverage c = hd::coverage(has, 4, 3);
    EXPECT_EQ(c.first, (std::vector<std::int64_t>{0, 0, -1}));
    EXPECT_EQ(c.last, (std::vector<std::int64_t>{3, 1, -1}));
    EXPECT_TRUE(c.covers(1, 0));   // suspended: the next price spans the day
    EXPECT_FALSE(c.covers(2, 1));  // past its last datum
    EXPECT_FALSE(c.covers(0, 2));  // no datum at all
    EXPECT_EQ(c.latest(), 3);
    EXPECT_EQ(c.with_data(), 2u);
}

TEST(Coverage, AnIdWhoseDataStartLateLeavesTheEarlierDatesUncovered) {
    const std::vector<char> has{0, 0, 1};
    const hd::Coverage c = hd::coverage(has, 3, 1);
    EXPECT_FALSE(c.covers(0, 0));
    EXPECT_FALSE(c.covers(1, 0));
    EXPECT_TRUE(c.covers(2, 0));
}

TEST(Coverage, AnEmptyPanelHasNoData) {
    const hd::Coverage c = hd::coverage({}, 0, 2);
    EXPECT_EQ(c.latest(), -1);
    EXPECT_EQ(c.with_data(), 0u);
}

TEST(Coverage, PricesSpanTheReturnsFromAnEarlierPriceToTheLastOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Prices on days 1, 2, 4, 5 of three ids: the first suspended on day 2, the
    // second listed on day 2 and without a price after day 4, the third never priced.
    const std::vector<std::int64_t> price_days{1, 2, 4, 5};
    const std::vector<double> price{10.0, nan,  nan,  //
                                    nan,  20.0, nan,  //
                                    10.5, 20.2, nan,  //
                                    10.6, nan,  nan};
    const auto p = norvane::core::Panel<const double>::row_major(price.data(), 4, 3);
    // Day 3 has no price row at all: it lies inside the first two ids' prices.
    const std::vector<std::int64_t> days{2, 3, 4, 5, 6};
    EXPECT_EQ(hd::priced_span(price_days, p, days), (std::vector<char>{1, 0, 0,  //
                                                                       1, 1, 0,  //
                                                                       1, 1, 0,  //
                                                                       1, 0, 0,  //
                                                                       0, 0, 0}));
}

TEST(Coverage, WindowsTellRowsMissingInsideTheHoldingsFromTheirEnds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using H = hd::Held;
    // Rows of codes 3 (day 15), 0 (day 10, twice: a weight of 0, then a weight), 1 (day 12: zeros),
    // 2 (day 13: a missing weight) and 3 again; code 4 holds no row, and a row without a code none.
    const std::vector<std::int64_t> codes{3, 0, 0, 1, 2, 3, -1};
    const std::vector<double> weight{0.2, 0.0, 0.5, 0.0, nan, 0.0, 0.7};
    const std::vector<H> by_code =
        hd::held_by_code(norvane::core::RowCodes::of<std::int64_t>(codes), weight, 5);
    EXPECT_EQ(by_code, (std::vector<H>{H::weight, H::zeros, H::zeros, H::weight, H::nothing}));
    // Windows of one day from 9 to 15, and one of the raw dating: the close of day 14 or any day before 15.
    const std::vector<std::int64_t> day{10, 12, 13, 15};
    const std::vector<H> on_day{H::weight, H::zeros, H::zeros, H::weight};
    const std::vector<std::int64_t> from{9, 10, 11, 12, 13, 14, 15, 13}, to{9, 10, 11, 12, 13, 14, 15, 14};
    const std::vector<H> held = hd::held_in_windows(day, on_day, from, to);
    EXPECT_EQ(held, (std::vector<H>{H::nothing, H::weight, H::nothing, H::zeros, H::zeros, H::nothing,
                                    H::weight, H::zeros}));
    const hd::Unheld u = hd::unheld(held);
    EXPECT_EQ(u.inner, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(u.ends, (std::vector<std::size_t>{0}));  // day 9 lies before the holdings begin
    EXPECT_EQ(u.zeros, (std::vector<std::size_t>{3, 4, 7}));
    // No window held: the period lies outside the holdings, every window an end.
    const hd::Unheld none = hd::unheld(std::vector<H>(3, H::nothing));
    EXPECT_TRUE(none.inner.empty() && none.zeros.empty());
    EXPECT_EQ(none.ends, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Coverage, AnyWeightOfARunOfRowsHoldsItsDay) {
    using H = hd::Held;
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Runs longer than a vector register, the weight anywhere in them: first, last, alone among zeros.
    for (std::size_t at : {std::size_t{0}, std::size_t{16}, std::size_t{36}}) {
        std::vector<double> weight(37, 0.0);
        weight[5] = nan;
        weight[at] = -1e-300;
        const std::vector<std::int64_t> codes(weight.size(), 0);
        EXPECT_EQ(hd::held_by_code(norvane::core::RowCodes::of<std::int64_t>(codes), weight, 1),
                  std::vector<H>{H::weight})
            << at;
    }
    const std::vector<std::int64_t> codes{0, 0, 1};
    EXPECT_EQ(hd::held_by_code(norvane::core::RowCodes::of<std::int64_t>(codes),
                               std::vector<double>{-0.0, nan, inf}, 2),
              (std::vector<H>{H::zeros, H::weight}));
}

TEST(Coverage, EmptyEndsFollowFromWeightsDatedACloseOffOnlyWithRowsBeyondTheOtherEnd) {
    using H = hd::Held;
    const std::vector<std::int64_t> from{10, 11, 12, 13}, to{10, 11, 12, 13};
    struct Case {
        const char* what;
        std::vector<std::int64_t> day;
        bool off;
    };
    for (const Case& c :
         {Case{"a close too late: the first empty, a row past the last", {11, 12, 13, 14}, true},
          Case{"a close too early: the last empty, a row before the first", {9, 10, 11, 12}, true},
          Case{"a period longer than the holdings at both ends", {11, 12}, false},
          Case{"rows past both ends", {9, 10, 11, 12, 13, 14}, false}}) {
        const std::vector<H> held =
            hd::held_in_windows(c.day, std::vector<H>(c.day.size(), H::weight), from, to);
        EXPECT_EQ(hd::ends_dated_off(c.day, held, from, to), c.off) << c.what;
    }
}
