// help() texts of norvane.analysis.hedging.hedging.
#pragma once

namespace hedging_doc {

// Help text only. For a future both parts are divided by P(t-1), so they add up exactly to its
// price return: P going 100 to 103 while U goes 98 to 100 gives a basis change of 1 and an index
// change of 2, hence residual 1% and underlying 2%, together 3%. For a fund the residual is a
// difference of two returns: P up 0.8% and U up 1% leaves -0.2%. A derivative of weight -0.5 flips
// both signs and puts its underlying part into the short series. The raw literal ends at a closing
// parenthesis directly followed by a double quote, so the text must not contain that pair.
inline constexpr const char* get_linear_derivative_gainsplit =
    R"(Each linear derivative's weighted price return split into residual and underlying parts.

For a derivative d with price P and underlying price U, from price row t-1
to t: a future, quoted on its underlying's scale, has residual = ((P - U)(t)
- (P - U)(t-1)) / P(t-1) (its basis return) and underlying = (U(t) -
U(t-1)) / P(t-1); a fund, an option or any other holding, quoted on a scale
of its own, has underlying = U's own return and residual = P's return less
it (an ETF's tracking error). Either way weight x (residual + underlying) is
the weighted price return. Each id's asset type is read from the weights'
"asset_type" level, else from norvane.marketdata.secmaster.get_asset_types;
an id of no known type is taken as a future, with a DataWarning naming it.

Args:
    asset_weight: pandas Series of signed weights, index levels ("date",
        "order_book_id") or ("date", "order_book_id", "asset_type") (the date
        level named "date"), the weight standing on the date whose return it
        earns; at most one row per date and id.
    asset_prices: DataFrame of the derivatives' prices, ascending dates x
        ids, starting on the trading date before the first weight date.
    underlying_prices: DataFrame of the underlyings' prices on the same rows;
        the first column of a repeated label is used.
    derivative_underlying_mapping: dict from derivative id to underlying id.

Returns:
    (daily_residual, underlying_return_long, underlying_return_short):
    daily_residual is a DataFrame, dates x derivatives, of weight x residual
    return (0.0 where either is missing); the two Series by weight date
    (named "date") sum weight x underlying return over the derivatives held
    long (weight >= 0) and short.

Raises:
    TypeError: `asset_weight` is not a Series.
    KeyError: a price column has no underlying in the mapping or the mapped
        underlying has no price column.
    ValueError: `asset_weight` holds two rows for one date and id, or the
        price frames do not share their rows.
)";

// Help text only. The set of columns depends on the input, so a caller can't rely on fixed names:
// "market_timing_return" is missing when `lookthru` is true, and with nothing decomposed the sole
// column is "other", not "other_return". "other_return" is the balancing column: with a holding
// return of 1.0%, a residual of 0.1%, alpha of 0.5% and market timing of 0.3%, it holds the
// remaining 0.1%. That is why data gaps end up there instead of breaking the sum. In the hedging
// ratio, a long side of 0.8 against a short side of -0.6 leaves 0.2 of the long side unhedged.
inline constexpr const char* get_daily_hedging_attribution =
    R"(A hedged portfolio's daily holding return split into residual, alpha, market-timing and other returns.

The derivatives decomposed are the keys of `underlying_map` whose underlying
has a price column. The long side is the stocks held directly plus the
underlying return of derivatives held long, the short side the underlying
return of those held short. With `lookthru` false, the ratio of the total
long weight to the absolute total short weight decides date by date how much
of each side is hedged (alpha) and how much the larger side leaves unhedged
(market timing); with `lookthru` true the whole underlying exposure is alpha.

Args:
    weights: pandas Series of signed shifted weights (the weight of the close
        of T-1 dated T), index levels ("date", "order_book_id",
        "asset_type"), every holding of the portfolio.
    returns: pandas Series of the holdings' returns of T on the same index;
        only the stock rows are read.
    asset_prices: DataFrame of prices, ascending trading dates x ids: the
        derivatives and their underlyings.
    p_daily_holding_return: pandas Series of the portfolio's daily holding
        return; its index is the result's.
    underlying_map: dict from held derivative id to underlying id (see
        norvane.analysis.hedging.lookthru.get_derivatives_underlying_index).
    lookthru: True or False (numpy's too), see above.

Returns:
    DataFrame on the index of `p_daily_holding_return`: one column per
    decomposed derivative (its weighted residual return), "alpha_return",
    "market_timing_return" (only when `lookthru` is false) and
    "other_return", missing values 0.0; on each date the columns sum to the
    holding return. Without a decomposed derivative: one column "other"
    holding the holding return. A held derivative whose underlying has no
    price column, stocks held without returns and dates without holdings
    are told (a DataWarning): their returns stay in "other_return".

Raises:
    TypeError: a weight, return or holding-return argument is not a Series,
        holds complex numbers, or `lookthru` is neither True nor False.
    KeyError: a derivative decomposed has no price column.
    ValueError: a date is NaT, the weights hold two rows for one date and id,
        or an underlying is no price column but nearly matches one (letter
        case, suffix).
)";

}  // namespace hedging_doc
