// help() texts of norvane.analysis.stock_factor.loadings, in English after the quoted text.
#pragma once

namespace loadings_doc {

// One raw string constant describes the arguments, result frames and errors of the daily
// attribution. The module's registration appends it to a short Chinese text, so it opens with a
// line break that keeps the two apart, and its four-space indent matches that text, which lets
// Python's help strip the margin evenly. The label quoted under MissingData is the one the code
// passes when it raises that error, so the two must change together. It holds non-ASCII
// characters, so the file's encoding has to be kept.
inline constexpr const char* factor_equity_daily_attribution = R"(
    Daily exposures of a stock portfolio to the factors of the risk model
    (style factors, one factor per industry, the country factor
    "comovement"), and each industry's return inside the portfolio.

    The loadings of the held stocks are fetched from the client for the
    exchange trading dates before the first and the last requested date; a
    loading of day T-1 counts from T on (it meets the weights held over T),
    a stock's missing loading carrying its latest earlier one.

    Args:
        stock_weights: pandas Series of weights, index levels (date,
            order_book_id) (names free), the weight of the close of T-1
            standing on T (shifted weights); any sign.
        stock_returns: pandas Series of each stock's return on the date, on
            the same index.
        dates: the requested dates, ascending exchange trading dates, not
            empty; they are the rows of every result.
        model: StockFactorModel.V1 or V2, handed to the client.

    Returns:
        dict of DataFrames, rows `dates`: "exposure" (sum of weight x loading
        per factor), "normalized_exposure" (the same with the weights of each
        date scaled to sum to 1), "industry_exposure" (the industry columns of
        "exposure") and "industry_returns" (each industry's return in the
        portfolio, 0.0 where nothing is held). Dates before any holding or
        loading are NaN in the exposures. The series are not changed.

    Raises:
        TypeError: a weight or return argument is not a Series.
        AssertionError: the two series do not have the same index.
        ValueError: a date is NaT or not a date.
        MissingData: the client has no loadings of the stocks ("因子数据").
    )";

}  // namespace loadings_doc
