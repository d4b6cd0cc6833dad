"""Factor vocabulary of the stock risk-factor model.

The names are those of the data client's loading columns. One set of style
names serves both model versions, so a style factor of one version is never
counted as an industry of the other.
"""

STYLE_FACTORS = {
    # both versions
    "beta", "momentum", "size", "earnings_yield", "residual_volatility", "growth", "book_to_price",
    "leverage", "liquidity",
    # v1 only
    "non_linear_size",
    # v2 only
    "mid_cap", "dividend_yield", "profitability", "investment_quality", "earnings_variability",
}
COUNTRY_FACTORS = {"comovement"}
