#include "core/sectorbook.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/time/days.hpp"

namespace sb = norvane::core::sectorbook;
namespace nc = norvane::core::time;

namespace {
constexpr std::int32_t X = 0, Y = 1, Z = 2, kNone = sb::kNoIndustry;

std::int64_t day(int y, unsigned m, unsigned d) {
    return nc::days_from_civil(y, m, d);
}
}  // namespace

TEST(Sectorbook, IndustryOnADay) {
    // X from 2015-01-01, Y from 2020-01-01; listed 2010-05-04, delisted 2024-06-30.
    const sb::Stock moved{{{day(2020, 1, 1), Y}, {day(2015, 1, 1), X}}, day(2010, 5, 4), day(2024, 6, 30)};
    // Two classifications starting the same day: the first delivered wins.
    const sb::Stock tie{{{day(2015, 1, 1), Z}, {day(2015, 1, 1), X}}};
    // A classification without a usable name still ends the earlier one.
    const sb::Stock unnamed{{{day(2020, 1, 1), kNone}, {day(2015, 1, 1), X}}};
    const sb::Stock never{{}, day(2010, 1, 1), day(2030, 1, 1)};
    struct Case {
        const sb::Stock* stock;
        std::int64_t on;
        std::int32_t want;
    };
    for (const Case& c : {
             Case{&moved, day(2014, 12, 31), kNone},  // before the first classification
             Case{&moved, day(2015, 1, 1), X},
             Case{&moved, day(2019, 12, 31), X},
             Case{&moved, day(2020, 1, 1), Y},
             Case{&moved, day(2024, 6, 30), Y},  // on the delisting day
             Case{&moved, day(2024, 7, 1), kNone},
             Case{&tie, day(2016, 1, 1), Z},
             Case{&tie, day(2014, 1, 1), kNone},
             Case{&unnamed, day(2019, 1, 1), X},
             Case{&unnamed, day(2021, 1, 1), kNone},
             Case{&never, day(2020, 1, 1), kNone},
         }) {
        EXPECT_EQ(sb::industry_on(*c.stock, c.on), c.want) << nc::date_key(c.on);
    }
}

TEST(Sectorbook, ListingBoundsWinOverTheHistory) {
    const sb::Stock s{{{day(2000, 1, 1), X}}, day(2010, 5, 4), day(2018, 6, 30)};
    struct Case {
        std::int64_t on;
        std::int32_t want;
    };
    for (const Case& c : {Case{day(2010, 5, 3), kNone}, Case{day(2010, 5, 4), X}, Case{day(2018, 6, 30), X},
                          Case{day(2018, 7, 1), kNone}})
        EXPECT_EQ(sb::industry_on(s, c.on), c.want) << nc::date_key(c.on);
}

TEST(Sectorbook, ColumnsInFirstFoundOrderDatesOuter) {
    // A is in Z on both days; B has no industry on d1 and is in X on d2; C is
    // always in Z. Codes are not column numbers: Z comes first.
    const std::int64_t d1 = day(2024, 1, 2), d2 = day(2024, 1, 3);
    const sb::Stock a{{{day(2020, 1, 1), Z}}};
    const sb::Stock b{{{d2, X}}};
    const sb::Stock c{{{day(2020, 1, 1), Z}}};
    const std::vector<std::int64_t> days{d1, d2, d1};
    const std::vector<const sb::Stock*> stocks{&a, &b, &c, &b};
    const auto got = sb::classify(days, stocks, 3);
    EXPECT_EQ(got.industries, (std::vector<std::int32_t>{Z, X}));
    EXPECT_EQ(got.column, (std::vector<std::int32_t>{0, kNone, 0, kNone,  //
                                                     0, 1, 0, 1,          //
                                                     0, kNone, 0, kNone}));
}

TEST(Sectorbook, EmptyRequestsClassifyNothing) {
    const sb::Stock a{{{day(2020, 1, 1), X}}};
    const std::vector<const sb::Stock*> one{&a}, none;
    const std::vector<std::int64_t> days{day(2024, 1, 2)}, no_days;
    for (const auto& got : {sb::classify(no_days, one, 1), sb::classify(days, none, 1)}) {
        EXPECT_TRUE(got.industries.empty());
        EXPECT_TRUE(got.column.empty());
    }
}

TEST(Sectorbook, OneHotRows) {
    const std::vector<std::int32_t> column{1, kNone, 0, 1};
    std::vector<std::int8_t> out(column.size() * 2, 7);  // garbage to be overwritten
    sb::one_hot(column, 2, out.data());
    EXPECT_EQ(out, (std::vector<std::int8_t>{0, 1, 0, 0, 1, 0, 0, 1}));
    sb::one_hot(std::vector<std::int32_t>{kNone, kNone}, 0, nullptr);  // no columns: nothing to write
}
