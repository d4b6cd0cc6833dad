// help() texts of norvane.analysis.tiltpick.
#pragma once

namespace tiltpick_doc {

inline constexpr const char* bhb_attribution =
    R"(Daily linked allocation and selection terms of each class (Brinson-Hood-Beebower).

For each date t and class c, with weights w, returns r and linking
coefficients L:

    allocation = (wp - wb) * (rb * Lb)
    selection  = wp * (rp * Lp - rb * Lb)

the interaction term being part of selection. The operands are aligned by
label as pandas arithmetic aligns them (outer join of dates and classes,
missing where a side lacks a label); a missing value (NaN) makes its term
missing.

Args:
    p_sector_weights, b_sector_weights: DataFrames of numbers, dates x
        classes: the portfolio's and the benchmark's weight in each class,
        standing on the date whose return they earn.
    p_sector_returns, b_sector_returns: DataFrames of numbers, dates x
        classes: each class's return on the date.
    portfolio_linking, benchmark_linking: Series of numbers by date: the
        linking coefficients of each side (see linking_coef).

Returns:
    (allocation, selection): two DataFrames, dates x classes, of the daily
    linked terms; their sums over the dates are the period's terms.

Raises:
    TypeError: a weight or return is not a DataFrame of numbers, or a linking
        argument not a Series of numbers (the argument is named).
    ValueError: labels repeated in an argument keep it from being aligned with
        the others, or an argument holds an infinite number (named, with its
        date).
)";

// Gaps are described differently for weights and returns, and the wording must keep them apart: a
// weight of 0.4 followed by a missing one counts as 0.4 again, while a missing return drops its
// term from the sum. A class the benchmark neither holds nor has a return for gets wb = 0 and rb =
// 0, so its whole contribution falls to selection: wp 0.1 and rp 0.05 with coefficient 1 give
// allocation 0 and selection 0.005.
inline constexpr const char* calc_tiltpick_attribution =
    R"(Allocation and selection of each class over a period, linked (Brinson-Hood-Beebower).

The classes are the sorted union of both weight frames' columns and the dates
the union of their dates. A weight carries over the dates without one of its
own, or with a missing one (0 before the first and for a class never held); a
return a frame lacks is 0, a missing value it holds stays missing. The daily
terms of bhb_attribution are summed over the dates, missing terms skipped.

Args:
    portfolio_sector_weights, benchmark_sector_weights: DataFrames of
        numbers, dates x classes: each side's weight in each class, standing
        on the date whose return it earns.
    portfolio_sector_returns, benchmark_sector_returns: DataFrames of numbers,
        dates x classes: each class's return on the date.
    portfolio_linking, benchmark_linking: Series of numbers by date: each
        side's linking coefficients (see linking_coef).

Returns:
    (allocation, selection, weights): allocation and selection are Series by
    class (index named "sector") named "allocation" and "selection"; weights
    is a DataFrame by class with the mean weights over the dates in the
    columns "portfolio_weight", "benchmark_weight" and "active_weight". The
    arguments are not changed.

Raises:
    TypeError: an argument is not a frame (series) of numbers, or class labels
        cannot be sorted together.
    ValueError: labels repeated in an argument keep it from being aligned, or
        an argument holds an infinite number (named, with its date).
)";

}  // namespace tiltpick_doc
