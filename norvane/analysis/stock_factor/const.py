"""Factor vocabulary of the stock risk-factor model.

The names are those of the data client's loading columns. One set of style
names serves both model versions, so a style factor of one version is never
counted as an industry of the other.
"""

from lumeport.sample.factors import ALL_STYLE_FACTORS, COUNTRY_FACTOR

STYLE_FACTORS = set(ALL_STYLE_FACTORS)
COUNTRY_FACTORS = {COUNTRY_FACTOR}
