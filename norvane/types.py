"""Type aliases for annotations; nothing converts values through them."""

import datetime
from typing import List, TypeVar, Union

import pandas as pd

T = TypeVar("T")

# Anything the market-data client accepts as a date.
DateConvertible = Union[str, int, datetime.date, datetime.datetime, pd.Timestamp]

SingleOrMany = Union[T, List[T]]
