// help() texts of norvane.marketdata.basketmix.
#pragma once

namespace basketmix_doc {

// Holds the help texts that basketmix.cpp binds to its two public functions, which differ mainly
// in scaling. Here stored weights of 30 and 50 become 0.375 and 0.625. The fill runs after the
// reindex onto the requested dates, so a composition stored on an unrequested date is never
// carried forward. The first date is taken by position, which is why ascending order is asked for.
inline constexpr const char* get_stock_index_weight = R"(Daily constituent weights of a stock index.

The compositions stored by the data service between the first and the last
requested date, completed by the client's snapshot (index_weights) on the
first requested date when nothing is stored on it. Each composition is scaled
to sum to 1, a constituent it lacks weighs 0, and a date without a
composition of its own carries the last earlier one. A weight is the
composition on that date (end of day): shift it by one trading date to hold
it over the next date's return.

Args:
    order_book_id: the index id, exactly a str.
    concerned_dates: the dates wanted, ascending (the first and last bound the
        request); anything the package reads as dates.

Returns:
    pandas DataFrame, dates x constituent ids (axes named "date" and
    "order_book_id"), rows summing to 1 where a composition is known.

Raises:
    TypeError: `order_book_id` is not a str.
    ValueError: a date is NaT or not a date.
    MissingData: the client has no weights of the index ("指数权重数据").
)";

// Weights of 30 and 50 stay 30 and 50 here. Zeros are filled in before the reindex and dates after
// it, so requested dates ahead of the first delivered one stay missing.
inline constexpr const char* get_bond_index_weight =
    R"(Daily constituent weights of a bond index, as the client delivers them.

The client's weights (bond.index_weights) between the first and the last
requested date, a constituent absent on a date weighing 0 there and a
requested date without weights carrying the last earlier ones; not rescaled.

Args:
    order_book_id: the bond index id, exactly a str.
    concerned_dates: the dates wanted; anything the package reads as dates.

Returns:
    pandas DataFrame, dates x bond ids (axes named "date" and "order_book_id").

Raises:
    TypeError: `order_book_id` is not a str.
    ValueError: a date is NaT or not a date.
    MissingData: the client has no weights of the index ("指数权重数据").
)";

}  // namespace basketmix_doc
