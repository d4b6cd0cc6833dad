// help() texts of norvane.analysis.hedging.lookthru.
#pragma once

namespace lookthru_doc {

// The dict is made to be passed as `underlying_map` to equity_lookthru, whose text follows. An
// option on a future takes two steps to its index, option to future to index. An id left out here
// has no index there to be spread over.
inline constexpr const char* get_derivatives_underlying_index =
    R"(The stock index behind each index derivative: futures on an index, and options on such futures.

Args:
    order_book_ids: iterable of ids, looked up one by one in the client's
        instrument records.

Returns:
    dict from derivative id to index id, for the ids whose record is a
    futures contract on an index ("INDX"), or an option on one; other ids
    (stocks, ETFs, options written on an index) are left out. An id the
    client knows no instrument of is left out too, and told (a DataWarning
    naming the id it nearly matches, in letter case or suffix).
)";

// A future held at 0.5 on an index that gives a stock 0.04 adds 0.5 * 0.04 = 0.02 to that stock;
// with -0.005 of it held directly, the result is one row of 0.015. Since a mapped derivative that
// is not held raises KeyError, build the map from the ids in `weights`, not from a wider list.
inline constexpr const char* equity_lookthru =
    R"(Portfolio weights with index derivatives replaced by the index's stocks.

Each derivative of `underlying_map` contributes, on each date it is held, its
weight times the index's constituent weights of that date
(norvane.marketdata.basketmix.get_stock_index_weight); the stocks held
directly are added, so a stock held both ways is netted.

Args:
    weights: pandas Series of weights, index levels ("date", "order_book_id",
        "asset_type").
    underlying_map: dict from derivative id to stock index id (see
        get_derivatives_underlying_index).

Returns:
    pandas Series of stock weights, index levels ("date", "order_book_id",
    "asset_type"), sorted by date then id, asset type AssetType.STOCK; None
    when there is neither a derivative nor a stock, or `weights` are empty.

Raises:
    TypeError: `weights` is not a Series, or an index id is not a str.
    KeyError: a derivative of the map is not held (by weights that hold any).
    AssertionError: a mapped id is not registered as an index (checked
        unless Python runs with -O).
    Either names the id it nearly matches, in letter case or suffix.
    MissingData: the client has no weights of an index.
)";

}  // namespace lookthru_doc
