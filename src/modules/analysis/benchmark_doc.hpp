// help() texts of norvane.analysis.benchmark.
#pragma once

namespace benchmark_doc {

// Each text starts right after the opening parenthesis, so its first line is the summary help()
// shows, and the pair )" must not occur inside, since it would end the raw literal; a quote before
// a parenthesis, as in "YIELD10Y"), is harmless. The rate is a compounding root, not r / 250: r =
// 0.025 gives about 0.0000988 a date, and 250 such dates compound back to 0.025. A date earns one
// such step however many calendar days precede it.
inline constexpr const char* get_yield_daily_returns =
    R"(Daily returns of a yield-rate benchmark: an annual rate earned one analysis date at a time.

A date earns (1 + r) ** (1 / 250) - 1 of the rate r in force on it (a year
counts 250 analysis dates), a date without a quote carrying the last one.

Args:
    benchmark_detail: "YIELD" followed by a tenor of the exchange treasury
        curve (e.g. "YIELD1Y", "YIELD10Y"), or the id of an interbank offered
        rate (e.g. "SHIBORON", "SHIBOR3M").
    dates: the analysis dates, ascending and distinct.

Returns:
    pandas Series of decimal fractions on `dates`, named "return"; all 0.0
    (named "returns") when the client has no offered rate of that id.

Raises:
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the treasury curve has no such tenor in the window ("收益率曲线").
)";

// The mixed index is a plain weighted sum taken date by date: with the weights shown, index
// returns of 0.01 and 0.001 give 0.6 * 0.01 + 0.4 * 0.001 = 0.0064. The cash detail is a return
// per date and not an annual rate, hence the warning on scale: 0.0001 compounds to about 2.5% over
// 250 dates, while 0.001 already makes about 28%.
inline constexpr const char* get_benchmark_daily_return =
    R"(Daily returns of a benchmark, as its prices or rates move.

Benchmark types (BenchmarkType) and their detail:
    "index": an index id; the index's own daily return (a bond index from
        its end-of-day valuation price, a bond id from its ChinaBond
        valuation, anything else from its exchange close).
    "mixed_index": a dict from index id to weight, e.g.
        {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}; the weighted sum of the
        indexes' daily returns.
    "yield_rate": a rate id (see get_yield_daily_returns).
    "cash": a constant return per date, e.g. 0.0001; one above 0.001 in
        size, no cash account's, is told as a DataWarning of scale.

Args:
    benchmark_type: one of the types above.
    benchmark_detail: the detail of that type.
    dates: the analysis dates (ascending for the index types).

Returns:
    pandas Series of decimal fractions on `dates` ("return"; "returns" for a
    mixed index).

Raises:
    NotImplementedError: `benchmark_type` is none of the four.
    TypeError: the type is not a str, or the detail does not fit it.
    InvalidInput: a rate, a public fund, a stock or an ETF given as an index.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client lacks prices or rates the benchmark needs.
)";

// This differs from the index's own published return because the weights are fixed before the
// date's prices move. Two constituents at 0.5 each that return 0.02 and -0.01 give 0.005; using
// the same date's closing weights, already drifted to about 0.507 and 0.493, would count part of
// the move twice and no longer reconcile with the attribution.
inline constexpr const char* get_benchmark_daily_holding_return =
    R"(Daily holding returns of a benchmark: its constituents held at the previous date's weights.

For an index, each date earns its constituents' returns at the index's
weights of the date before it among `dates` (the trading date before the
first one for the first); this is the return that the benchmark's weights
explain, which a Brinson or factor attribution reconciles with. Yield-rate and
cash benchmarks are as in get_benchmark_daily_return.

Args:
    benchmark_type: "index", "mixed_index" (detail: dict from index id to
        weight), "yield_rate" or "cash".
    benchmark_detail: the detail of that type.
    dates: the analysis dates, ascending.

Returns:
    pandas Series of decimal fractions on `dates`, named "return".

Raises:
    NotImplementedError: `benchmark_type` is none of the four.
    TypeError: the type is not a str, or the detail does not fit it.
    InvalidInput: a rate, a public fund, a stock or an ETF given as an index.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client lacks the weights or prices needed.
)";

// Scaling divides by the composition's total, so a raw weight of 0.049 in a composition summing to
// 0.98 becomes 0.05. The sum of 1 is stated for stock indexes and holds for a single bond, but is
// not stated for a bond index, so callers should not assume it there.
inline constexpr const char* get_index_weights =
    R"(Daily constituent weights of an index as one stacked series.

A bond index (an id "ZVB....INDX") takes the client's bond-index weights, a
single bond is its own one constituent at weight 1, any other index the
stock-index compositions scaled to 1 (see norvane.marketdata.basketmix). A
weight is the composition on its date (end of day): to hold it over a date's
return, take the weights of the date before.

Args:
    order_book_id: the index id, exactly a str.
    dates: the dates wanted.

Returns:
    pandas Series named "weight", index levels ("date", "order_book_id",
    "asset_type"), asset type AssetType.BOND or AssetType.STOCK.

Raises:
    TypeError: `order_book_id` is not a str.
    InvalidInput: a rate, a public fund, a stock or an ETF given as an index.
    ValueError: a date is NaT or not a date.
    MissingData: the client has no weights of the index.
)";

// Index labels may repeat in a mixed benchmark, so sum over the levels before looking up or
// reindexing by label. A constituent at 0.02 in an index weighted 0.6 and at 0.05 in one weighted
// 0.4 has rows of 0.012 and 0.020, together 0.032.
inline constexpr const char* get_benchmark_weights =
    R"(Daily constituent weights of an index or mixed-index benchmark.

Args:
    benchmark_type: "index" or "mixed_index", exactly a str.
    benchmark_detail: an index id, or a dict from index id to weight (each
        index's weights scaled by it; a constituent of two indexes keeps two
        rows).
    dates: the dates wanted.

Returns:
    pandas Series named "weight", index levels ("date", "order_book_id",
    "asset_type"), end-of-day compositions as in get_index_weights.

Raises:
    TypeError: `benchmark_type` or an index id is not a str.
    NotImplementedError: another benchmark type ("yield_rate" and "cash" hold
        no constituents).
    InvalidInput: a rate, a public fund, a stock or an ETF given as an index.
    ValueError: a date is NaT or not a date.
    MissingData: the client has no weights of an index.
)";

// Because gaps are filled as a single span, dates already stored between two missing ones are
// computed again, and user_func must accept dates the caller never asked for. Both environment
// settings and the registry flag are needed for the cache to be on.
inline constexpr const char* mongodb_cache_decorator =
    R"(Serve an index's daily series from the MongoDB cache of benchmark holding returns.

Returns a new function wrapper(order_book_id, dates). With the cache off
(no NORVANE_MONGO_URI and NORVANE_MONGO_DB, or the registry's cache_enabled
false) it calls user_func(order_book_id, dates). Otherwise the dates the
store lacks (one span, widened to the trading dates around it) are computed
with user_func, saved one document per date, and the requested dates are
read back.

Args:
    user_func: function(order_book_id, dates) -> pandas Series by date.

Returns:
    The wrapper (named "wrapper"; it keeps nothing of user_func's name or
    documentation).
)";

// This text is separate because the wrapper carries over no documentation from the function it
// wraps. The AssertionError belongs to the cached path alone, where the dates read back must match
// the request; with the cache off the call goes straight through.
inline constexpr const char* wrapper =
    R"(An index's daily series, read through the MongoDB cache when it is on.

Args:
    order_book_id: the index id, exactly a str (or None).
    dates: the requested dates, ascending timestamps.

Returns:
    pandas Series by date, as the decorated function gives it.

Raises:
    TypeError: `order_book_id` is not a str.
    AssertionError: the cache holds other dates than the requested ones.
)";

// The result for a date depends on its neighbours in `dates`: given d1, d2, d3, the date d3 uses
// the weights of d2, but given only d1 and d3 it uses those of d1. Pass consecutive trading dates
// for one-day holding returns. Weights are therefore needed from one trading date before the
// window.
inline constexpr const char* get_index_holding_return =
    R"(Daily holding return of an index: its constituents held at the previous date's weights.

Each date earns the constituents' daily returns (ChinaBond valuations for a
bond index, exchange closes otherwise) at the weights of the date before it
among `dates`, the first date at those of the trading date before it. A
single bond earns its own daily return.

Args:
    order_book_id: the index id, exactly a str.
    dates: the analysis dates, ascending and distinct.

Returns:
    pandas Series of decimal fractions on `dates`, named "return"; all 0.0
    when the index has no weights.

Raises:
    TypeError: `order_book_id` is not a str.
    InvalidInput: a rate, a public fund, a stock or an ETF given as an index.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client lacks the weights or the constituents' prices.
)";

}  // namespace benchmark_doc
