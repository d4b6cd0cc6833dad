/*
 * Checks the split of a portfolio's excess return over a benchmark into an allocation and a
 * selection term per date and class. The scalar functions are pinned first with small numbers and
 * missing coefficients. They then serve as the reference for the panel version, which is run over
 * both storage orders and with its outputs written over its inputs.
 */
#include "core/tiltpick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tp = norvane::core::tiltpick;
using norvane::core::Panel;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A dates x classes panel stored row by row or class by class.
struct Stored {
    std::vector<double> cells;
    bool by_class;
    std::size_t n_dates, n_classes;

    // The flag and both sizes are set before the body runs, because at() derives its strides from
    // them. The first row decides the number of classes, so the rows need equal lengths.
    Stored(const std::vector<std::vector<double>>& rows, bool by_class_)
        : by_class(by_class_), n_dates(rows.size()), n_classes(rows.empty() ? 0 : rows[0].size()) {
        cells.resize(n_dates * n_classes);
        for (std::size_t d = 0; d < n_dates; ++d)
            for (std::size_t s = 0; s < n_classes; ++s) at(d, s) = rows[d][s];
    }
    // Strides count cells, not bytes. With 2 dates and 3 classes, cell (1,1) is at 1 * 3 + 1 = 4
    // stored by date and at 1 + 1 * 2 = 3 stored by class.
    std::ptrdiff_t date_stride() const { return by_class ? 1 : static_cast<std::ptrdiff_t>(n_classes); }
    std::ptrdiff_t class_stride() const { return by_class ? static_cast<std::ptrdiff_t>(n_dates) : 1; }
    double& at(std::size_t d, std::size_t s) {
        return cells[d * static_cast<std::size_t>(date_stride()) +
                     s * static_cast<std::size_t>(class_stride())];
    }
    // The panel carries a pointer into cells, so this object has to outlive it and must not resize
    // the vector meanwhile.
    Panel<const double> in() const {
        return {cells.data(), n_dates, n_classes, date_stride(), class_stride()};
    }
    Panel<double> out() { return {cells.data(), n_dates, n_classes, date_stride(), class_stride()}; }
};
}  // namespace

TEST(Tiltpick, OneDateTwoClassesExample) {
    // Portfolio 0.6/0.4 returning 2%/1%, benchmark 0.5/0.5 returning 1%/2%.
    EXPECT_NEAR(tp::allocation_term(0.6, 0.5, 0.01, 1.0), 0.001, 1e-15);
    // Allocation is the weight difference times the benchmark return: (0.4 - 0.5) * 0.02 = -0.002.
    // The four terms sum to 0.001, which is the portfolio's 0.016 less the benchmark's 0.015.
    EXPECT_NEAR(tp::allocation_term(0.4, 0.5, 0.02, 1.0), -0.002, 1e-15);
    EXPECT_NEAR(tp::selection_term(0.6, 0.02, 1.0, 0.01, 1.0), 0.006, 1e-15);
    EXPECT_NEAR(tp::selection_term(0.4, 0.01, 1.0, 0.02, 1.0), -0.004, 1e-15);
}

TEST(Tiltpick, MissingCoefficientReachesOnlyTheTermsThatUseIt) {
    EXPECT_TRUE(std::isnan(tp::allocation_term(0.6, 0.5, 0.01, kNaN)));
    EXPECT_TRUE(std::isnan(tp::selection_term(0.6, 0.02, 1.0, 0.01, kNaN)));
    EXPECT_FALSE(std::isnan(tp::allocation_term(0.6, 0.5, 0.01, 1.0)));
    // The portfolio coefficient enters selection alone; allocation does not even take it.
    EXPECT_TRUE(std::isnan(tp::selection_term(0.6, 0.02, kNaN, 0.01, 1.0)));
}

TEST(Tiltpick, DailyTermsInEveryLayoutAndInPlace) {
    const std::vector<std::vector<double>> wp{{0.6, 0.4, 0.0}, {0.5, 0.3, 0.2}};
    const std::vector<std::vector<double>> wb{{0.5, 0.5, 0.0}, {0.4, 0.4, 0.2}};
    const std::vector<std::vector<double>> rp{{0.02, 0.01, 0.0}, {-0.01, kNaN, 0.03}};
    const std::vector<std::vector<double>> rb{{0.01, 0.02, 0.0}, {0.005, 0.01, -0.02}};
    const std::vector<double> lp{1.02, 0.99}, lb{1.01, kNaN};

    for (const bool by_class : {false, true}) {
        for (const bool in_place : {false, true}) {
            // The benchmark panels are stored the opposite way to the portfolio ones, so code that
            // reused one panel's strides for another would read wrong cells.
            Stored sp(wp, by_class), sb(wb, !by_class), srp(rp, by_class), srb(rb, !by_class);
            Stored alloc(std::vector<std::vector<double>>(2, std::vector<double>(3)), by_class);
            Stored sel = alloc;
            // In place, allocation overwrites the benchmark returns and selection the portfolio
            // returns. Both terms need the benchmark return, so a cell's inputs have to be read
            // before either result is stored.
            tp::daily_terms(sp.in(), sb.in(), srp.in(), srb.in(), lp, lb, 3,
                            in_place ? srb.out() : alloc.out(), in_place ? srp.out() : sel.out());
            Stored& a = in_place ? srb : alloc;
            Stored& s = in_place ? srp : sel;
            for (std::size_t d = 0; d < 2; ++d)
                for (std::size_t c = 0; c < 3; ++c) {
                    // The expected values come from the original vectors, which stay intact when
                    // the panels are overwritten.
                    const double want_a = tp::allocation_term(wp[d][c], wb[d][c], rb[d][c], lb[d]);
                    const double want_s = tp::selection_term(wp[d][c], rp[d][c], lp[d], rb[d][c], lb[d]);
                    const auto where = ::testing::Message()
                                       << "by_class=" << by_class << " in_place=" << in_place << " d=" << d
                                       << " c=" << c;
                    // Missingness is compared first, since an equality check on two NaNs would
                    // fail.
                    EXPECT_EQ(std::isnan(a.at(d, c)), std::isnan(want_a)) << where;
                    if (!std::isnan(want_a)) {
                        // Equality is exact, so the panel loop has to compute just what the scalar
                        // functions do, without regrouping the arithmetic.
                        EXPECT_EQ(a.at(d, c), want_a) << where;
                    }
                    EXPECT_EQ(std::isnan(s.at(d, c)), std::isnan(want_s)) << where;
                    if (!std::isnan(want_s)) {
                        EXPECT_EQ(s.at(d, c), want_s) << where;
                    }
                }
        }
    }
}
