"""Vocabulary of the stock factor models of the sample market; kept with the
store's tables (the loadings table has a column per style)."""

from lumeport._factor_names import (ALL_STYLE_FACTORS, COUNTRY_FACTOR, COUNTRY_FACTORS, MODEL_STYLE_FACTORS,  # noqa: F401
                                    MODELS, STYLE_FACTORS)
