// help() texts of norvane.analysis.gainsplit.
#pragma once

namespace gainsplit_doc {

// Holds the Python help() text of two gainsplit functions as raw string literals, compiled in as
// constants with nothing computed at run time. Because the pointers are inline constexpr, the
// header can be included in several translation units without clashing definitions, and the
// literals they point to live as long as the program. Line breaks and indentation inside a literal
// reach the reader exactly as typed, and a closing parenthesis directly followed by a double quote
// would end it early. The Chinese labels need a UTF-8 execution character set, since Python reads
// docstrings as UTF-8. The second text refers to the first by name for the benchmark detail, so a
// change to the benchmark types belongs in both.
inline constexpr const char* get_benchmark_category_weight_and_rtn =
    R"(A benchmark's weight and holding return in each asset-type category, by date.

Index components count as stocks ("股票"), or as bonds ("债券") when the id
is a bond index ("ZVB....INDX"), and earn their holding return (constituents
at the previous date's weights); a yield-rate benchmark is all bonds earning
its rate; a cash benchmark weighs 1 in cash ("现金") with no category return.

Args:
    benchmark_type: "index", "mixed_index", "yield_rate" or "cash", exactly a str.
    benchmark_detail: an index id (str), a dict from index id to weight, a
        rate id, or the cash return.
    dates: the analysis dates, ascending.

Returns:
    (weights, returns): two DataFrames, rows `dates`, one column per category
    (the Chinese names of the asset types; "债券" only once a component is a
    bond), 0.0 where the benchmark holds nothing.

Raises:
    TypeError: `benchmark_type` or an index id is not a str.
    NotImplementedError: another benchmark type.
    MissingData: the client lacks weights, prices or rates.
)";

// Two of the splits in numbers, for one date. Leverage: at a ratio of 1.25, a category weight of
// 1.25 earning 0.016 gives r = 0.02; the weight divided by the ratio is 1.0 and keeps 0.016 as
// holding return, while 0.02 x (1 - 1/1.25) = 0.004 is leverage return, so the two add back to
// 0.02. Excess: with portfolio weight 0.6 and return 0.03 against benchmark weight 0.5 and return
// 0.02, allocation is (0.6 - 0.5) x 0.02 = 0.002 and selection 0.6 x (0.03 - 0.02) = 0.006,
// together 0.018 - 0.010 = 0.008. Selection uses the portfolio's weight because it carries the
// interaction term.
inline constexpr const char* gainsplit_by_category_of_assets =
    R"(A portfolio's return over a period split by asset-type category against its benchmark.

The total return is split into trading return, leverage return and holding
return (sum of weight x return over the categories); the holding return into
the excess return (per category: allocation and selection, Brinson-Hood-
Beebower with the interaction in selection) and the benchmark's holding
return (its own return and the look-through effect). Every term is linked
over the period with Carino coefficients of its side's total daily return, so
each node's value is the sum of its children's.

Args:
    shift_daily_weights: pandas Series of each holding's weight, index levels
        ("date", "order_book_id", "asset_type"), standing on the date whose
        return it earns (weights shifted by one trading date).
    daily_returns: pandas Series of each holding's return on the date, same
        index levels.
    b_type: the benchmark type, exactly a str ("index", "mixed_index",
        "yield_rate", "cash").
    b_detail: the benchmark detail (see get_benchmark_category_weight_and_rtn).
    p_daily_returns: pandas Series of the portfolio's daily returns on the
        analysis dates.
    b_daily_returns: pandas Series of the benchmark's daily returns on those
        dates.
    concerned_dates: the analysis dates.
    leverage_ratio: None (no leverage), a number, or a Series by date: the
        categories' weights are divided by it, and r x (1 - 1/ratio) of the
        return is leverage return.

Returns:
    A list holding one tree: dicts {"factor": label, "value": float,
    "children": list or None}, the root "总收益" (total) with the children
    "交易收益" (trading), "杠杆收益" (leverage) and "持仓收益" (holding), the
    last split into "超额收益" (excess: "<category>收益" each with its
    "配置收益" and "选择收益") and "基准持仓收益" (benchmark holding:
    "基准收益" and "穿透效应"). Values are decimal fractions.

Raises:
    TypeError: `b_type` or an index id is not a str, a series or frame is
        not of numbers, a daily return series stands on dates given as text,
        or `leverage_ratio` has the wrong kind.
    ValueError: a daily return series or leverage series is not on the
        analysis dates (`concerned_dates`), a date is NaT, a weight is
        missing (NaN) or given twice for one id and date, or
        `leverage_ratio` is NaN.
    InvalidInput: a rate among the indexes of a mixed benchmark.
    AnalysisError: a daily return is below -1.
    NotImplementedError: another benchmark type.
    MissingData: the client lacks the benchmark's data.
)";

}  // namespace gainsplit_doc
