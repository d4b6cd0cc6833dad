// help() texts of norvane.marketdata.gainfeed.
#pragma once

namespace gainfeed_doc {

// The literal starts right after the opening parenthesis, so help() shows the summary with no
// blank line above it. A closing parenthesis directly followed by a double quote would end it
// early. Worked figure for the rule it states: a close of 10.00, then 9.80 on the ex-date of a
// 0.50 dividend with no split, gives (9.80 + 0.50) / 10.00 - 1 = 0.03.
inline constexpr const char* get_equity_daily_returns =
    R"(Daily total returns of stocks, exchange funds and indexes from their closes.

The return on a date runs from the close of the exchange trading date before
it to the close of that date, the price restated for splits and a cash
dividend (before tax, per share) added on its ex-date. A convertible's listing
day runs from par, the price it was subscribed at. Prices are fetched from
the exchange trading date before the first requested date through the last.

Args:
    order_book_ids: list of ids, each a text (not a bare str).
    dates: the requested dates, ascending and distinct; anything the package
        reads as dates.

Returns:
    pandas DataFrame of decimal fractions, dates x ids (axes named "date" and
    "order_book_id"); 0.0 where the client has no price. Empty `dates` give an
    empty frame with the ids as columns.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client has no prices of the ids ("日收益率").
)";

// With no corrections the figure is the plain ratio of two closes: 0.20 followed by 0.25 gives
// 0.25. Because 0.0 stands in for a missing price, a reader of the frame cannot tell it from an
// unchanged close.
inline constexpr const char* get_option_daily_returns =
    R"(Daily returns of options from their closes, without split or dividend corrections.

The return on a date runs from the close of the exchange trading date before
it to the close of that date.

Args:
    order_book_ids: list of ids, each a text (not a bare str).
    dates: the requested dates, ascending and distinct.

Returns:
    pandas DataFrame of decimal fractions, dates x ids (axes named "date" and
    "order_book_id"); 0.0 where the client has no price.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client has no prices of the ids ("日收益率").
)";

// Settlement takes the place of the close here. A move from 4000 to 4040 reads 0.01, whatever
// margin the position ties up; at a margin of 10% the gain on the margin would be ten times that.
inline constexpr const char* get_future_daily_returns =
    R"(Daily returns of futures from their settlement prices.

The return on a date runs from the settlement of the exchange trading date
before it to the settlement of that date (a change of price, not of margin).

Args:
    order_book_ids: list of ids, each a text (not a bare str).
    dates: the requested dates, ascending and distinct.

Returns:
    pandas DataFrame of decimal fractions, dates x ids (axes named "date" and
    "order_book_id"); 0.0 where the client has no price.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    MissingData: the client has no prices of the ids ("日收益率").
)";

// Gaps are treated differently by kind of fund: a daily profit of 0.85 counts again on a following
// date without a figure, while a missing net value gives 0.0. The columns can be fewer than the
// ids asked for: with one known and one unknown id only the known one appears, and UnknownAssets
// is kept for the case where none is known.
inline constexpr const char* get_public_fund_daily_returns = R"(Daily returns of public (mutual) funds.

Funds that accrue daily (money-market funds) earn their daily profit per
10,000 units, a date without a figure carrying the last one; the others earn
the change of their adjusted net value, 0.0 on a date without one. A fund the
client's fund list does not know, or lists twice with listings that differ, is
left out (a fund listed twice alike is one fund), and so is a fund requested
twice.

Args:
    order_book_ids: list of fund ids, each a text (not a bare str).
    dates: the requested dates, ascending and distinct.

Returns:
    pandas DataFrame of decimal fractions, dates x the known fund ids (axes
    named "date" and "order_book_id").

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
    ValueError: a date is NaT or not a date, or the dates are not ascending.
    UnknownAssets: no id is a known public fund ("公募基金"); a note says
        what each id lacks.
    MissingData: the client has no daily profits ("公募基金日收益率") or net
        values ("公募基金净值") of the funds.
)";

}  // namespace gainfeed_doc
