// help() texts of norvane.analysis.stock_factor.riskmodel, in English after the quoted text.
#pragma once

namespace riskmodel_doc {

// Holds the help text of riskmodel_attribution as one raw string, so its line breaks and
// indentation reach the reader exactly as typed, and a closing parenthesis followed by a double
// quote inside the text would end it early. The text is the caller's contract, so a change of
// inputs, result keys or errors has to be repeated here. Its nine results are three measures
// (return, exposure, risk) for three sides. Its date rule by example: with portfolio exposures on
// days 1 and 3 and benchmark exposures on day 2, all three days are analysed, the portfolio keeps
// its day 1 exposure on day 2, and the benchmark counts as 0 on day 1.
inline constexpr const char* riskmodel_attribution = R"(
    Attribution of a portfolio and its benchmark to the factors of the stock
    risk model over a period: linked factor returns, mean exposures and each
    factor's contribution to the volatility of the daily return.

    The analysis dates are the union of both exposure frames' dates; an
    exposure carries over the dates without one (0 before the first), and a
    factor return of date T meets the exposure at T. Each side's daily return
    is split into exposure x factor return per factor, "specific_return" (the
    stock return the factors leave unexplained) and "other" (what holdings
    other than stocks earned), and the splits are linked over the period.

    Args:
        p_loadings, b_loadings: DataFrames, dates x factors: each side's
            exposure to each factor on the date (e.g. "exposure" of
            factor_equity_daily_attribution).
        p_stock_holding_returns, b_stock_holding_returns: Series by date: the
            daily return of each side's stock holdings, on the dates of its
            loadings in the same order.
        p_holding_returns, b_holding_returns: Series by date: each side's whole
            daily holding return.
        portfolio_linking, benchmark_linking: linking coefficients on the
            analysis dates, or None to link each side on its whole return.
        model: StockFactorModel.V1 or V2, the factor returns used.

    Returns:
        dict of nine Series: "portfolio_return", "benchmark_return",
        "active_return" (linked contributions by factor, then
        "specific_return" and "other"), "portfolio_exposure",
        "benchmark_exposure", "active_exposure" (mean exposures, None under
        "specific_return" and "other"), "portfolio_risk", "benchmark_risk",
        "active_risk" (risk contributions; NaN over fewer than two dates).
        Decimal fractions.

    Raises:
        AssertionError: the dates of a side's loadings and stock returns
            differ, in number or position (checked unless Python runs
            with -O).
        AnalysisError: a daily return is below -1 (when linking is derived).
    )";

}  // namespace riskmodel_doc
