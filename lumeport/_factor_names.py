"""Vocabulary of the stock factor models ("v1", "v2").

Loadings and factor returns label their columns with these names (the store's
loadings table has one column per style). The library names the same style
and country factors in its own stock factor constants, as it would for a real
client; the tests check that both agree. Industry factors are the Shenwan
level-1 names of the sample's industries (see ``lumeport.sample.stocks.INDUSTRIES``).
"""

COUNTRY_FACTOR = "comovement"

MODEL_STYLE_FACTORS = {
    "v1": ("beta", "momentum", "size", "earnings_yield", "residual_volatility", "growth",
           "book_to_price", "leverage", "liquidity", "non_linear_size"),
    "v2": ("beta", "momentum", "size", "mid_cap", "earnings_yield", "residual_volatility", "growth",
           "book_to_price", "leverage", "liquidity", "dividend_yield", "profitability",
           "investment_quality", "earnings_variability"),
}

MODELS = tuple(MODEL_STYLE_FACTORS)

# Style names of both models in first-seen order: one set serves either model,
# so a style factor of one model is never taken for an industry of the other.
ALL_STYLE_FACTORS = tuple(dict.fromkeys(f for names in MODEL_STYLE_FACTORS.values() for f in names))

STYLE_FACTORS = frozenset(ALL_STYLE_FACTORS)
COUNTRY_FACTORS = frozenset({COUNTRY_FACTOR})
