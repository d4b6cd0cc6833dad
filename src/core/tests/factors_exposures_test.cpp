/*
 * Checks daily factor sums built from two row lists, holdings and loadings, joined by stock and
 * day. Each row carries codes into a table of days and a table of stock places; a Book holds plain
 * columns, and its sums method adds such codes before calling daily_sums. Results lie flat, one
 * block of factors per day, over the days of both lists. Small books fix the rules for carried,
 * missing and repeated rows with figures worked by hand. A larger generated book is then read in
 * several layouts, which must agree bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/factors/exposures.hpp"

namespace fx = norvane::core::factors;
using norvane::core::Panel;
using norvane::core::RowCodes;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<std::int32_t> identity(std::size_t n) {
    std::vector<std::int32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(i);
    return out;
}

// The tests brace-initialise the fields in this order: holdings, then loadings, then the factor
// count, which stays 1 when left out. loadings must hold lday.size() * factors cells, since sums
// lays a panel of that shape over it.
struct Book {
    std::vector<std::int64_t> hday;
    std::vector<std::int32_t> hstock;
    std::vector<double> weight, ret;
    std::vector<std::int64_t> lday;
    std::vector<std::int32_t> lstock;
    std::vector<double> loadings;  // rows x factors
    std::size_t factors = 1;

    fx::DailySums sums(std::size_t n_stocks) const {
        return sums(n_stocks, Panel<const double>::row_major(loadings.data(), lday.size(), factors));
    }

    // Each row its own day label; stock codes in their place.
    fx::DailySums sums(std::size_t n_stocks, Panel<const double> values) const {
        // With a code per row, the day tables are hday and lday themselves and may repeat a day;
        // rows of one day meet by the label's value, not by its code.
        const std::vector<std::int64_t> hrow = iota(hday.size()), lrow = iota(lday.size());
        const std::vector<std::int32_t> places = identity(n_stocks);
        const fx::HoldingRows h{
            RowCodes::of<std::int64_t>(hrow), hday, RowCodes::of<std::int32_t>(hstock), places, weight, ret};
        const fx::LoadingRows l{RowCodes::of<std::int64_t>(lrow), lday, RowCodes::of<std::int32_t>(lstock),
                                places, values};
        return fx::daily_sums(h, l);
    }

    static std::vector<std::int64_t> iota(std::size_t n) {
        std::vector<std::int64_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(i);
        return out;
    }
};

}  // namespace

// On day 3 the loading of day 1 still gives 2.0 x 0.5 = 1.0, and dividing by the day's weight sum
// of 0.5 gives 2.0. The loaded return does not take a carried loading, so it is 0 there.
TEST(FactorExposures, OldLoadingsAreCarriedForExposureButNotForTheLoadedReturn) {
    // Stock 0 has a loading effective on day 1 only and is held on days 1 and 3.
    Book b{{1, 3}, {0, 0}, {0.5, 0.5}, {0.02, 0.04}, {1}, {0}, {2.0}};
    const fx::DailySums s = b.sums(1);
    ASSERT_EQ(s.days, (std::vector<std::int64_t>{1, 3}));
    EXPECT_DOUBLE_EQ(s.exposure[0], 1.0);
    EXPECT_DOUBLE_EQ(s.exposure[1], 1.0);
    EXPECT_DOUBLE_EQ(s.normalized[1], 2.0);
    EXPECT_DOUBLE_EQ(s.loaded_return[0], 2.0 * 0.5 * 0.02);
    EXPECT_DOUBLE_EQ(s.loaded_return[1], 0.0);
}

// Stock 1 adds nothing to the exposure, but its 0.4 stays in the divisor: 0.6 / (0.6 + 0.4) = 0.6,
// where dropping it would give 1.
TEST(FactorExposures, AStockWithoutLoadingsCountsOnlyInTheWeightSum) {
    Book b{{1, 1}, {0, 1}, {0.6, 0.4}, {0.0, 0.0}, {1}, {0}, {1.0}};
    const fx::DailySums s = b.sums(2);
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.6);
    EXPECT_DOUBLE_EQ(s.normalized[0], 0.6);
}

// Filling works per cell: on day 2 factor 0 is 5 + 7 = 12, while factor 1 is the carried 10 plus
// 30 = 40. Index 2 + f picks day 2, the second block of two factors.
TEST(FactorExposures, MissingCellsTakeTheStocksOwnEarlierValue) {
    // Two factors; day 2 delivers NaN for factor 1 of stock 0, which keeps day 1's.
    Book b{{2, 2},
           {0, 1},
           {1.0, 1.0},
           {0.0, 0.0},
           {1, 1, 2, 2},
           {0, 1, 0, 1},
           {1.0, 10.0, 3.0, 20.0, 5.0, kNaN, 7.0, 30.0},
           2};
    const fx::DailySums s = b.sums(2);
    ASSERT_EQ(s.days.size(), 2u);
    EXPECT_DOUBLE_EQ(s.exposure[2 + 0], 12.0);
    EXPECT_DOUBLE_EQ(s.exposure[2 + 1], 40.0);
    // day 1: loadings but no weights
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.0);
}

// The weight sum is 1.2, so the normalised exposure is 2 x 0.6 / 1.2 = 1. Were the two -1 codes
// matched to each other, the exposure would gain 5 x 0.6.
TEST(FactorExposures, AHoldingWithoutAnIdCountsOnlyInItsDaysWeightSum) {
    // Day 1: stock 0 and a holding whose id is missing; a loading row without an id meets nobody.
    Book b{{1, 1}, {0, -1}, {0.6, 0.6}, {0.1, 0.2}, {1, 1}, {0, -1}, {2.0, 5.0}};
    const fx::DailySums s = b.sums(1);
    EXPECT_DOUBLE_EQ(s.exposure[0], 1.2);
    EXPECT_DOUBLE_EQ(s.normalized[0], 1.0);
    EXPECT_DOUBLE_EQ(s.loaded_return[0], 2.0 * 0.6 * 0.1);
}

TEST(FactorExposures, DayCodesTheCallerSaysNoRowCarriesAreRefused) {
    const std::vector<std::int8_t> day{0, 1}, stock{0, 0};
    const std::vector<std::int64_t> days{5, 6};
    const std::vector<std::int32_t> places{0};
    const std::vector<double> w{1.0, 1.0}, r{0.0, 0.0}, cells{1.0, 1.0};
    // Marks only day code 0 as carried although the second holding has code 1, so the call must
    // throw.
    const std::vector<std::uint8_t> only_first{1, 0};
    const fx::HoldingRows h{
        RowCodes::of<std::int8_t>(day), days, RowCodes::of<std::int8_t>(stock), places, w, r, only_first};
    const fx::LoadingRows l{RowCodes::of<std::int8_t>(day), days, RowCodes::of<std::int8_t>(stock), places,
                            Panel<const double>::row_major(cells.data(), 2, 1)};
    EXPECT_THROW(fx::daily_sums(h, l), std::out_of_range);
}

TEST(FactorExposures, WeightsSummingToZeroGiveIeeeNormalisedWeights) {
    Book b{{1, 1, 1}, {0, 1, 2}, {1.0, -1.0, 0.0}, {0.0, 0.0, 0.0}, {1, 1, 1}, {0, 1, 2}, {1.0, 1.0, 1.0}};
    const fx::DailySums s = b.sums(3);
    EXPECT_DOUBLE_EQ(s.exposure[0], 0.0);
    EXPECT_TRUE(std::isnan(s.normalized[0]));  // inf + -inf, the NaN of 0/0 skipped
}

// Requests need no order and are answered in the order given. Day 7 takes 3 from day 6 but 20 from
// day 4, as day 6 lacks the second column; day 1 lies before the first day and stays NaN.
TEST(FactorExposures, CarriedToFillsForwardColumnByColumn) {
    const std::vector<std::int64_t> days{2, 4, 6};
    const std::vector<double> values{1.0, 10.0, kNaN, 20.0, 3.0, kNaN};
    const std::vector<std::int64_t> requested{7, 1, 4, 5};
    const auto out = fx::carried_to(days, values, 2, requested);
    EXPECT_DOUBLE_EQ(out[0], 3.0);
    EXPECT_DOUBLE_EQ(out[1], 20.0);
    EXPECT_TRUE(std::isnan(out[2]) && std::isnan(out[3]));
    EXPECT_DOUBLE_EQ(out[4], 1.0);
    EXPECT_DOUBLE_EQ(out[5], 20.0);
    EXPECT_DOUBLE_EQ(out[6], 1.0);
}

TEST(FactorExposures, FactorReturnsFollowTheZeroAndInfinityRules) {
    fx::DailySums s;
    s.days = {1, 2};
    s.factors = 3;
    s.loaded_return = {0.02, 0.0, -0.01, 0.5, 0.5, 0.5};
    // Exposure rows follow the requested days and keep factor order, while columns sets the order
    // of the output: out[1] is factor 0, 0.02 / 0.5 = 0.04. Day 2 is the third request, so its row
    // is the one of 9s.
    const std::vector<double> exposure{0.5, 0.0, 0.0, 0.5, 0.5, 0.5, 9.0, 9.0, 9.0};
    const std::vector<std::int64_t> requested{1, 3, 2};
    const std::vector<std::size_t> columns{2, 0, 1};
    const auto out = fx::factor_returns(s, requested, exposure, columns);
    EXPECT_EQ(out[0], -kInf);  // -0.01 over 0
    EXPECT_DOUBLE_EQ(out[1], 0.04);
    EXPECT_EQ(out[2], 0.0);  // 0 over 0
    EXPECT_EQ(out[3], 0.0);  // no sums of its own
    EXPECT_DOUBLE_EQ(out[6], 0.5 / 9.0);
}

namespace {

// A book big enough to cross the gathering of column-major cells in chunks:
// 7 stocks over 50 days, 6 factors, missing cells and missing rows, one stock
// loaded late and one never held.
Book wide_book() {
    Book b;
    b.factors = 6;
    // A fixed seed makes the book the same on each run. The draws come from one sequence, so
    // adding or moving a call to next changes the later cells.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 10000) / 10000.0;
    };
    // Holdings run over days 100 to 149 and loadings over 101 to 150, so each end has one side
    // only. A stock appears at most once per day on each side; the reordering variants rely on
    // this, because the last of repeated rows counts.
    for (std::int64_t d = 0; d < 50; ++d)
        for (std::int32_t s = 0; s < 6; ++s)
            if (next() > 0.1) {
                b.hday.push_back(100 + d);
                b.hstock.push_back(s);
                b.weight.push_back(next() - 0.2);
                b.ret.push_back(next() * 0.04 - 0.02);
            }
    // Rows come grouped by stock, with days rising within each; UnheldRowsBetween relies on this
    // grouping to find stock 3's run.
    for (std::int32_t s = 0; s < 7; ++s)
        for (std::int64_t d = s == 2 ? 20 : 0; d < 50; ++d)
            if (next() > 0.05) {
                b.lday.push_back(101 + d);
                b.lstock.push_back(s);
                for (std::size_t f = 0; f < b.factors; ++f)
                    b.loadings.push_back(next() < 0.1 ? kNaN : next() - 0.5);
            }
    return b;
}

// == treats 0.0 and -0.0 as equal, so the sign bit is compared too; for NaN only its presence
// counts. A failed size check ends this function alone, and the calling test goes on.
void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(std::isnan(a[i]) ? std::isnan(b[i])
                                     : a[i] == b[i] && std::signbit(a[i]) == std::signbit(b[i]))
            << "cell " << i << ": " << a[i] << " vs " << b[i];
}

enum class Variant {
    ColumnMajor,
    ReversedRows,
    ShuffledRows,
    DaysFarApart,
    LevelCodes,
    IdleStocks,
    UnheldRowsBetween,
    DaysFlaggedByCaller
};

// The book as an index gives it: each side's days as one-byte codes into its
// distinct days, listed latest first, and its stocks as two-byte codes into
// the stocks listed last first, whose places restore their order.
fx::DailySums sums_by_labels(const Book& b, std::size_t n_stocks) {
    const auto labels_of = [](std::vector<std::int64_t> days) {
        std::sort(days.rbegin(), days.rend());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        return days;
    };
    // A one-byte code reaches 127, enough for the at most 50 distinct days of a side. Each day is
    // found because the labels come from the same column.
    const auto codes_of = [](const std::vector<std::int64_t>& days, const std::vector<std::int64_t>& labels) {
        std::vector<std::int8_t> out;
        for (const std::int64_t d : days)
            out.push_back(
                static_cast<std::int8_t>(std::find(labels.begin(), labels.end(), d) - labels.begin()));
        return out;
    };
    const auto stock_codes = [n_stocks](const std::vector<std::int32_t>& stocks) {
        std::vector<std::int16_t> out;
        // With 7 stocks, stock 0 gets code 6, and the reversed places table maps 6 back to 0.
        for (const std::int32_t s : stocks) out.push_back(static_cast<std::int16_t>(n_stocks - 1 - s));
        return out;
    };
    // The two sides keep separate label tables: loadings reach day 150 and holdings end by 149, so
    // equal codes can mean different days.
    const std::vector<std::int64_t> hl = labels_of(b.hday), ll = labels_of(b.lday);
    const std::vector<std::int8_t> hd = codes_of(b.hday, hl), ld = codes_of(b.lday, ll);
    const std::vector<std::int16_t> hs = stock_codes(b.hstock), ls = stock_codes(b.lstock);
    std::vector<std::int32_t> places = identity(n_stocks);
    std::reverse(places.begin(), places.end());
    const fx::HoldingRows h{
        RowCodes::of<std::int8_t>(hd), hl, RowCodes::of<std::int16_t>(hs), places, b.weight, b.ret};
    const fx::LoadingRows l{RowCodes::of<std::int8_t>(ld), ll, RowCodes::of<std::int16_t>(ls), places,
                            Panel<const double>::row_major(b.loadings.data(), b.lday.size(), b.factors)};
    return fx::daily_sums(h, l);
}

// The same book read another way: another layout of the loading block, the
// rows of both sides in another order, days spread far apart, codes into
// tables of labels, many more stocks than are held, the rows of a stock
// nobody holds lying among another's, or the days that rows carry told by
// the caller.
fx::DailySums sums_read(const Book& b, Variant v, std::size_t n_stocks) {
    const std::size_t n = b.lday.size(), nf = b.factors;
    Book o = b;
    std::vector<double> column_major(n * nf);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t f = 0; f < nf; ++f) column_major[f * n + r] = b.loadings[r * nf + f];
    Panel<const double> panel = Panel<const double>::row_major(b.loadings.data(), n, nf);
    switch (v) {
        case Variant::ColumnMajor:
            // The last two numbers are steps: 1 to the next row and n to the next factor.
            panel = {column_major.data(), n, nf, 1, static_cast<std::ptrdiff_t>(n)};
            break;
        case Variant::ReversedRows:
            std::reverse(o.lday.begin(), o.lday.end());
            std::reverse(o.lstock.begin(), o.lstock.end());
            // Starts at the last row and steps back by one, so row r reads cell n - 1 - r of each
            // column and matches the reversed lday and lstock without moving the block.
            panel = {column_major.data() + (n - 1), n, nf, -1, static_cast<std::ptrdiff_t>(n)};
            break;
        case Variant::ShuffledRows: {
            // Holdings by stock rather than by day; loadings from the last row to the first.
            std::vector<std::size_t> order(b.hday.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
                return b.hstock[x] != b.hstock[y] ? b.hstock[x] > b.hstock[y] : b.hday[x] > b.hday[y];
            });
            for (std::size_t i = 0; i < order.size(); ++i) {
                o.hday[i] = b.hday[order[i]];
                o.hstock[i] = b.hstock[order[i]];
                o.weight[i] = b.weight[order[i]];
                o.ret[i] = b.ret[order[i]];
            }
            std::reverse(o.lday.begin(), o.lday.end());
            std::reverse(o.lstock.begin(), o.lstock.end());
            for (std::size_t r = 0; r < n; ++r)
                std::copy_n(b.loadings.begin() + static_cast<std::ptrdiff_t>((n - 1 - r) * nf), nf,
                            o.loadings.begin() + static_cast<std::ptrdiff_t>(r * nf));
            // Uses the copy's own reordered loadings; panel still describes b and would not match.
            return o.sums(n_stocks);
        }
        case Variant::DaysFarApart:
            // Scaling keeps the order of the days but changes the days in the result, so the test
            // compares only their number.
            for (auto* days : {&o.hday, &o.lday})
                for (auto& d : *days) d *= 1000000;
            return o.sums(n_stocks);
        case Variant::LevelCodes:
            return sums_by_labels(b, n_stocks);
        case Variant::IdleStocks:
            // Few of the stocks are held on each day: the holdings are read
            // through a permutation, not a cursor per day over every stock.
            return o.sums(50 * n_stocks);
        case Variant::UnheldRowsBetween: {
            // The last stock is held by nobody; its rows move into the middle of stock 3's.
            const auto s3 =
                static_cast<std::size_t>(std::find(b.lstock.begin(), b.lstock.end(), 3) - b.lstock.begin());
            o.lday.clear();
            o.lstock.clear();
            o.loadings.clear();
            const auto last = static_cast<std::int32_t>(n_stocks - 1);
            // Appends the rows of a range that belong to the last stock, or those that do not,
            // keeping their order.
            const auto copy_rows = [&](bool of_last, std::size_t from, std::size_t to) {
                for (std::size_t r = from; r < to; ++r)
                    if ((b.lstock[r] == last) == of_last) {
                        o.lday.push_back(b.lday[r]);
                        o.lstock.push_back(b.lstock[r]);
                        o.loadings.insert(o.loadings.end(),
                                          b.loadings.begin() + static_cast<std::ptrdiff_t>(r * nf),
                                          b.loadings.begin() + static_cast<std::ptrdiff_t>((r + 1) * nf));
                    }
            };
            // Ten rows of stock 3 go before the unheld stock's rows and the remainder after. The
            // three calls together copy each loading row once.
            copy_rows(false, 0, s3 + 10);
            copy_rows(true, 0, n);
            copy_rows(false, s3 + 10, n);
            const std::vector<std::int64_t> hrow = Book::iota(o.hday.size()),
                                            lrow = Book::iota(o.lday.size());
            const std::vector<std::int32_t> places = identity(n_stocks);
            std::vector<std::int32_t> loaded = places;
            // The loading side gives that stock no place, while the holdings' table still lists
            // it; as nobody holds it, the sums must not change.
            loaded.back() = -1;
            return fx::daily_sums(
                {RowCodes::of<std::int64_t>(hrow), o.hday, RowCodes::of<std::int32_t>(o.hstock), places,
                 o.weight, o.ret},
                {RowCodes::of<std::int64_t>(lrow), o.lday, RowCodes::of<std::int32_t>(o.lstock), loaded,
                 Panel<const double>::row_major(o.loadings.data(), o.lday.size(), nf)});
        }
        case Variant::DaysFlaggedByCaller: {
            const std::vector<std::int64_t> hrow = Book::iota(b.hday.size()), lrow = Book::iota(n);
            const std::vector<std::int32_t> places = identity(n_stocks);
            const std::vector<std::uint8_t> h_used(b.hday.size(), 1), l_used(n, 1);
            return fx::daily_sums({RowCodes::of<std::int64_t>(hrow), b.hday,
                                   RowCodes::of<std::int32_t>(b.hstock), places, b.weight, b.ret, h_used},
                                  {RowCodes::of<std::int64_t>(lrow), b.lday,
                                   RowCodes::of<std::int32_t>(b.lstock), places, panel, l_used});
        }
    }
    // Only ColumnMajor and ReversedRows get here, with a panel over column_major.
    return o.sums(n_stocks, panel);
}

}  // namespace

// Floating-point sums depend on the order of addition, so equal bits across the reordered variants
// show that this order does not simply follow the rows as given.
TEST(FactorExposures, SumsKeepTheirBitsWhateverTheLayoutOrRowOrder) {
    const Book b = wide_book();
    const fx::DailySums plain = b.sums(7);
    ASSERT_EQ(plain.days.size(), 51u);
    for (const Variant v : {Variant::ColumnMajor, Variant::ReversedRows, Variant::ShuffledRows,
                            Variant::DaysFarApart, Variant::LevelCodes, Variant::IdleStocks,
                            Variant::UnheldRowsBetween, Variant::DaysFlaggedByCaller}) {
        SCOPED_TRACE(static_cast<int>(v));
        const fx::DailySums other = sums_read(b, v, 7);
        ASSERT_EQ(other.days.size(), plain.days.size());
        expect_same_bits(other.exposure, plain.exposure);
        expect_same_bits(other.normalized, plain.normalized);
        expect_same_bits(other.loaded_return, plain.loaded_return);
    }
}

// Only the last repeated row enters the sums: 3 x 0.5 = 1.5 and 20 x 0.5 = 10. Had the 0.2 stayed
// in the weight sum, the divisor would be 1.2 and the normalised exposure 1.25.
TEST(FactorExposures, RepeatedRowsOfADayTakeTheLastRowOfEachSide) {
    // Stock 0 on day 1: holdings 0.2 then 0.5; loadings (1, 2) then (3, NaN),
    // whose missing cell takes day 0's 20, not the repeated row's 2.
    Book b{{1, 1, 1},
           {0, 0, 1},
           {0.2, 0.5, 0.5},
           {0.0, 0.1, 0.0},
           {0, 1, 1},
           {0, 0, 0},
           {10.0, 20.0, 1.0, 2.0, 3.0, kNaN},
           2};
    const fx::DailySums s = b.sums(2);
    ASSERT_EQ(s.days, (std::vector<std::int64_t>{0, 1}));
    EXPECT_DOUBLE_EQ(s.exposure[2 + 0], 1.5);
    EXPECT_DOUBLE_EQ(s.exposure[2 + 1], 10.0);
    EXPECT_DOUBLE_EQ(s.normalized[2 + 0], 1.5);  // the day's weights sum to 1.0
    EXPECT_DOUBLE_EQ(s.loaded_return[2 + 0], 3.0 * 0.5 * 0.1);
    EXPECT_EQ(s.loaded_return[2 + 1], 0.0);  // the row's own cell is missing
}
