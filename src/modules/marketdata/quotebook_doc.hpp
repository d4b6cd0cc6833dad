// help() texts of norvane.marketdata.quotebook.
#pragma once

namespace quotebook_doc {

// For dates starting on a Saturday after a trading Friday, the fetch starts on Friday and the
// Saturday row shows Friday's close. Change this text together with _get_price, which inserts the
// earlier date, fills the first row and carries prices forward.
inline constexpr const char* get_equity_price =
    R"(Post-adjusted closing prices of stocks and funds on the requested dates.

When the first date is not an exchange trading date, prices start from the
trading date before it. A date without a price carries the last earlier one;
the first row holds each id's earliest price fetched.

Args:
    order_book_ids: list of ids, each a text (not a bare str).
    dates: the requested dates, ascending and distinct; anything the package
        reads as dates.

Returns:
    pandas DataFrame of prices, dates x ids (axes named "date" and
    "order_book_id"); an id the client has no price for stays empty (NaN).

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client has no prices of the ids ("价格数据").
)";

}  // namespace quotebook_doc
