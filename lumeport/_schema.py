"""Tables of the market store.

Both stores (in-memory and SQLite) hold the same tables; a client operation
reads one through ``Store.select`` and never sees which store answers. Column
kinds: ``text``, ``real``, ``int`` and ``date`` (midnight timestamps in frames,
ISO text in SQLite).
"""

TABLES = {
    # market: "exchange" or "interbank"
    "trading_dates": {
        "columns": {"market": "text", "date": "date"},
        "indexes": [("market", "date")],
    },
    # --- exchange side: instruments, prices, corporate actions, funds, indexes, factors ---
    # --- bond side: valuations, curves, bond information, cash flows, bond indexes ---
}


def columns(table):
    try:
        return TABLES[table]["columns"]
    except KeyError:
        raise KeyError(f"unknown market table {table!r}") from None
