// help() texts of norvane.analysis.linking, in English after the quoted text.
#pragma once

namespace linking_doc {

// The module appends this text to its own quoted docstring when it registers linking_coef, so the
// opening line break and the indent keep the two parts aligned. With a single day of p = 0.10 and
// b = 0.05, the scale is 0.05 / (ln 1.10 - ln 1.05), about 1.0748, and the day ratio about 0.9304;
// their product is 1, so one day's terms stay unchanged. The limit on returns is strict: exactly
// -1 is not refused as below it.
inline constexpr const char* linking_coef = R"(
    Carino's logarithmic linking coefficients, one per date: a daily
    attribution term (allocation, selection, a factor or Campisi term)
    multiplied by its date's coefficient and summed over the dates gives the
    term over the whole period, and the linked terms add up to the period's
    active return.

    coefficient(t) = (P - B) / (ln P - ln B) * (ln(1 + p_t) - ln(1 + b_t)) / (p_t - b_t)

    where P and B are the growth factors of the whole period (the product of
    1 + r over the present returns); where the day ratio is not finite (equal
    returns, a missing side) its limit 1 / (1 + b_t) is used, and where P
    equals B the scale is B.

    Args:
        p_returns: pandas Series of the portfolio's daily returns (decimal
            fractions) by date; bool, integer, float and nullable numbers.
        b_returns: pandas Series of the benchmark's daily returns, likewise.

    Returns:
        pandas Series of float64 coefficients on the dates of both series
        (their outer join when the indexes differ), named as the inputs when
        both carry the same name. The inputs are not changed.

    Raises:
        TypeError: an argument is not a Series of numbers.
        AnalysisError: a daily return, or the growth over the period, is below
            -1 (a loss of more than the whole value).
    )";

}  // namespace linking_doc
