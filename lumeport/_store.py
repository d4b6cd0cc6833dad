"""The stores behind the client: an in-memory one that tests fill with the rows
they need, and a read-only SQLite one holding the generated sample market."""

import contextlib
import math
import os
import sqlite3
import threading
from operator import itemgetter
from pathlib import Path

import numpy as np
import pandas as pd

from lumeport import _schema

SAMPLE_MARKET_SETTING = "NORVANE_SAMPLE_MARKET"
DEFAULT_SAMPLE_MARKET = Path.home() / ".cache" / "norvane" / "sample-market.sqlite3"


class StoreError(RuntimeError):
    """The market store cannot be opened or read."""


def sample_market_path():
    return Path(os.environ.get(SAMPLE_MARKET_SETTING) or DEFAULT_SAMPLE_MARKET)


def _normalise(table, frame):
    """Typed copy of ``frame`` holding every column of ``table`` in schema order."""
    cols = _schema.columns(table)
    out = pd.DataFrame(index=range(len(frame)))
    for name, kind in cols.items():
        values = frame[name].to_numpy() if name in frame.columns else [None] * len(frame)
        if kind == "date":
            out[name] = pd.to_datetime(pd.Series(values, dtype=object)).dt.normalize()
        elif kind == "real":
            out[name] = pd.to_numeric(pd.Series(values, dtype=object), errors="raise").astype("float64")
        else:
            out[name] = pd.Series(values, dtype=object)
    return out


_SEQUENCES = (list, set, frozenset, pd.Index, pd.Series, np.ndarray)


def _value(kind, value):
    """One filter value in the form both stores compare: a midnight timestamp
    for a date column, a plain Python scalar otherwise, None for a missing one."""
    if isinstance(value, np.generic):
        value = value.item() if not isinstance(value, np.datetime64) else value
    if kind == "date" and value is not None:
        value = pd.Timestamp(value)
    return None if _missing(value) else (value.normalize() if kind == "date" else value)


def _condition(kind, condition):
    """A filter condition as ``("range", (low, high))``, ``("in", [values])`` or
    ``("eq", value)``. A tuple is an inclusive range; any other collection
    (list, set, Index, Series, array of any length) a membership, from which
    missing values are dropped: no store matches None, NaN or NaT."""
    if isinstance(condition, tuple):
        lo, hi = condition
        return "range", (_value(kind, lo), _value(kind, hi))
    if isinstance(condition, np.ndarray) and condition.ndim == 0:
        return "eq", _value(kind, condition.item())
    if isinstance(condition, _SEQUENCES):
        return "in", [v for v in (_value(kind, v) for v in condition) if v is not None]
    return "eq", _value(kind, condition)


def _missing(value):
    return value is None or value is pd.NaT or (isinstance(value, float) and value != value)


_MISSING = object()


class Store:
    """Read access shared by both stores.

    ``select(table, where=..., columns=...)`` filters on columns: a scalar
    means equality, a list (set, Index or array) membership, a ``(low, high)``
    tuple an inclusive range with ``None`` for an open end. The result is a new
    frame in the table's row order. The conditions are read here once, so both
    stores answer alike.
    """

    def select(self, table, where=None, columns=None):
        wanted = list(columns) if columns else list(_schema.columns(table))
        return self._select(table, self._conditions(table, where, wanted), wanted)

    def groups(self, table, by, columns, where=None):
        """The rows meeting ``where`` grouped on column ``by``: a list of ``(value,
        rows)`` by ascending value (as ``select`` gives it; rows without one are left
        out), ``rows`` a list of tuples of ``columns`` in the table's row order.
        The read for many rows at once: no frame is built."""
        frame = self.select(table, where=where, columns=[by, *columns])
        # groupby keeps the rows' order within a group and leaves missing values out.
        return [(value, list(zip(*(part[c].tolist() for c in columns))))
                for value, part in frame.groupby(by, sort=True)]

    @staticmethod
    def _conditions(table, where, wanted):
        cols = _schema.columns(table)
        for name in wanted + list(where or ()):
            if name not in cols:
                raise KeyError(f"table {table!r} has no column {name!r}")
        return [(name, cols[name], *_condition(cols[name], c)) for name, c in (where or {}).items()]

    def _select(self, table, conditions, wanted):
        """Rows of ``table`` meeting every ``(column, kind, op, value)`` condition."""
        raise NotImplementedError

    def trading_dates(self, market):
        """Sorted trading days of one calendar as a datetime64[ns] array (cached)."""
        def load():
            days = self.select("trading_dates", where={"market": market}, columns=["date"])["date"]
            return np.unique(days.to_numpy(dtype="datetime64[ns]"))
        return self.memo("calendars", market, load)

    def rows_by_id(self, table):
        """The rows of a reference table by ``order_book_id``, in table order, each
        a dict of its present fields (cached: callers copy before handing out)."""
        def load():
            index = {}
            for row in self._rows(table):
                fields = {k: v for k, v in row.items() if not _missing(v)}
                index.setdefault(row["order_book_id"], []).append(fields)
            return index
        return self.memo("rows_by_id", table, load)

    def _rows(self, table):
        """Every row of ``table`` as a dict, in table order."""
        return self.select(table).to_dict("records")

    def memo(self, name, key, load):
        """``load()`` once per store content: the stores' rows never change under a
        reader (the memory store forgets everything on insert). Threads that load
        at once all get the value stored first."""
        cache = self.__dict__.setdefault("_caches", {}).setdefault(name, {})
        value = cache.get(key, _MISSING)
        if value is _MISSING:
            value = cache.setdefault(key, load())
        return value

    def _forget(self):
        self.__dict__.pop("_caches", None)


class MemoryStore(Store):
    """A store that tests fill with small frames: ``insert`` takes a frame or a
    list of dicts naming only the columns the test needs (others are None)."""

    def __init__(self):
        self._tables = {}
        self._calendars_given = set()

    def insert(self, table, rows):
        frame = rows if isinstance(rows, pd.DataFrame) else pd.DataFrame(list(rows))
        new = _normalise(table, frame)
        old = self._tables.get(table)
        self._tables[table] = new if old is None else pd.concat([old, new], ignore_index=True)
        if table == "trading_dates":
            self._calendars_given.update(new["market"])
        self._forget()
        return self

    def set_calendar(self, market, dates):
        self._tables["trading_dates"] = self.select("trading_dates", where=None).pipe(
            lambda t: t[t["market"] != market].reset_index(drop=True))
        self._calendars_given.add(market)
        return self.insert("trading_dates", [{"market": market, "date": d} for d in dates])

    def trading_dates(self, market):
        # An empty answer would pass for a market that never trades and hide a
        # fixture that forgot the calendar.
        if market not in self._calendars_given:
            raise StoreError(f"the memory store has no {market!r} calendar: give it one with "
                             f"set_calendar({market!r}, dates)")
        return super().trading_dates(market)

    def _select(self, table, conditions, wanted):
        frame = self._tables.get(table)
        if frame is None:
            frame = _normalise(table, pd.DataFrame())
        if conditions:
            mask = np.ones(len(frame), dtype=bool)
            for name, _, op, value in conditions:
                series = frame[name]
                if op == "range":
                    lo, hi = value
                    if lo is not None:
                        mask &= (series >= lo).to_numpy()
                    if hi is not None:
                        mask &= (series <= hi).to_numpy()
                elif op == "in":
                    mask &= series.isin(value).to_numpy()
                elif value is None:
                    mask[:] = False
                else:
                    mask &= (series == value).to_numpy()
            frame = frame[mask]
        return frame[wanted].reset_index(drop=True).copy()


class SqliteStore(Store):
    """Read-only SQLite store of the generated sample market."""

    def __init__(self, path):
        self.path = Path(path)
        if not self.path.is_file():
            raise StoreError(
                f"no market store at {self.path}: set {SAMPLE_MARKET_SETTING} to the sample market's "
                "file, or generate it with `make sample-market`")
        self._local = threading.local()
        # A file it cannot read is refused now, not at the first query.
        self._local.db = self._connect()

    @property
    def _db(self):
        """This thread's connection: the statements a connection caches are not
        for threads to share (one could run another's query with its parameters)."""
        db = getattr(self._local, "db", None)
        if db is None:
            db = self._local.db = self._connect()
        return db

    def _connect(self):
        try:
            db = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True)
            db.execute("SELECT count(*) FROM trading_dates").fetchone()
            # Pages read from the mapped file instead of copied in one by one: the file
            # is only ever replaced whole, never written in place.
            db.execute(f"PRAGMA mmap_size = {1 << 30}")
        except sqlite3.DatabaseError as exc:
            raise StoreError(
                f"the market store at {self.path} (setting {SAMPLE_MARKET_SETTING}) cannot be read "
                f"({exc}); regenerate it with `make sample-market`") from exc
        return db

    def _select(self, table, conditions, wanted):
        where, params = _where(conditions)
        rows = self._db.execute(f'SELECT {_names(wanted)} FROM "{table}"{where} ORDER BY rowid', params).fetchall()
        frame = pd.DataFrame(rows, columns=wanted)
        cols = _schema.columns(table)
        for name in wanted:
            if cols[name] == "date":
                frame[name] = pd.to_datetime(frame[name])
            elif cols[name] == "real":
                frame[name] = frame[name].astype("float64")
        return frame

    def groups(self, table, by, columns, where=None):
        # Two queries that an index on the filter columns and ``by`` answers without a
        # sort; the rows are cut at the group counts, and only the group values are
        # converted (per-row objects are what a large read costs).
        columns = list(columns)
        conditions = self._conditions(table, where, [by, *columns])
        # A condition on ``by`` already leaves its NULLs out (and the clause costs per row).
        nulls_out = any(name == by and value != (None, None) for name, _, _, value in conditions)
        where, params = _where(conditions, [] if nulls_out else [f'"{by}" IS NOT NULL'])
        counts = self._db.execute(f'SELECT "{by}", count(*) FROM "{table}"{where} GROUP BY "{by}" ORDER BY "{by}"',
                                  params).fetchall()
        rows = self._db.execute(f'SELECT {_names(columns)} FROM "{table}"{where} ORDER BY "{by}", rowid',
                                params).fetchall()
        cols = _schema.columns(table)
        rows = _as_selected(rows, [cols[c] for c in columns])
        kind = {"date": pd.Timestamp, "real": float}.get(cols[by], lambda v: v)
        out, at = [], 0
        for value, n in counts:
            out.append((kind(value), rows[at:at + n]))
            at += n
        return out

    def _rows(self, table):
        # Value by value: a frame would turn an int column holding a NULL into floats.
        cols = _schema.columns(table)
        kinds = [{"date": pd.Timestamp, "real": float, "int": int, "text": str}[k] for k in cols.values()]
        cursor = self._db.execute(f"SELECT {_names(cols)} FROM \"{table}\" ORDER BY rowid")
        return [{name: (None if v is None else kind(v)) for name, kind, v in zip(cols, kinds, row)}
                for row in cursor]

    @staticmethod
    def write(path, tables):
        """Write a new store file from frames, one per table (used by the generator)."""
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(path.suffix + ".tmp")
        tmp.unlink(missing_ok=True)
        db = sqlite3.connect(tmp)
        try:
            for table, spec in _schema.TABLES.items():
                kinds = {"text": "TEXT", "real": "REAL", "int": "INTEGER", "date": "TEXT"}
                db.execute(f'CREATE TABLE "{table}" (' + ", ".join(
                    f'"{c}" {kinds[k]}' for c, k in spec["columns"].items()) + ")")
                frame = _normalise(table, tables.get(table, pd.DataFrame()))
                for c, k in spec["columns"].items():
                    if k == "date":
                        frame[c] = frame[c].dt.strftime("%Y-%m-%d")
                rows = frame.astype(object).where(frame.notna(), None).itertuples(index=False, name=None)
                db.executemany(f'INSERT INTO "{table}" VALUES ({",".join("?" * len(spec["columns"]))})', rows)
                for i, idx in enumerate(spec.get("indexes", [])):
                    db.execute(f'CREATE INDEX "{table}_{i}" ON "{table}" ({",".join(idx)})')
            db.commit()
        finally:
            db.close()
        os.replace(tmp, path)


def _where(conditions, clauses=()):
    """The SQL ``WHERE`` clause (empty when nothing filters) and its parameters."""
    clauses, params = list(clauses), []
    for name, kind, op, value in conditions:
        to_sql = (lambda v: v.strftime("%Y-%m-%d")) if kind == "date" else (lambda v: v)
        if op == "range":
            lo, hi = value
            if lo is not None:
                clauses.append(f'"{name}" >= ?')
                params.append(to_sql(lo))
            if hi is not None:
                clauses.append(f'"{name}" <= ?')
                params.append(to_sql(hi))
        elif op == "in":
            clauses.append(f'"{name}" IN ({",".join("?" * len(value))})' if value else "0")
            params.extend(to_sql(v) for v in value)
        elif value is None:
            clauses.append("0")
        else:
            clauses.append(f'"{name}" = ?')
            params.append(to_sql(value))
    return (" WHERE " + " AND ".join(clauses) if clauses else ""), params


def _as_selected(rows, kinds):
    """SQLite rows with their values as ``select`` gives them: dates as timestamps,
    a missing date NaT, a missing real NaN. Rows with nothing to change come back
    as they are (the usual case: the check is far cheaper than a rebuild)."""
    change = [k for k, kind in enumerate(kinds)
              if kind == "date" or (kind == "real" and None in map(itemgetter(k), rows))]
    if not change:
        return rows
    days = {None: pd.NaT}
    def value(kind, v):
        if kind == "date":
            return days[v] if v in days else days.setdefault(v, pd.Timestamp(v))
        return math.nan if v is None else v
    return [tuple(value(kinds[k], v) if k in change else v for k, v in enumerate(r)) for r in rows]


def _names(columns):
    return ",".join(f'"{c}"' for c in columns)


_current = None


def current_store():
    """The store the client reads: the one set by ``use_store``, else the sample market."""
    global _current
    if _current is None:
        _current = SqliteStore(sample_market_path())
    return _current


def use_store(store):
    """Make ``store`` the client's store; returns the previous one (None if unset)."""
    global _current
    previous, _current = _current, store
    return previous


@contextlib.contextmanager
def using(store):
    previous = use_store(store)
    try:
        yield store
    finally:
        use_store(previous)
