"""Factor vocabulary of the stock risk-factor model.

The names are those of the data client's loading columns. One set of style
names serves both model versions, so a style factor of one version is never
counted as an industry of the other.
"""

# Each version's style factors in the order of its loading columns, which the
# computed exposures keep (and a stored day read back takes).
MODEL_STYLE_FACTORS = {
    "v1": ("beta", "momentum", "size", "earnings_yield", "residual_volatility", "growth", "book_to_price",
           "leverage", "liquidity", "non_linear_size"),
    "v2": ("beta", "momentum", "size", "mid_cap", "earnings_yield", "residual_volatility", "growth",
           "book_to_price", "leverage", "liquidity", "dividend_yield", "profitability", "investment_quality",
           "earnings_variability"),
}
STYLE_FACTORS = {name for names in MODEL_STYLE_FACTORS.values() for name in names}
COUNTRY_FACTORS = {"comovement"}
