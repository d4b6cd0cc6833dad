// help() texts of norvane.marketdata.fixedinfo, in English after the quoted text.
#pragma once

namespace fixedinfo_doc {

// Holds Python help text as a raw string literal, so quotes and line breaks stand unescaped and
// reach the reader as typed. The first closing parenthesis directly followed by a double quote
// ends the literal, so the text must not contain that pair; the reverse order, as after "date" in
// the MultiIndex names, is harmless. Python's help() strips the blank first line and the common
// four-space indent, so new lines need at least that indent to keep the layout.
inline constexpr const char* get_chinabond_valuation = R"(
    ChinaBond short valuations of bonds by bond and date. A bond listed both
    on the interbank market and on an exchange is valued under its interbank
    code and handed back under the id asked for.

    Args:
        bond_list: list of bond ids, each a text (not a bare str); an id named
            twice is answered once.
        fields: a field name or a list of them (yield to maturity, dirty price,
            accrued interest and the like); "period_of_repayment" is asked of
            the client as "time_to_maturity" and handed back under its own
            name. A list given is edited in place to that effect.
        start_date, end_date: the bounds, each a date read as its day (a
            number is no date); the client is asked with the days read.

    Returns:
        pandas DataFrame with rows a MultiIndex ("order_book_id", "date"), one
        row per bond and valuation date (the first one where the client repeats
        a row), and the requested fields as columns.

    Raises:
        TypeError: `bond_list` is a str or holds something that is not text,
            or a bound is a number.
        ValueError: a bound is NaT, not a date or a date with a time of day.
        MissingData: the client has no valuations ("估值数据"), with the
            bounds as given.
    )";

}  // namespace fixedinfo_doc
