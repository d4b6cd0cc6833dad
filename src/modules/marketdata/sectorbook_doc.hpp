// help() texts of norvane.marketdata.sectorbook.
#pragma once

namespace sectorbook_doc {

// Supplies the docstrings for the industry table cache and the two documented functions of the
// sector module, which passes them to pybind11 at registration. They are raw literals, so line
// breaks and indentation appear in help() exactly as written here.
inline constexpr const char* Cache = R"(An industry table and the wall-clock time from which it is stale.

The module keeps one per standard (`_sw_cache`, `_zx_cache`); a table is
loaded from the data service's internal industry service and kept for an hour.
)";

// Being stale at once is what makes the first request load the table, even though `data` is
// already set.
inline constexpr const char* init = R"(A record of `data` that is stale from now on (expire = time.time()).)";

// With spells starting 2014-01-01 and 2021-07-30, a stock has the first industry on 2021-07-29 and
// the second from 2021-07-30, provided the day lies within its listing dates. A day before the
// first start gives a row of zeros.
inline constexpr const char* get_stock_industry =
    R"(The level-1 industry of each stock on each date, as a one-hot frame.

The Shenwan ("sws", version 3, older names mapped to the current ones) or
CITIC 2019 ("citics") classification history of each stock is read from the
data service's industry table, loaded once an hour per standard. On a date a
stock has the industry whose classification started last on or before it,
within its listing and delisting dates; otherwise none.

Args:
    order_book_ids: iterable of stock ids, each exactly a str (repeats give
        repeated rows).
    dates: the dates wanted, anything the package reads as dates (a
        DatetimeIndex, a list of dates); not changed.
    standard: "sws" or "citics".

Returns:
    pandas DataFrame of int8, rows a MultiIndex ("date", "order_book_id") over
    every date and id (dates outer), one column per industry met (in the
    order first met), 1 where the stock has that industry on the date, else 0.
    A stock without an industry on a date has a row of zeros.

Raises:
    AssertionError: `standard` is neither "sws" nor "citics".
    TypeError: an id is not a str.
    ValueError: a date is NaT or not a date.
)";

// Only the first character decides what counts as no date: "1991-04-03" is parsed, while
// "0000-00-00" is replaced before parsing, which would reject its year 0.
inline constexpr const char* get_listing_date_and_delisting_date =
    R"(The listing and delisting dates of a stock, from the client's instrument record.

A missing date, or one the client writes as "0000-00-00" or "9999-..." (any
text starting with 0 or 9), is read as no date: 1990-01-01 for the listing and
9999-12-31 for the delisting, as for an id the client does not know. Memoised
for an hour (norvane.utils.decorators.ttl_cache, no size limit).

Args:
    order_book_id: the stock id, exactly a str.

Returns:
    (listed, delisted): two datetime.date.

Raises:
    TypeError: `order_book_id` is not a str.
    ValueError: a date field is text that is not YYYY-MM-DD.
)";

}  // namespace sectorbook_doc
