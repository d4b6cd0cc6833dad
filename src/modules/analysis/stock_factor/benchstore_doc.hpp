// help() texts of norvane.analysis.stock_factor.benchstore.
#pragma once

namespace benchstore_doc {

// Two raw string constants document a caching decorator and the function it returns; the header
// holds text and no logic. Being inline constexpr, they can be included by several source files
// without clashing definitions. Everything between the raw string's delimiters is kept as typed,
// so line breaks and indentation are part of the text.
inline constexpr const char* mongodb_cache_decorator =
    R"(Serve a stock index's daily factor figures from the MongoDB store of a factor model.

Returns a new function wrapper(order_book_id, dates). With the cache off
(no NORVANE_MONGO_URI and NORVANE_MONGO_DB, or the registry's cache_enabled
false) it calls user_func(order_book_id, dates). Otherwise the dates the
store of `model` lacks are computed with user_func and saved one document per
index and date, and the three frames are rebuilt from the stored documents of
the requested dates.

Args:
    user_func: function(order_book_id, dates) -> (factor exposures, industry
        exposures, industry returns), three DataFrames by date.
    model: StockFactorModel.V1 or V2: which store.

Returns:
    The wrapper (named "wrapper"; it keeps nothing of user_func's name or
    documentation).
)";

// The text promises two different fills for a name that a stored date lacks: an exposure is
// carried from the date before, an industry return becomes 0.0. Whoever changes either fill in the
// computation must change this text too, as nothing ties the two together.
inline constexpr const char* wrapper =
    R"(A stock index's daily factor figures, read through the MongoDB store when the cache is on.

The index is held over each date at its constituent weights of the trading
date before it.

Args:
    order_book_id: the stock index id, exactly a str (or None).
    dates: the trading dates wanted, ascending midnight timestamps (a
        DatetimeIndex).

Returns:
    (exposures, industry_exposures, industry_returns): three DataFrames by
    date: the index's exposure to each factor, to each industry, and each
    industry's return inside the index. Read from the store, they are the
    frames the computation gives, labels and their order included; a name a
    stored date lacks carries the exposure of the date before, and makes an
    industry return 0.0.

Raises:
    TypeError: `order_book_id` is not a str.
    ValueError: the computed result is not three frames.
    AssertionError: the store holds other dates than the requested ones.
    MissingData: the client lacks the index's weights, prices or loadings.
)";

}  // namespace benchstore_doc
