"""The stores behind the client: an in-memory one that tests fill with the rows
they need, and a read-only SQLite one holding the generated sample market."""

import contextlib
import os
import sqlite3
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


def _match(series, condition):
    if isinstance(condition, tuple):
        lo, hi = condition
        mask = pd.Series(True, index=series.index)
        if lo is not None:
            mask &= series >= lo
        if hi is not None:
            mask &= series <= hi
        return mask
    if isinstance(condition, (list, set, frozenset, np.ndarray, pd.Index)):
        return series.isin(list(condition))
    return series == condition


def _coerce_condition(kind, condition):
    if kind != "date":
        return condition
    conv = lambda v: None if v is None else pd.Timestamp(v).normalize()  # noqa: E731
    if isinstance(condition, tuple):
        return tuple(conv(v) for v in condition)
    if isinstance(condition, (list, set, frozenset, np.ndarray, pd.Index)):
        return [conv(v) for v in condition]
    return conv(condition)


class Store:
    """Read access shared by both stores.

    ``select(table, where=..., columns=...)`` filters on columns: a scalar
    means equality, a list (or set) membership, a ``(low, high)`` tuple an
    inclusive range with ``None`` for an open end. The result is a new frame
    in the table's row order.
    """

    def select(self, table, where=None, columns=None):
        raise NotImplementedError

    def trading_dates(self, market):
        """Sorted trading days of one calendar as a datetime64[ns] array (cached)."""
        cache = self.__dict__.setdefault("_calendars", {})
        if market not in cache:
            days = self.select("trading_dates", where={"market": market}, columns=["date"])["date"]
            cache[market] = np.unique(days.to_numpy(dtype="datetime64[ns]"))
        return cache[market]

    def _forget(self):
        self.__dict__.pop("_calendars", None)


class MemoryStore(Store):
    """A store that tests fill with small frames: ``insert`` takes a frame or a
    list of dicts naming only the columns the test needs (others are None)."""

    def __init__(self):
        self._tables = {}

    def insert(self, table, rows):
        frame = rows if isinstance(rows, pd.DataFrame) else pd.DataFrame(list(rows))
        new = _normalise(table, frame)
        old = self._tables.get(table)
        self._tables[table] = new if old is None else pd.concat([old, new], ignore_index=True)
        self._forget()
        return self

    def set_calendar(self, market, dates):
        self._tables["trading_dates"] = self.select("trading_dates", where=None).pipe(
            lambda t: t[t["market"] != market].reset_index(drop=True))
        return self.insert("trading_dates", [{"market": market, "date": d} for d in dates])

    def select(self, table, where=None, columns=None):
        cols = _schema.columns(table)
        frame = self._tables.get(table)
        if frame is None:
            frame = _normalise(table, pd.DataFrame())
        if where:
            mask = pd.Series(True, index=frame.index)
            for name, condition in where.items():
                mask &= _match(frame[name], _coerce_condition(cols[name], condition))
            frame = frame[mask]
        frame = frame[list(columns) if columns else list(cols)]
        return frame.reset_index(drop=True).copy()


class SqliteStore(Store):
    """Read-only SQLite store of the generated sample market."""

    def __init__(self, path):
        self.path = Path(path)
        if not self.path.is_file():
            raise StoreError(
                f"no market store at {self.path}: set {SAMPLE_MARKET_SETTING} to the sample market's "
                "file, or generate it with `make sample-market`")
        try:
            self._db = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, check_same_thread=False)
            self._db.execute("SELECT count(*) FROM trading_dates").fetchone()
        except sqlite3.DatabaseError as exc:
            raise StoreError(
                f"the market store at {self.path} (setting {SAMPLE_MARKET_SETTING}) cannot be read "
                f"({exc}); regenerate it with `make sample-market`") from exc

    def select(self, table, where=None, columns=None):
        cols = _schema.columns(table)
        wanted = list(columns) if columns else list(cols)
        for name in wanted + list(where or ()):
            if name not in cols:
                raise KeyError(f"table {table!r} has no column {name!r}")
        clauses, params = [], []
        for name, condition in (where or {}).items():
            condition = _coerce_condition(cols[name], condition)
            to_sql = (lambda v: v.strftime("%Y-%m-%d")) if cols[name] == "date" else (lambda v: v)
            if isinstance(condition, tuple):
                lo, hi = condition
                if lo is not None:
                    clauses.append(f'"{name}" >= ?')
                    params.append(to_sql(lo))
                if hi is not None:
                    clauses.append(f'"{name}" <= ?')
                    params.append(to_sql(hi))
            elif isinstance(condition, list):
                if not condition:
                    clauses.append("0")
                    continue
                clauses.append(f'"{name}" IN ({",".join("?" * len(condition))})')
                params.extend(to_sql(v) for v in condition)
            else:
                clauses.append(f'"{name}" = ?')
                params.append(to_sql(condition))
        sql = f'SELECT {",".join(f"{chr(34)}{c}{chr(34)}" for c in wanted)} FROM "{table}"'
        if clauses:
            sql += " WHERE " + " AND ".join(clauses)
        sql += " ORDER BY rowid"
        frame = pd.DataFrame(self._db.execute(sql, params).fetchall(), columns=wanted)
        for name in wanted:
            if cols[name] == "date":
                frame[name] = pd.to_datetime(frame[name])
            elif cols[name] == "real":
                frame[name] = frame[name].astype("float64")
        return frame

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
