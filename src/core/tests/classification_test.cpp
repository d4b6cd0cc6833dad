/*
 * Checks the averaging of returns by date and class, from rows with a weight and a return to one
 * mean per cell. Rows are first summed into weights and weighted returns, and the means are then
 * taken from those sums under a chosen rule for cells whose weight is zero. Missing values and
 * missing codes are skipped, while codes beyond the table are refused with an exception.
 */
#include "core/classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace cl = norvane::core::classification;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kNone = cl::kNoClass;

struct Row {
    std::int64_t date;
    std::int32_t cls;
    double weight, ret;
};

// Splits the rows into the parallel columns class_sums takes. Its cells are row-major: date x
// n_classes + class.
cl::Sums sums_of(const std::vector<Row>& rows, std::size_t n_dates, std::size_t n_classes) {
    std::vector<std::int64_t> d;
    std::vector<std::int32_t> c;
    std::vector<double> w, r;
    for (const Row& row : rows) {
        d.push_back(row.date);
        c.push_back(row.cls);
        w.push_back(row.weight);
        r.push_back(row.ret);
    }
    return cl::class_sums(d, c, w, r, n_dates, n_classes);
}

// Infinities go through the ordinary comparison, where equal ones match; NaN equals nothing and
// needs its own branch.
void expect_same(double got, double want, const char* what) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else
        EXPECT_DOUBLE_EQ(got, want) << what;
}
}  // namespace

TEST(Classification, SumsCellsAndSkipsWhatIsMissing) {
    // Two dates x two classes.
    const cl::Sums s = sums_of(
        {
            {0, 0, 0.6, 0.01},
            {0, 0, 0.4, 0.02},
            {0, 1, 0.5, kNaN},  // a weight without a return counts in the weight only
            {0, 1, 0.5, 0.02},
            {1, 0, kNaN, 0.05},  // a return without a weight adds nothing
            {1, 1, 0.3, 0.01},
            {-1, 0, 9.0, 9.0},     // no date (NaT)
            {1, kNone, 9.0, 9.0},  // no class
        },
        2, 2);
    // Cell 1 has weight 0.5 + 0.5 = 1.0 but weighted return 0.5 x 0.02 = 0.01, so a missing return
    // pulls the mean towards zero instead of being left out of it.
    const std::vector<double> weight{1.0, 1.0, 0.0, 0.3};
    const std::vector<double> weighted{0.014, 0.01, 0.0, 0.003};
    ASSERT_EQ(s.weight.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.weight[i], weight[i], 1e-15) << i;
        EXPECT_NEAR(s.weighted[i], weighted[i], 1e-15) << i;
    }
    const std::vector<double> r = cl::mean_returns(s, cl::ZeroWeight::kFloatingPoint);
    EXPECT_NEAR(r[0], 0.014, 1e-15);
    EXPECT_NEAR(r[1], 0.01, 1e-15);
    EXPECT_TRUE(std::isnan(r[2]));  // nothing held: 0 / 0
    EXPECT_NEAR(r[3], 0.01 / 1.0, 1e-15);
}

TEST(Classification, ZeroWeightRules) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        double floating_point, zero_return;
    };
    // Offsetting weights sum to zero while their weighted returns need not: 0.2 x 0.03 - 0.2 x
    // 0.01 = 0.004, and 0.004 / 0 is infinite under kFloatingPoint. A net weight other than zero
    // gives the same mean under both rules.
    for (const Case& c : {
             Case{"nothing held", {}, kNaN, 0.0},
             Case{"weights of 0", {{0, 0, 0.0, 0.02}, {0, 0, 0.0, 0.01}}, kNaN, 0.0},
             Case{"long and short offset", {{0, 0, 0.2, 0.03}, {0, 0, -0.2, 0.01}}, kInf, 0.0},
             Case{"short side earns", {{0, 0, 0.2, 0.01}, {0, 0, -0.2, 0.03}}, -kInf, 0.0},
             Case{"offsetting with no returns", {{0, 0, 0.2, kNaN}, {0, 0, -0.2, kNaN}}, kNaN, 0.0},
             Case{"net long", {{0, 0, 0.3, 0.02}, {0, 0, -0.1, 0.01}}, 0.005 / 0.2, 0.005 / 0.2},
         }) {
        const cl::Sums s = sums_of(c.rows, 1, 1);
        expect_same(cl::mean_returns(s, cl::ZeroWeight::kFloatingPoint)[0], c.floating_point, c.name);
        expect_same(cl::mean_returns(s, cl::ZeroWeight::kZeroReturn)[0], c.zero_return, c.name);
    }
}

TEST(Classification, ClassesOfRowsFollowTheirKeys) {
    const std::vector<std::int64_t> keys{2, 0, -1, 1, 2};
    const std::vector<std::int32_t> class_of_key{1, kNone, 0};
    // Key 2 looks up class 0. Row 2 has no class because its key is -1, row 3 because key 1 itself
    // maps to none.
    EXPECT_EQ(cl::classes_of_rows(keys, class_of_key), (std::vector<std::int32_t>{0, 1, kNone, kNone, 0}));
    // The table covers keys 0 to 2, so key 3 is an error, unlike the missing key -1.
    EXPECT_THROW(cl::classes_of_rows(std::vector<std::int64_t>{3}, class_of_key), std::invalid_argument);
}

TEST(Classification, RefusesCodesOutOfRange) {
    // Codes count from zero, so date 2 of two dates and class 1 of one class are the first values
    // past the end.
    EXPECT_THROW(sums_of({{2, 0, 1.0, 0.0}}, 2, 1), std::invalid_argument);
    EXPECT_THROW(sums_of({{0, 1, 1.0, 0.0}}, 1, 1), std::invalid_argument);
    const std::vector<std::int64_t> d{0, 0};
    // One class for two dates: columns of unequal length are refused too.
    const std::vector<std::int32_t> c{0};
    const std::vector<double> w{1.0, 1.0};
    EXPECT_THROW(cl::class_sums(d, c, w, w, 1, 1), std::invalid_argument);
}
