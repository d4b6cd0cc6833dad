"""Tables of the market store.

Both stores (in-memory and SQLite) hold the same tables; a client operation
reads one through ``Store.select`` and never sees which store answers. Column
kinds: ``text``, ``real``, ``int`` and ``date`` (midnight timestamps in frames,
ISO text in SQLite).
"""

from lumeport import _factor_names

TABLES = {
    # market: "exchange" or "interbank"
    "trading_dates": {
        "columns": {"market": "text", "date": "date"},
        "indexes": [("market", "date")],
    },
    # --- exchange side: instruments, prices, corporate actions, funds, indexes, factors ---
    # Instruments of the top-level namespace; type codes "CS", "ETF", "LOF", "INDX", "Future",
    # "Option", "Convertible". Dates are text as the client hands them out: "%Y-%m-%d" or a
    # placeholder ("0000-00-00" for not delisted). A NULL column is an absent record attribute.
    "instruments": {
        "columns": {"order_book_id": "text", "symbol": "text", "type": "text", "exchange": "text",
                    "listed_date": "text", "de_listed_date": "text", "round_lot": "int",
                    "industry_name": "text", "product": "text", "underlying_order_book_id": "text",
                    "contract_multiplier": "real", "maturity_date": "text", "option_type": "text",
                    "strike_price": "real", "exercise_type": "text", "stock_code": "text",
                    "par_value": "real"},
        "indexes": [("order_book_id",), ("type",)],
    },
    # Public funds (the fund namespace); type is the fund-type code ("Bond", "Money", ...);
    # accrued_daily 1 for daily-profit funds, 0 for net-value funds, NULL unknown.
    "funds": {
        "columns": {"order_book_id": "text", "symbol": "text", "type": "text", "accrued_daily": "real",
                    "exchange": "text", "listed_date": "text", "de_listed_date": "text"},
        "indexes": [("order_book_id",)],
    },
    # Daily prices, unadjusted; settlement only for futures and options.
    "prices": {
        "columns": {"order_book_id": "text", "date": "date", "close": "real", "settlement": "real"},
        "indexes": [("order_book_id", "date")],
    },
    # Cumulative ex-right factor from ex_date on (1 before the first ex_date): post-adjusted
    # price = close * factor.
    "ex_factors": {
        "columns": {"order_book_id": "text", "ex_date": "date", "ex_cum_factor": "real"},
        "indexes": [("order_book_id", "ex_date")],
    },
    "splits": {
        "columns": {"order_book_id": "text", "ex_dividend_date": "date",
                    "split_coefficient_from": "real", "split_coefficient_to": "real"},
        "indexes": [("order_book_id", "ex_dividend_date")],
    },
    # dividend_cash_before_tax is paid per round_lot shares.
    "dividends": {
        "columns": {"order_book_id": "text", "declaration_announcement_date": "date",
                    "book_closure_date": "date", "ex_dividend_date": "date", "payable_date": "date",
                    "dividend_cash_before_tax": "real", "round_lot": "real"},
        "indexes": [("order_book_id", "ex_dividend_date")],
    },
    # Stored compositions of stock indexes: one row per index, date and constituent.
    "stock_index_weights": {
        "columns": {"index_id": "text", "date": "date", "order_book_id": "text", "weight": "real"},
        "indexes": [("index_id", "date")],
    },
    # Industry classification histories served by the internal services.
    "sw_industry": {
        "columns": {"order_book_id": "text", "version": "int", "index_code": "text", "index_name": "text",
                    "start_date": "date"},
        "indexes": [],
    },
    "citic_industry": {
        "columns": {"order_book_id": "text", "start_date": "date", "first_industry_code": "text",
                    "first_industry_name": "text"},
        "indexes": [],
    },
    # Fund values; daily-profit funds publish on calendar days, others on trading days.
    "fund_navs": {
        "columns": {"order_book_id": "text", "date": "date", "unit_net_value": "real",
                    "acc_net_value": "real", "adjusted_net_value": "real", "daily_profit": "real",
                    "weekly_yield": "real"},
        "indexes": [("order_book_id", "date")],
    },
    # Conversion prices of convertibles, announced on info_date, in force from effective_date.
    "conversion_prices": {
        "columns": {"order_book_id": "text", "info_date": "date", "effective_date": "date",
                    "conversion_price": "real"},
        "indexes": [("order_book_id",)],
    },
    # Factors of each stock factor model in column order; kind "style", "industry" or "country".
    "factor_models": {
        "columns": {"model": "text", "factor": "text", "kind": "text"},
        "indexes": [],
    },
    # Loadings of one stock on one date under one model: the style factors as columns (NULL for
    # a style the model lacks), the industry as a name (one-hot in the client's frame); the
    # country loading is 1.
    "factor_loadings": {
        "columns": {"model": "text", "order_book_id": "text", "date": "date", "industry": "text",
                    **{name: "real" for name in _factor_names.ALL_STYLE_FACTORS}},
        "indexes": [("model", "order_book_id", "date")],
    },
    "factor_returns": {
        "columns": {"model": "text", "date": "date", "factor": "text", "value": "real"},
        "indexes": [("model", "date")],
    },
    # Treasury yield curve of the top-level namespace; tenor labels "0S", "1M", ..., "50Y".
    "exchange_yield_curve": {
        "columns": {"date": "date", "tenor": "text", "rate": "real"},
        "indexes": [("date",)],
    },
    # Interbank offered rates by rate id ("SHIBOR3M", ...), decimal fractions.
    "offered_rates": {
        "columns": {"rate_id": "text", "date": "date", "rate": "real"},
        "indexes": [("rate_id", "date")],
    },
    # --- bond side: valuations, curves, bond information, cash flows, bond indexes ---
    # One row per bond code; an exchange code of a bond also traded interbank names
    # that twin in interbank_code (an interbank bond names itself).
    "bond_info": {
        "columns": {
            "order_book_id": "text", "symbol": "text", "abbrev_symbol": "text", "type": "text",
            "sector1": "text", "sector2": "text", "issuer": "text", "coupon_method": "text",
            "coupon_frequency": "real", "coupon_rate": "real", "value_date": "date", "listed_date": "date",
            "maturity_date": "date", "initial_maturity_date": "date", "maturity_year": "real",
            "par_value": "real", "issue_price": "real", "issue_size": "real", "exchange": "text",
            "bond_rating": "text", "issuer_rating": "text", "interbank_code": "text",
        },
        "indexes": [("order_book_id",)],
    },
    "bond_sectors": {
        "columns": {"order_book_id": "text", "standard": "text", "level": "int", "sector": "text"},
        "indexes": [("order_book_id",)],
    },
    # valuation_type: "short" (to the next exercise date) or "long" (to maturity).
    # Prices and accrued interest per 100 of original face value; rates as decimals.
    "bond_valuations": {
        "columns": {
            "order_book_id": "text", "date": "date", "valuation_type": "text", "dirty_price_eod": "real",
            "clean_price": "real", "accrued_interest_eod": "real", "accrued_interest_intraday": "real",
            "ytm": "real", "modified_duration": "real", "spread_duration": "real", "convexity": "real",
            "time_to_maturity": "real", "residual_principal": "real", "curve_name": "text",
            "implied_credit_rate": "text",
        },
        "indexes": [("order_book_id", "valuation_type", "date")],
    },
    "bond_exposures": {
        "columns": {
            "order_book_id": "text", "date": "date", "valuation_type": "text",
            "krd_3m": "real", "krd_6m": "real", "krd_1y": "real", "krd_3y": "real", "krd_5y": "real",
            "krd_7y": "real", "krd_10y": "real", "krd_30y": "real",
            "effective_duration": "real", "effective_convexity": "real",
        },
        "indexes": [("order_book_id", "valuation_type", "date")],
    },
    # curve_type: "yield_curve" or "spot_rate_curve"; the points of a curve are
    # kept under its curve_id (names are long and would repeat on every point).
    "bond_curve_names": {
        "columns": {"curve_id": "int", "curve_name": "text", "curve_type": "text"},
    },
    # tenor in years, rate as a decimal.
    "bond_curves": {
        "columns": {"curve_id": "int", "date": "date", "tenor": "real", "rate": "real"},
        "indexes": [("curve_id", "date")],
    },
    # The first record of a bond is its rate at issue; a record dated on a coupon
    # date sets the rate of the coupons after it.
    "bond_coupon_adjustments": {
        "columns": {"order_book_id": "text", "date": "date", "coupon_rate": "real", "publish_date": "date"},
        "indexes": [("order_book_id",)],
    },
    # prepay_ratio: share of the original face value repaid on the date.
    "bond_prepayments": {
        "columns": {"order_book_id": "text", "date": "date", "pay_type": "text", "prepay_ratio": "real"},
        "indexes": [("order_book_id",)],
    },
    # kind: "initial" (as scheduled at issue) or "expected" (as now expected); per 100 of face value.
    "bond_cash_flows": {
        "columns": {
            "order_book_id": "text", "kind": "text", "date": "date",
            "interest": "real", "principal": "real", "total_payment": "real",
        },
        "indexes": [("order_book_id", "kind")],
    },
    "bond_options": {
        "columns": {"order_book_id": "text", "clause_type": "text", "exec_date": "date", "exec_price": "real"},
        "indexes": [("order_book_id",)],
    },
    # End-of-day weights (fractions) of each bond index's constituents.
    "bond_index_weights": {
        "columns": {"order_book_id": "text", "date": "date", "constituent": "text", "weight": "real"},
        "indexes": [("order_book_id", "date")],
    },
    "bond_index_valuations": {
        "columns": {
            "order_book_id": "text", "date": "date", "price_eod": "real", "ytm": "real",
            "modified_duration": "real",
        },
        "indexes": [("order_book_id", "date")],
    },
}


def columns(table):
    try:
        return TABLES[table]["columns"]
    except KeyError:
        raise KeyError(f"unknown market table {table!r}") from None
