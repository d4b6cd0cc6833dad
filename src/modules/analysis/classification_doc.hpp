// help() texts of norvane.analysis.classification.
#pragma once

namespace classification_doc {

// A raw literal keeps every character as typed, line breaks included, so the layout here is the
// layout help() shows. `inline constexpr` lets several translation units include the header
// without clashing definitions.
inline constexpr const char* TransactionType =
    R"(Transaction-type labels (texts): STOCK, FUTURES, FUND, BOND, INDEX, CASH, OPTION.)";

// The closing delimiter stands on a line of its own, so this text ends with a newline, unlike the
// one-line texts beside it.
inline constexpr const char* AssetClass =
    R"(Asset-class labels (texts): FIXED_INCOME, FIXED_INCOME_DERIVATIVES, EQUITY,
EQUITY_DERIVATIVES, COMMODITY_DERIVATIVES, CASH_EQUIVALENTS.
)";

// get_asset_class places futures by these codes: Government leads to FIXED_INCOME_DERIVATIVES,
// Index to EQUITY_DERIVATIVES and Commodity to COMMODITY_DERIVATIVES.
inline constexpr const char* FutureProductType =
    R"(The market-data client's futures product codes, each equal to its name: Government, Index, Commodity.)";

// get_asset_class places public funds by these codes, since their asset type alone does not tell
// what they invest in.
inline constexpr const char* FundType =
    R"(The market-data client's fund type codes, each equal to its name.)";

// An unknown type raises here, while asset_type_2_transaction_type and get_asset_class answer
// "其他". That is why classify_by_asset_type lists an unknown asset type among its errors and
// classify_by_transaction_type does not.
inline constexpr const char* get_asset_cn_name =
    R"(The Chinese display name of an asset type (AssetType.chinese), the column label of the asset-type grouping.

Raises:
    ValueError: not an AssetType value.
)";

// Example for one date: two stocks weighing 0.3 and 0.2 that return 0.01 and 0.02 give a category
// weight of 0.5 and a return of (0.003 + 0.004) / 0.5 = 0.014. The weights must arrive already
// shifted, or each return would be paired with the wrong day's weight.
inline constexpr const char* classify_by_asset_type =
    R"(Weights and returns of a portfolio grouped by asset type, by date.

On each date a category's weight is the sum of its holdings' weights and its
return their weight-averaged return.

Args:
    shift_daily_weights: pandas Series of each holding's weight, index levels
        ("date", "order_book_id", "asset_type"), the weight standing on the
        date whose return it earns (weights shifted by one trading date).
    daily_returns: pandas Series of each holding's return on the date, same
        index levels.
    concerned_dates: the dates of the result.

Returns:
    (weights, returns): two DataFrames, rows `concerned_dates` (named "date"),
    one column per asset type held, labelled with its Chinese name (column axis
    named "industry"); 0 where a date or category has no holdings.

Raises:
    ValueError: a date is NaT or not a date, an asset type is unknown, or a
        weight is missing (NaN) or given twice for one holding and date.
    TypeError: the weights or returns are no numbers.
    KeyError: the weights lack the level "asset_type" or "date".
)";

inline constexpr const char* classify_by_transaction_type =
    R"(Weights and returns of a portfolio grouped by transaction type, by date.

Each asset type held falls under its transaction type
(asset_type_2_transaction_type: convertibles with bonds, public funds with
funds, Hong Kong stocks with stocks; a kind without one under "其他").

Args:
    indv_day_weights: pandas Series of each holding's weight, index levels
        ("date", "order_book_id", "asset_type"), standing on the date whose
        return it earns.
    indv_day_returns: pandas Series of each holding's return on the date, same
        index levels.
    concerned_dates: the dates of the result.

Returns:
    (weights, returns): two DataFrames, rows `concerned_dates`, one column per
    transaction type (TransactionType labels; column axis named "industry");
    weight sums and weight-averaged returns, 0 where nothing is held.

Raises:
    ValueError: a date is NaT or not a date, or a weight is missing (NaN) or
        given twice for one holding and date.
    TypeError: an asset type is not a str, or the weights or returns are no
        numbers.
    KeyError: the weights lack the level "asset_type" or "date".
)";

// The literal begins with a line break, so the raw text opens with an empty line. On offsetting
// weights: 0.2 and -0.2 returning 0.05 and 0.01 contribute 0.008 over a weight of 0, which has no
// quotient, hence the stated 0. The text promises this for "asset_class" and the last four
// standards and leaves the other standards out, so a change to either group's handling must be
// mirrored here.
inline constexpr const char* classify_by_industry = R"(
Weights and returns of a portfolio grouped by the classes of a standard, by date.

Standards (BrinsonStandard values):
    "sws", "citics": stocks by level-1 Shenwan or CITIC industry (read
        from the exchange trading date before the first date when that date is
        no exchange trading date), cash under "现金", every other kind pooled
        under "其他".
    "transaction_type": every kind by transaction type.
    "asset_class": every holding by asset class (get_asset_class).
    "bond_sector1", "bond_sector2": bonds by ChinaBond sector of level 1 or 2.
    "nation_econ": stocks by the client's industry name.
    "futures_varieties": futures by the client's industry name.
For the last four, holdings of other kinds go to "现金" (cash) and "其他".
A class's weight is the sum of its holdings' weights and its return their
weight-averaged return; under "asset_class" and the last four standards a
class whose weights offset to 0 returns 0.

Args:
    indv_day_weights: pandas Series of each holding's weight, index levels
        ("date", "order_book_id", "asset_type"), standing on the date whose
        return it earns (shifted weights).
    indv_day_returns: pandas Series of each holding's return on the date, same
        index levels.
    concerned_dates: the dates of the result.
    standard: one of the standards above, exactly a str.

Returns:
    (weights, returns): two DataFrames, rows `concerned_dates`, one column per
    class, 0 where nothing is held.

Raises:
    TypeError: `standard` is not a str, or the weights or returns are no
        numbers.
    NotImplementedError: `standard` is none of the above.
    ValueError: a date is NaT or not a date, or a weight is missing (NaN) or
        given twice for one holding and date.
    MissingData: the industry lookup returns nothing ("行业分类").
)";

// Two kinds of bad input are told apart: a text that names no known type falls back to "其他", while
// a value that is not exactly a str raises.
inline constexpr const char* asset_type_2_transaction_type =
    R"(The transaction type (a TransactionType label) of an asset type, "其他" for one without.

Args:
    asset_type: an AssetType value, exactly a str; positional only.

Raises:
    TypeError: `asset_type` is not a str.
)";

// The id matters for futures, public funds and options, and the asset type alone settles the other
// kinds. An option follows its underlying contract, so one on a commodity future is
// COMMODITY_DERIVATIVES, while one on a stock is EQUITY_DERIVATIVES.
inline constexpr const char* get_asset_class =
    R"(The asset class (an AssetClass label) of one instrument, "其他" when it cannot be placed.

Stocks, funds, indexes, Hong Kong stocks, bonds, convertibles and cash by
their asset type; futures by the client's product code (government bond
futures fixed-income derivatives, index futures equity derivatives, commodity
futures commodity derivatives); public funds by the client's fund type; options
on a futures contract as that contract, other options equity derivatives.

Args:
    asset_type: an AssetType value.
    order_book_id: the instrument id, handed to the client for futures,
        public funds and options.

Returns:
    str.
)";

// A bare str is refused because it is itself an iterable of texts: "000001" would be read as six
// ids of one character. The result is a dict, so an id given twice appears once.
inline constexpr const char* get_industry_for_nation =
    R"(The industry name the client's instrument record gives each stock.

Args:
    order_book_ids: iterable of ids, each a text (not a bare str); positional only.

Returns:
    dict from id to industry name; "其他" for an id that is no stock ("CS"),
    unknown to the client or without an industry.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
)";

// The contract is that of get_industry_for_nation with the kinds swapped: a stock id gets "其他"
// here and a futures id gets "其他" there, so a mixed list raises in neither.
inline constexpr const char* get_industry_for_futures =
    R"(The industry (variety) name the client's instrument record gives each futures contract.

Args:
    order_book_ids: iterable of ids, each a text (not a bare str); positional only.

Returns:
    dict from id to industry name; "其他" for an id that is no futures contract,
    unknown to the client or without an industry.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
)";

// Any level other than 1 means level 2, so 3 behaves like 2. The level-2 lookup falls back in two
// steps, first to the bond's level-1 sector and then to "其他".
inline constexpr const char* get_bond_sector =
    R"(The ChinaBond sector of each bond, from the client's basic information.

Args:
    order_book_ids: iterable of bond ids, each a text (not a bare str).
    level: 1 for the level-1 sector; anything else for the level-2 sector,
        a bond without one taking its level-1 sector.

Returns:
    dict from id to sector name, in the order of `order_book_ids`; "其他"
    for a bond the client does not know or lists without a sector.

Raises:
    TypeError: `order_book_ids` is a str or holds something that is not text.
)";

}  // namespace classification_doc
