// help() texts of norvane.analysis.fundview.
#pragma once

namespace fundview_doc {

// Because it is an inline constexpr pointer to a string literal, several source files can include
// this header and share one definition, and the text lives as long as the program. The raw literal
// keeps line breaks and quotes exactly as typed. It ends at the first closing parenthesis directly
// followed by a double quote, so that pair must not appear inside any text here.
inline constexpr const char* Fundview = R"(The portfolio and benchmark of one analysis run.

Built from the portfolio's raw daily weights (each holding's weight at the
close of its date) and a benchmark description. Its virtual holdings place
each weight of the close of T-1 beside the holding's return of T, so that a
date's portfolio holding return is the sum of weight x return on that date.

Attributes set by the constructor: asset_weight (the weights as given),
portfolio_virtual_holdings, shifted_leverage_ratio, portfolio_daily_return,
benchmark_info, benchmark_name, benchmark_type, benchmark_detail. The
benchmark's series and the unlevered figures are computed on first read and
kept.
)";

// The leverage series is matched to the weights by position, which is why its length must equal
// the number of weight dates. Ratios given for Monday and Tuesday closes end up labelled Tuesday
// and Wednesday when those are the holding dates. As this happens in place, the caller's own
// series carries the new index afterwards.
inline constexpr const char* init = R"(The view of a portfolio against a benchmark.

Args:
    daily_weights: pandas Series of raw weights, index levels ("date",
        "order_book_id", "asset_type"), a weight standing on the date at whose
        close it is held.
    benchmark_info: dict {"type": ..., "detail": ..., "name": optional}, see
        checked_benchmark_info.
    daily_returns: pandas Series of the portfolio's daily returns by date;
        None: the sum of weight x holding return per exchange trading date.
    special_asset_return: for holdings whose kind has no return getter (Hong
        Kong stocks, say): pandas Series named "return", index levels ("date",
        "order_book_id"), each holding's contribution to the portfolio's
        return on the return date; None: they earn 0.
    leverage_ratio: None, a number other than 0, or a pandas Series by date,
        one ratio per date of the weights (its index is replaced, in place,
        by the holding dates).

Raises:
    KeyError: a holding has no return on a date, or a level is missing.
    ValueError: a date is NaT, a weight is missing (NaN) or given twice
        for one id and date, or the leverage series has another length.
    TypeError: the weights or daily returns are no numbers, an id is no
        text, or the daily returns stand on dates given as text.
    ZeroDivisionError: a leverage ratio of 0.
    TypeError, InvalidInput: the benchmark description is not valid (a rate
        among the indexes of a mixed benchmark included).
    MissingData: the client lacks returns of the holdings.
)";

inline constexpr const char* shifted_asset_weight =
    R"(Weights of the virtual holdings: each raw weight moved to the next trading date, the date of the return it earns.)";

// Sharing one index lets weight and return be multiplied row by row: a weight of 0.5 beside a
// return of 0.02 contributes 0.01 to its date.
inline constexpr const char* asset_holding_return =
    R"(Holding returns of the virtual holdings, on the same index as shifted_asset_weight.)";

// With a ratio of 1.5, weights 0.6 and 0.9 become 0.4 and 0.6. Returns of 0.01 and 0.02 then give
// 0.004 + 0.012 = 0.016, against 0.024 with leverage.
inline constexpr const char* portfolio_holding_return_no_leverage =
    R"(The portfolio's daily holding return without leverage: the sum of unlevered weight x return per date, on `dates` (missing on a date without holdings).)";

inline constexpr const char* shifted_asset_weight_no_leverage =
    R"(The shifted weights divided by the leverage ratio (by date when it is a Series); the weights themselves without one.)";

// When daily returns are passed in, these dates come from them and not from the weights, which is
// how a date without holdings can occur.
inline constexpr const char* dates =
    R"(The analysis dates: the index of portfolio_daily_return, named "date".)";

inline constexpr const char* benchmark_daily_return =
    R"(The benchmark's daily return on `dates` (norvane.analysis.benchmark.get_benchmark_daily_return).)";

// Both benchmark series stand on the same dates, so they can be compared day by day with each
// other and with the portfolio's.
inline constexpr const char* benchmark_holding_return =
    R"(The benchmark's daily holding return on `dates` (norvane.analysis.benchmark.get_benchmark_daily_holding_return).)";

// A second portfolio or benchmark needs its own run, since a later call's arguments are not
// compared with those that built the kept view.
inline constexpr const char* get_fundview_from_context =
    R"(The Fundview of the current analysis run, built once per run.

Inside an analysis run (norvane.analysis.context.analysis_context) the first
call builds a Fundview from its arguments and keeps it in the run's memo;
later calls of the same run return that one, whatever their arguments.
Outside a run a new one is built on every call.

Args:
    daily_weights, benchmark_info, daily_returns, special_asset_return,
    leverage_ratio: as for Fundview.

Returns:
    Fundview.

Raises:
    As Fundview.
)";

// With weights on Monday and Thursday only, Monday's weight moves to Thursday, the portfolio's
// next own date, while Thursday's moves to the following exchange trading date. For other kinds, a
// contribution of 0.002 on a weight of 0.1 becomes a return of 0.02, so weight times return gives
// the contribution back.
inline constexpr const char* prepare_virtual_holding =
    R"(Virtual holdings: each raw weight beside the return it earns on the next trading date.

Each weight is moved to the next date of the portfolio's own dates (the
exchange trading date after the last one), and the holding's return on that
date is fetched by its kind: equities, funds, indexes and convertibles from
exchange closes, futures, bonds (ChinaBond valuations), public funds, options
and cash from their own getters. Holdings of any other kind take their return
from `special_assets_return` (contribution divided by weight).

Args:
    daily_weights: pandas Series of raw weights, index levels ("date",
        "order_book_id", "asset_type").
    special_assets_return: pandas Series named "return", index levels
        ("date", "order_book_id"): each other holding's contribution to the
        portfolio's return on the return date; None: they earn 0.

Returns:
    pandas DataFrame with columns "weight" and "return", on the holdings'
    index with the dates moved, sorted.

Raises:
    KeyError: a holding has no return on its date, or a level is missing.
    ValueError: a date is NaT, or a weight is missing (NaN) or given twice
        for one id and date.
    MissingData, UnknownAssets: the client lacks prices of the holdings.
)";

// Shares 0.6 and 0.3995 sum to 0.9995 and pass, while 0.6 and 0.39 sum to 0.99 and raise
// InvalidInput. A cash detail of 0.02 is still accepted, with only the warning, and counts as 2%
// on each date.
inline constexpr const char* checked_benchmark_info =
    R"(A benchmark description checked, as (name, type, detail).

Accepted forms ("name" is optional and defaults to str(detail)):
    {"type": "index", "detail": "000901.XSHG"}: an index id (str).
    {"type": "mixed_index", "detail": {"000901.XSHG": 0.6, "ZVB001.INDX": 0.4}}:
        weights summing to 1 (within 0.001).
    {"type": "yield_rate", "detail": "SHIBOR3M"}: a rate id (str).
    {"type": "cash", "detail": 0.0001}: a return per date (int or float,
        returned as float); one above 0.001 in size, no cash account's, is
        told as a DataWarning of scale.

Args:
    benchmark_info: the description, a dict (or None); positional only.

Returns:
    (name, type, detail).

Raises:
    TypeError: `benchmark_info` is not exactly a dict (an OrderedDict or
        another mapping is refused; None fails the key test).
    InvalidInput: a key is missing, the type is unknown, the detail has the
        wrong kind, an index id names a rate, a public fund, a stock or an
        ETF, or the mixed weights are no numbers or do not sum to 1.
)";

}  // namespace fundview_doc
