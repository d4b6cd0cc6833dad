"""Mainland trading calendars of the sample market.

The exchanges trade on weekdays that are not public holidays. The interbank
market also trades on the weekend "make-up" working days around the holidays,
so its calendar holds a few days the exchanges do not.
"""

import pandas as pd

FIRST_DAY = "2022-01-01"
LAST_DAY = "2025-12-31"

# Weekdays on which the exchanges are closed.
HOLIDAYS = """
2022-01-03 2022-01-31 2022-02-01 2022-02-02 2022-02-03 2022-02-04 2022-04-04 2022-04-05
2022-05-02 2022-05-03 2022-05-04 2022-06-03 2022-09-12 2022-10-03 2022-10-04 2022-10-05
2022-10-06 2022-10-07
2023-01-02 2023-01-23 2023-01-24 2023-01-25 2023-01-26 2023-01-27 2023-04-05 2023-05-01
2023-05-02 2023-05-03 2023-06-22 2023-06-23 2023-09-29 2023-10-02 2023-10-03 2023-10-04
2023-10-05 2023-10-06
2024-01-01 2024-02-09 2024-02-12 2024-02-13 2024-02-14 2024-02-15 2024-02-16 2024-04-04
2024-04-05 2024-05-01 2024-05-02 2024-05-03 2024-06-10 2024-09-16 2024-09-17 2024-10-01
2024-10-02 2024-10-03 2024-10-04 2024-10-07
2025-01-01 2025-01-28 2025-01-29 2025-01-30 2025-01-31 2025-02-03 2025-02-04 2025-04-04
2025-05-01 2025-05-02 2025-05-05 2025-06-02 2025-10-01 2025-10-02 2025-10-03 2025-10-06
2025-10-07 2025-10-08
""".split()

# Weekend working days: the interbank market trades, the exchanges do not.
MAKE_UP_DAYS = """
2022-01-29 2022-01-30 2022-04-02 2022-04-24 2022-05-07 2022-10-08 2022-10-09
2023-01-28 2023-01-29 2023-04-23 2023-05-06 2023-06-25 2023-10-07 2023-10-08
2024-02-04 2024-02-18 2024-04-07 2024-04-28 2024-05-11 2024-09-14 2024-09-29 2024-10-12
2025-01-26 2025-02-08 2025-04-27 2025-09-28 2025-10-11
""".split()


def exchange_days():
    days = pd.bdate_range(FIRST_DAY, LAST_DAY)
    return days.difference(pd.DatetimeIndex(HOLIDAYS))


def interbank_days():
    return exchange_days().union(pd.DatetimeIndex(MAKE_UP_DAYS))
