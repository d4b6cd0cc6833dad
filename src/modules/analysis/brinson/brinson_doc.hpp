// help() texts of norvane.analysis.brinson.brinson, in English after the quoted text.
#pragma once

namespace brinson_doc {

// Holds the Python help text for the Brinson attribution as one compile-time string, with no logic
// of its own. The raw literal keeps each line break and indent as typed, so the text starts with a
// newline and re-indenting these lines changes the string itself. Quotes and parentheses need no
// escaping, but a closing parenthesis directly followed by a double quote would end the literal
// early, so a quoted word must not close right after one. Being inline, the constant can be
// included from several source files and remain one definition, and the characters it points to
// last for the whole life of the loaded module.
inline constexpr const char* brinson_attribution = R"(
    Brinson attribution by industry (Brinson-Hood-Beebower, the interaction
    inside selection) of a portfolio against its benchmark, over a period:
    what each industry's allocation and selection contributed to the active
    return, and to the tracking risk.

    The industries are the sorted union of both weight frames' columns and
    the dates the union of their dates. A weight carries over the dates
    without one (0 before the first and for an industry never held); where a
    side holds nothing of an industry its return is taken from the other side,
    so an unheld cell adds no selection. The daily terms are linked with
    Carino coefficients and summed; allocation + selection over the industries
    is the linked active holding return. An industry's risk is a contribution
    to the tracking risk: the covariance of its daily terms with the daily
    active holding return, over the standard deviation of the latter (the
    tracking error). Over the industries the risks sum to the covariance of
    the daily active return with the linked daily active return (each side's
    holding return times its coefficient) over the tracking error: near the
    tracking error, and equal to it only where every coefficient is 1.

    Args:
        p_industry_weight, b_industry_weight: DataFrames, dates x industries:
            each side's weight in each industry, standing on the date whose
            return it earns (shifted weights), e.g. the first frame of
            classify_by_industry.
        p_industry_returns, b_industry_returns: DataFrames, dates x
            industries: each industry's return on the date; a cell the frame
            lacks is 0.
        portfolio_linking, benchmark_linking: Series of linking coefficients
            by date, or None to link each side on its own holding return.

    Returns:
        dict of Series by industry: "allocation", "selection" (decimal
        fractions over the period), "p_industry_weight", "b_industry_weight"
        (mean weights), "allocation_risk", "selection_risk" (NaN with fewer
        than two dates or no active risk).

    Raises:
        TypeError: a weight argument is not a DataFrame, a frame holds
            something other than numbers, a linking argument is neither None
            nor a Series, or industry labels cannot be sorted together.
        ValueError: a linking Series holds a date twice.
        AnalysisError: a holding return is below -1 (when linking is derived).
    )";

}  // namespace brinson_doc
