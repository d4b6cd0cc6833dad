// help() texts of norvane.analysis.stock_factor.sensitivity, in English after the quoted text.
#pragma once

namespace sensitivity_doc {

// Supplies the English help texts that the sensitivity module attaches when it registers its two
// functions; this one stands alone as the whole help of get_factor_return, so it starts without
// the blank line and indentation of the text below.
inline constexpr const char* get_factor_return =
    R"(Daily returns of the risk model's factors, as the market-data client gives them.

Args:
    start_date, end_date: the bounds, any dates the client reads.
    model: StockFactorModel.V1 or V2.

Returns:
    pandas DataFrame, dates x factors, decimal fractions (the client's
    explicit factor returns).
)";

// Appended to the Chinese description in sensitivity.cpp, so it opens with a line break and keeps
// the same indentation. The windows described here mirror window_ends and the early stop of its
// caller: a short period can give fewer than three, as 100 days give two. A change of the
// thresholds, record keys or errors there has to be carried over here.
inline constexpr const char* sensitivity_analysis = R"(
    Sensitivity of a portfolio's excess return to each factor of the stock
    risk model: least squares of the portfolio's return over the risk-free
    rate on all factor returns and the benchmark's excess return, with a
    constant, over up to three nested windows starting on the first date
    (quarterly, half-yearly or yearly windows by the length of the period;
    the last ends on the last date). The constant and the benchmark's
    coefficient are estimated but not reported.

    Args:
        p_daily_returns: pandas Series of the portfolio's daily returns by
            date (decimal fractions).
        b_daily_returns: pandas Series of the benchmark's daily returns on the
            same dates.
        model: StockFactorModel.V1 or V2.

    Returns:
        list of windows, each {"date": "YYYY-MM-DD" (its end), "data": [
        {"factor": name, "portfolio": coefficient, "t_statistics": t value},
        ...]}, one record per factor.

    Raises:
        AssertionError: the two series are not on the same dates (checked
            unless Python runs with -O).
        IndexError: the series are empty.
        ValueError: a window holds no more dates than regressors (the
            factors, the benchmark and a constant): no fit to report.
    )";

}  // namespace sensitivity_doc
