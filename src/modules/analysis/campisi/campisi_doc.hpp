// help() texts of norvane.analysis.campisi.campisi: the bridge writes
// the signature line in front of each at registration.
#pragma once

namespace campisi_doc {

// A bond with gaps but no implied rating at all is left as it is, since there is nothing to fill
// its ratings from. A bond whose first credit_sector_score is 80 and which shows 70 on some later
// date counts as downgraded, so its missing values become 0 on the earlier dates too. The "C" rule
// is an exact match: a row rated "CC" is not zeroed by it.
inline constexpr const char* downgrade_fillna = R"doc(Fill the gaps of downgraded bonds in a valuation frame, in place.

Rows rated exactly "C" get 0 in every column of data_list. A bond that
misses a value of those columns on some row and has at least one implied
rating gets its missing ratings filled along its dates (forward, then
backward); when some date's credit_sector_score falls below that of the
bond's first date, the bond counts as downgraded and every missing value of
every column of its rows becomes 0.

Args:
    chinafixedinfo: pandas DataFrame on a (order_book_id, date) MultiIndex
        with an implied_credit_rate column and the columns of data_list.
    data_list: list of column names to test for gaps and to zero on "C".

Returns:
    chinafixedinfo itself, changed in place.

Raises:
    KeyError: data_list names a column the frame lacks (nothing is changed
        then), or the index has no order_book_id level.
    TypeError: data_list is a bare text, or chinafixedinfo is not a frame on
        a two-level index.
)doc";

// Worked reading: with tenors of 1 and 2 years at 2.0 and 2.4, a bond with 1.25 years left gets
// 2.0 + 0.25 x 0.4 = 2.1. Since the maturity is taken anew for each day, a bond's rate moves with
// its ageing as well as with the curve.
inline constexpr const char* get_yield_curve_data = R"doc(The ChinaBond treasury curve of the days, and each bond's treasury rate at its
remaining maturity.

The curve of each day is read at the bond's period_of_repayment of that day
by linear interpolation between tenors, extrapolated past either end.

Args:
    chinafixedinfo: valuation frame on a (bond, date) MultiIndex with a
        period_of_repayment column (years).
    trading_dates: the days, in ascending order.

Returns:
    (curve, rates): the treasury curve frame (days x tenors) as
    fixedinfo.get_treasury_bond_yield gives it, and a frame of rates with a
    row per day and a column per bond (in the order first met along the
    days); missing where the bond has no row or no maturity that day.

Raises:
    MissingData: the first day without any valuation row ("中债估值数据") or
        without a curve row ("中债国债收益率曲线"), with dates=[day].
    ValueError: trading_dates out of order, repeated or not dates.
)doc";

// Coupon reset: accrued interest of 1.9 yesterday and 0.1 today gives a change of 0.1, not -1.8.
// Static return: a ytm of 0.0365 on a Monday after a Friday trading day gives 0.0365 x 3 / 365 =
// 0.0003. The fetch starts one interbank day before start_date because the day-over-day columns
// need a previous row for the first day.
inline constexpr const char* chinafixedinfo_preprocessing =
    R"doc(Prepare the ChinaBond valuations of bonds for the Campisi terms.

Fetches the short valuations from the interbank trading day before
start_date to end_date, removes a trailing "(2)" from the implied ratings,
re-dates every bond onto the whole calendar when some day has no valuation,
adds the day-over-day columns (accrued interest change, with a coupon reset
counted as the new accrued interest; yield change; previous dirty price and
modified duration), applies downgrade_fillna, and adds static_return (ytm x
calendar days since the previous trading day / 365).

Args:
    bond_list: list of bond ids; fixes the bonds and their order.
    start_date, end_date: the period, as dates the client accepts.

Returns:
    (chinafixedinfo, yield_curve_df, interest_rate_change_df): the prepared
    frame on every (bond of bond_list, trading day after the previous start)
    pair, index levels order_book_ids and date; the treasury curve from the
    previous start on; the daily change of each bond's treasury rate at its
    maturity, from the first day after the previous start.

Raises:
    MissingData: no valuations or no treasury curve for a day.
)doc";

// The seven terms overlap and must not be added up: coupon + premium_discount = income, and shift
// + twist = yield_curve. With D = 5, R = 0.0002, S = 0.0001 and a yield change of 0.0005,
// yield_curve is -0.001, shift and twist are -0.0005 each, and spread is -0.0015. Yield curve and
// spread together give -0.0025, which is -D times the whole yield change.
inline constexpr const char* calc_attribution_terms =
    R"doc(Split each bond's daily return into the seven Campisi terms.

With D the previous modified duration, R the change of the treasury rate at
the bond's maturity and S the mean change of the curve's tenors:
income_return = static_return; coupon_return = accrued interest change /
previous dirty price; premium_discount_return = income - coupon;
yield_curve_return = -D R; shift_return = -D S; twist_return = yield curve -
shift; spread_return = -D (yield change - R). Missing values are 0.

Args:
    chinafixedinfo, yield_curve_df, interest_rate_change_df: the three
        results of chinafixedinfo_preprocessing (the curve by ascending date).

Returns:
    dict of the seven term names to frames of dates (from the second date of
    chinafixedinfo) by bond.

Raises:
    KeyError: a column the terms read is missing.
    ValueError: a bond twice on one date, or the curve's dates out of order.
)doc";

// The weights alone pick the bonds, so the other inputs need to cover just the bonds reported. A
// bond outside the top 20 may be missing from them without a KeyError.
inline constexpr const char* get_individual_bond_report =
    R"doc(The 20 bonds of highest average weight, with their average modified
duration, latest implied rating, bond type and short name.

Args:
    portfolio_weight: frame of weights, dates x bond ids.
    chinafixedinfo: prepared valuation frame (its modified_duration is read).
    implied_credit_rate_df: ratings, dates x bond ids.
    level_1_sector: series of bond types by bond id.

Returns:
    frame indexed by order_book_id, columns averaged_weight,
    averaged_modified_duration, implied_rate, sector, symbol_abbreviation,
    sorted by averaged_weight descending.

Raises:
    KeyError: a reported bond missing from the other inputs.
)doc";

// These literals hold Chinese text that Python decodes as UTF-8 when the docstring is read, so the
// source must keep that encoding. The raw string ends at the first closing parenthesis followed by
// doc and a quote, which the text itself must not contain.
inline constexpr const char* get_bonds_sector = R"doc(Each bond's bond type: government bonds by their level-2 type, ordinary and
subordinated policy-bank financial bonds merged into "政策性银行债", any other
bond by its level-1 type.

Args:
    order_book_ids: list-like of bond ids (positional only).

Returns:
    object series indexed by the given ids in their order; missing where the
    client gives no level-1 type.
)doc";

// Holding dates Monday, Tuesday and Wednesday give return dates Tuesday, Wednesday and Thursday,
// the last one from the interbank calendar. If the interbank market opens on a Saturday while the
// exchanges stay shut, and Friday and Monday are return dates, Saturday's terms are added to
// Monday's.
inline constexpr const char* calc_portfolio_attribution_terms =
    R"doc(A bond portfolio's daily Campisi terms, and its weight, duration and spread
return by implied rating and by bond type.

The weights of each holding date earn the return of the next date; the last
holding date's weights earn the interbank trading day after it (or
last_return_date when later). A day the interbank market traded and the
exchanges did not, between two return dates, is added to the next return
date.

Args:
    portfolio_weight: frame of weights (decimal fractions), holding dates in
        ascending order (each once) by bond ids (each once); missing counts
        as no weight.
    last_return_date: optional last return date.

Returns:
    (terms, buckets): the seven terms summed over the bonds with their
    weights, by return date; and a dict of six frames by return date and
    bucket: implied_rate_modified_duration, implied_rate_weight,
    implied_rate_spread_return, sector_modified_duration, sector_weight,
    sector_spread_return ("other" and "其他" for a missing rating or type).

Raises:
    IndexError: portfolio_weight has no rows.
    ValueError: holding dates out of order or repeated, a bond in two
        columns.
    TypeError: portfolio_weight is not a frame of numbers.
    KeyError: a return date without valuations.
    MissingData: no valuations or no treasury curve for a day.
)doc";

// With a total of 0.0012, income 0.0003, yield curve 0.0010 and spread -0.0004, the residual is
// 0.0003. The coupon, premium, shift and twist terms are not subtracted, as they are already parts
// of income and yield curve and would be counted twice.
inline constexpr const char* daily_campisi_attribution =
    R"doc(Both sides' daily Campisi terms, completed on copies: total is the side's
holding return, residual is total - income_return - yield_curve_return -
spread_return, aligned by date. The caller's frames are left as given.

Args:
    portfolio_holding_return, benchmark_holding_return: series by date.
    portfolio_attribution_terms, benchmark_attribution_terms: term frames
        by date (as calc_portfolio_attribution_terms gives them).

Returns:
    {"portfolio": the portfolio's frame, "benchmark": the benchmark's frame},
    new frames: the terms given with the columns total and residual.

Raises:
    KeyError: a term frame without income_return, yield_curve_return or
        spread_return.
    ValueError: a missing (NaN) or infinite number, or a date given twice or
        out of order (the argument named).
)doc";

// Linking example: a term of 0.001 and 0.002 on two dates with coefficients 1.02 and 1.00 gives
// 0.00302 for the period. The coefficients weight the dates one to one, which is why their dates
// must be the same as the terms' dates.
inline constexpr const char* multiperiod_campisi_attribution =
    R"doc(Link the daily Campisi terms over the period, and split the spread effect
into allocation and selection by implied rating and by bond type.

Each term is summed over the dates times the side's linking coefficient
(linking_coef of the side's holding return against zero when not given).

Args:
    portfolio_holding_return, benchmark_holding_return: series of numbers by
        date, a missing one refused (each side's linking coefficients are
        computed from them when not given).
    attribution_terms_dict: {"portfolio": frame, "benchmark": frame} as
        daily_campisi_attribution gives it.
    portfolio_tiltpick_dict, benchmark_tiltpick_dict: the six bucket frames
        of each side, a missing value read as calc_tiltpick_attribution reads
        it.
    portfolio_linking, benchmark_linking: coefficient series by date.

Returns:
    (overall_attribution, spread_attribution): a frame of terms (and
    allocation_return, selection_return) by portfolio, benchmark, active;
    and {"implied_rate": frame, "sector": frame} of the buckets' durations,
    allocation, selection and spread return with a closing total row.

Raises:
    AnalysisError: "组合日收益率小于负1, 无法分析" from a linking computed here.
    ValueError: term dates and coefficient dates differ; a missing (NaN)
        holding return or coefficient, or an infinite number in any of them or
        in a bucket frame (the argument named, a bucket frame by its key).
    TypeError: a holding return that is not a series of numbers.
)doc";

}  // namespace campisi_doc
