"""Small formatting helpers."""

import pandas as pd


def convert_date_to_int(dt):
    """Date as the integer YYYYMMDD (e.g. 20240105)."""
    if not hasattr(dt, "year"):
        dt = pd.Timestamp(dt)
    return int(dt.year) * 10000 + int(dt.month) * 100 + int(dt.day)
