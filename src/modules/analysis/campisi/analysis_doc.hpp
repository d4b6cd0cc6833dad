// help() texts of norvane.analysis.campisi.analysis: the bridge writes
// the signature line in front of each at registration.
#pragma once

namespace analysis_doc {

// Holds Python help texts as string constants, one for each documented function, running from the
// whole analysis down to one node of its summary tree. They are constant data with static storage,
// so a pointer kept at registration stays valid for the life of the loaded module. The raw
// literals keep quotes, braces and line breaks exactly as typed and end only at the delimiter with
// "doc" in it, so indentation here is indentation in help().
inline constexpr const char* bond_campisi_analysis =
    R"doc(Campisi analysis of a portfolio's bonds against its benchmark, from the
request to the report.

The bond part of the portfolio (its holding return, its weights held at
each close, scaled by the leverage ratio) and of the benchmark (a bond index
or single bond, the bond components of a mixed index, zero terms otherwise)
are split into income, treasury-curve and spread terms, linked over the
period, the spread split into allocation and selection by implied rating and
by bond type; the category decomposition of the whole portfolio comes
beside. Opens an analysis run (7 steps, AnalysisModel.CAMPISI) when none is
open; a Fundview stored in the run is used as it is.

Args:
    daily_weights: HoldingSeries named weight on (date, order_book_id,
        asset_type), the weights at each day's close.
    daily_returns: the portfolio's daily returns by date, or None.
    benchmark_info: {"type": ..., "detail": ...}: index (an index or bond
        id), mixed_index ({id: weight}), yield_rate (a rate id) or cash (a
        daily return).
    leverage_ratio: None, a number or a series by date.
    special_assets_return: returns of assets without a source, or None.
    analysis_id: handed to the run opened here.

Returns:
    dict with returns_decomposition (the category tree), excel_report
    (income_trends rows) and attribution (campisi_summary tree,
    rating_spread and sector_spread rows).

Raises:
    InvalidInput: no benchmark description, or one of another form.
    ZeroDivisionError: a leverage ratio of 0.
    ValueError: a weight missing (NaN) or given twice for one id and date
        in daily_weights.
    TypeError: daily_returns stand on dates given as text.
    AnalysisError: "组合日收益率小于负1, 无法分析".
    MissingData: valuations or curves missing for a day.
)doc";

// The result is described by reference to bond_campisi_analysis, so a key renamed there changes
// the meaning of this text too.
inline constexpr const char* bond_campisi_analysis_body =
    R"doc(The body of bond_campisi_analysis on the run's Fundview pp: the portfolio's
and the benchmark's bond sides, the linked attribution, the category
decomposition and the report (a dict as bond_campisi_analysis returns).
)doc";

// Seven frames are 1 of terms, 3 by rating and 3 by bond type; the terms frame has 7 + 2 = 9
// columns. The single bucket label still counts as a label: duration_frame joins both sides'
// labels, so an empty benchmark adds an "A" row of zero durations when the portfolio has no "A".
inline constexpr const char* get_empty_attribution_terms =
    R"doc(The Campisi terms of a side without bonds: every value the integer 0.

Args:
    dates: index of dates; every frame has one row per date.

Returns:
    dict of seven new frames: "terms" (the seven terms, total and
    residual), the three implied-rating bucket frames (one column "A") and
    the three bond-type bucket frames (one column "国债").
)doc";

// In the overall frame of multiperiod_campisi_attribution, allocation_return and selection_return
// are NaN for portfolio and benchmark; only active has values there.
inline constexpr const char* convert_summary_to_list =
    R"doc(The Campisi summary tree (the node "total" with its children) of a frame of
terms by portfolio, benchmark and active.
)doc";

// Nesting follows sub_level: for the name "total", {"income_return": {"coupon_return": None}}
// describes total, its child income_return and the leaf coupon_return.
inline constexpr const char* to_list_impl =
    R"doc(One node of the Campisi summary tree: {"factor", "portfolio", "benchmark",
"active", "children"}.

Args:
    attr_result: frame of terms by portfolio, benchmark and active.
    sub_level: dict of child names to their own levels, or None for a leaf.
    name: the row of this node, or None for the root (no values).

Returns:
    the node dict; "children" is a list of nodes, or None on a leaf.

Raises:
    KeyError: a node without its row or column.
    TypeError: attr_result is not a DataFrame.
)doc";

}  // namespace analysis_doc
