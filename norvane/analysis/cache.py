"""MongoDB store of per-date benchmark figures, shared across runs and processes.

The connection comes from the environment: NORVANE_MONGO_URI and
NORVANE_MONGO_DB. Without both, there is no cache and callers compute directly.
"""
import contextvars
import os
import threading

import pandas as pd

from norvane.logger import warn_logged

URI_SETTING = "NORVANE_MONGO_URI"
DB_SETTING = "NORVANE_MONGO_DB"

# A server that stops answering must not hold an analysis for ever: the driver
# waits these long at most (milliseconds) unless the URI sets its own. Server
# selection outlasts a replica set's election, as MongoDB's own default does;
# the driver's one retry of a read or a write after a failover or a network
# error is left on.
DEFAULT_TIMEOUTS_MS = {
    "serverSelectionTimeoutMS": 30000,
    "connectTimeoutMS": 10000,
    "socketTimeoutMS": 60000,
}
_SCHEMES = ("mongodb://", "mongodb+srv://")
# The server's code for a write or an index build that meets a key twice.
_DUPLICATE_KEY = 11000
# Its code for a privilege the role lacks.
_UNAUTHORIZED = 13
# Its codes for an index it will not build beside those it holds: the name or
# the fields already taken (86, 85), one index too many or an index that
# already exists (67, 68).
_INDEX_REFUSALS = {_DUPLICATE_KEY, 85, 86, 67, 68}
_KEY = (("order_book_id", 1), ("date", 1))
# The unique key's own name, so that an index left under the name the server
# would give it (a plain one on the same fields, say) does not keep it out.
KEY_NAME = "norvane_unique_order_book_id_date"

_injected_database = None
# One client per URI: clients own connection pools and are meant to be reused.
# Threads meeting the first use make one between them (a client made and
# dropped would leave its monitor threads running).
_clients = {}
_clients_lock = threading.Lock()


def set_cache_database(database):
    """Serve `database` instead of the configured one; None goes back to the settings."""
    global _injected_database
    _injected_database = database


def _uri_query(uri):
    """The options part of a MongoDB URI, as given."""
    scheme = next(s for s in _SCHEMES if uri.startswith(s))
    # Options follow the first "/" after the hosts, as the driver reads them.
    return uri[len(scheme):].partition("/")[2].partition("?")[2]


def _uri_options(uri):
    """Lower-cased names of the options the URI sets itself."""
    query = _uri_query(uri)
    names = set()
    for part in query.replace(";", "&").split("&"):
        if part:
            names.add(part.partition("=")[0].lower())
    return names


def _client_options(uri):
    """Keyword options of the client for `uri`; the URI's own timeouts win."""
    given = _uri_options(uri)
    options = {"tz_aware": False}
    options.update({k: v for k, v in DEFAULT_TIMEOUTS_MS.items() if k.lower() not in given})
    return options


def _new_client(uri):
    # The URI may carry credentials: no error here repeats it, nor chains one that does.
    if not uri.startswith(_SCHEMES):
        raise ValueError("%s is not a mongodb:// or mongodb+srv:// URI" % URI_SETTING)
    import pymongo
    from pymongo.errors import ConfigurationError
    from pymongo.uri_parser import split_options

    try:
        # The client only warns of an option it cannot read, and drops it: a
        # timeout the URI meant to set would then be no timeout at all. The
        # options are read first as the client reads them, refusing what it
        # would drop; the warnings filters are the process's, never changed here.
        query = _uri_query(uri)
        if query:
            split_options(query, validate=True, warn=False)
        return pymongo.MongoClient(uri, **_client_options(uri))
    except (ConfigurationError, ValueError, TypeError, OSError):
        # OSError: a TLS file the URI names that cannot be read.
        pass
    raise ValueError("%s is not a valid MongoDB URI" % URI_SETTING)


def get_cache_mongo_database():
    """The cache database handle, or None when no cache is configured or the
    URI is one the driver cannot use, which is told (a warning, never the URI).

    Dates must come back naive (tz_aware=False) so they compare equal to the
    midnight timestamps they were saved from.
    """
    if _injected_database is not None:
        return _injected_database
    uri = os.environ.get(URI_SETTING)
    name = os.environ.get(DB_SETTING)
    if not uri or not name:
        return None
    client = _clients.get(uri)
    if client is None:
        with _clients_lock:
            client = _clients.get(uri)
            if client is None:
                try:
                    client = _new_client(uri)
                except ValueError as error:
                    # The cache is an optimisation: the analysis answers without it.
                    warn_logged("%s; the figures are computed without the cache" % error)
                    return None
                _clients[uri] = client
    return client[name]


class UnreadableDocument(ValueError):
    """A stored document that cannot be read as exactly one day's figures."""


# The problems of the cache met during one analysis call, told once at its
# end: each thread or task has its own.
_notes = contextvars.ContextVar("norvane_cache_notes", default=None)


def note(text):
    """A problem of the cache: told at the end of the analysis call that met
    it, with the others it met, or at once outside one."""
    notes = _notes.get()
    if notes is None:
        warn_logged(text)
    elif text not in notes:
        notes.append(text)


def open_notes():
    """Start collecting the notes of one analysis call; gives the token that closes it."""
    return _notes.set([])


def close_notes(token):
    """The notes collected since `token` was given, in the order met."""
    notes = _notes.get()
    _notes.reset(token)
    return notes or []


def _set_aside():
    """A call that user code makes inside an analysis call tells its own notes."""
    return _notes.set(None)


def _restore(token):
    _notes.reset(token)


def _credentials(uri):
    """The user name and password a MongoDB URI carries, as given and unquoted."""
    from urllib.parse import unquote

    scheme = next((s for s in _SCHEMES if uri.startswith(s)), None)
    if scheme is None:
        return []
    hosts = uri[len(scheme):].partition("/")[0]
    if "@" not in hosts:
        return []
    user, _, password = hosts.rpartition("@")[0].partition(":")
    return [t for t in {user, password, unquote(user), unquote(password)} if t]


def fault_text(error):
    """A database error as a warning tells it: its class, its server code and its
    first words, with the URI's credentials masked."""
    details = getattr(error, "details", None)
    code = getattr(error, "code", None)
    # The driver appends the server's whole answer: its words come first.
    text = str(error).split(", full error: ")[0]
    if code is None and isinstance(details, dict):
        code = details.get("code")  # a failover's error keeps the server's answer only
    write_errors = details.get("writeErrors") if isinstance(details, dict) else None
    if write_errors:
        code, text = write_errors[0].get("code"), str(write_errors[0].get("errmsg", text))
    uri = os.environ.get(URI_SETTING) or ""
    if uri:
        text = text.replace(uri, "***")
    for secret in sorted(_credentials(uri), key=len, reverse=True):
        text = text.replace(secret, "***")
    if len(text) > 240:
        text = text[:240] + "..."
    head = type(error).__name__ if code is None else "%s %s" % (type(error).__name__, code)
    return "%s: %s" % (head, text) if text else head


def _is_the_key(index):
    """Whether an index, as index_information() gives it, is unique on exactly
    (order_book_id, date), in any order and direction, over every document."""
    keys = index.get("key", [])
    return (index.get("unique") is True and "partialFilterExpression" not in index
            and sorted(name for name, _ in keys) == sorted(name for name, _ in _KEY)
            and all(direction in (1, -1) for _, direction in keys))


def ensure_unique_key(collection):
    """Make (order_book_id, date) a unique key of `collection`, under the name
    KEY_NAME.

    An administrator's unique index on those fields, of any name, already is
    the key. Where the role may not list or build indexes, or the server will
    not build the key beside the indexes the collection holds (some index's
    day stored twice, another index on the fields or of its name), saving goes
    on without it, noted (`note`): replacements still match by id and day,
    and a day found twice is read once where its documents agree. Any other
    error of the database reaches the caller.
    """
    from pymongo.errors import OperationFailure

    try:
        indexes = collection.index_information()
    except OperationFailure as error:
        if error.code != _UNAUTHORIZED:
            raise
        note("cache collection %s may not list its indexes (%s); saved without making sure of its unique key on "
             "(order_book_id, date)" % (collection.name, fault_text(error)))
        return
    if any(_is_the_key(index) for index in indexes.values()):
        return
    try:
        collection.create_index(list(_KEY), unique=True, name=KEY_NAME)
    except OperationFailure as error:
        if error.code not in _INDEX_REFUSALS and error.code != _UNAUTHORIZED:
            raise
        if error.code == _DUPLICATE_KEY:
            note("cache collection %s holds a day twice; its unique key is not in force" % collection.name)
        elif error.code == _UNAUTHORIZED:
            note("cache collection %s may not build its unique key on (order_book_id, date) (%s); saved without "
                 "it" % (collection.name, fault_text(error)))
        else:
            note("cache collection %s holds an index that keeps out its unique key on (order_book_id, date), "
                 "which is not in force (server code %s: %s)" % (collection.name, error.code, error))


class _StoreRegistry:
    """Process-wide stores by key, so each collection is wrapped once."""

    def __init__(self):
        self._stores = {}
        self._enabled = None

    @property
    def cache_enabled(self):
        if self._enabled is not None:
            return bool(self._enabled)
        return get_cache_mongo_database() is not None

    @cache_enabled.setter
    def cache_enabled(self, value):
        # None means: follow whether a database is configured.
        self._enabled = value

    def setdefault(self, key, factory):
        store = self._stores.get(key)
        if store is None:
            # Threads that meet the first use all get the store that came first.
            store = self._stores.setdefault(key, factory())
        return store

    def clear(self):
        self._stores.clear()


benchmark_cache_factory = _StoreRegistry()


def _text_id(order_book_id):
    # The id goes into a query: anything but text could act as an operator.
    if type(order_book_id) is not str:
        raise TypeError("Argument 'order_book_id' has incorrect type (expected str, got %s)"
                        % type(order_book_id).__name__)
    return order_book_id


def _wall_clock(value, name):
    ts = pd.Timestamp(value)
    if ts is pd.NaT:
        raise ValueError("Argument '%s' holds a missing date (NaT)" % name)
    if ts.tz is not None:
        # Keep the wall-clock date: that is the trading date the caller meant.
        ts = ts.tz_localize(None)
    return ts


def _midnight(value, name):
    return _wall_clock(value, name).normalize()


def _requested_dates(dates):
    return pd.DatetimeIndex([_midnight(d, "dates") for d in dates]).unique().sort_values()


class BenchmarkDateSeriesCache:
    """One document per (order_book_id, date) in a collection of the cache database."""

    def __init__(self, collection_name, projection):
        self.collection_name = collection_name
        self.projection = dict(projection)

    def __repr__(self):
        return "BenchmarkDateSeriesCache(collection=%r)" % (self.collection_name,)

    def _collection(self):
        # Looked up on every use so a store registered once follows the current database.
        database = get_cache_mongo_database()
        if database is None:
            raise RuntimeError("no cache database is configured")
        return database.get_collection(self.collection_name)

    def missed_period(self, order_book_id, dates):
        """None when every date is stored, else the dates from the first to the last missing one."""
        _text_id(order_book_id)
        wanted = _requested_dates(dates)
        if len(wanted) == 0:
            return None
        cursor = self._collection().find(
            {
                "order_book_id": order_book_id,
                "date": {"$gte": wanted[0].to_pydatetime(), "$lte": wanted[-1].to_pydatetime()},
            },
            {"date": 1, "_id": 0},
        )
        stored = []
        for doc in cursor:
            moment = _wall_clock(doc["date"], "date")
            day = moment.normalize()
            # The read-back asks for midnights: a requested day stored at another
            # time would count as stored here and never be read.
            if moment != day and day in wanted:
                raise UnreadableDocument("cache collection %r holds %s on %s in a form it cannot read: the document is "
                                 "dated %s, not at midnight"
                                 % (self.collection_name, order_book_id, day.strftime("%Y-%m-%d"), doc["date"]))
            stored.append(day)
        stored = pd.DatetimeIndex(stored)
        missing = [i for i, missed in enumerate(~wanted.isin(stored)) if missed]
        if not missing:
            return None
        # One unbroken span: callers compute a single period, not scattered days.
        return list(wanted[missing[0]:missing[-1] + 1])

    def multi_save(self, docs):
        """Store the documents, replacing any already held for the same id and date."""
        if not docs:
            return
        from pymongo import ReplaceOne

        requests = []
        for doc in docs:
            doc = {k: v for k, v in doc.items() if k != "_id"}
            _text_id(doc["order_book_id"])
            doc["date"] = _midnight(doc["date"], "date").to_pydatetime()
            requests.append(
                ReplaceOne({"order_book_id": doc["order_book_id"], "date": doc["date"]}, doc, upsert=True)
            )
        collection = self._collection()
        ensure_unique_key(collection)
        collection.bulk_write(requests)

    def get_period_data(self, order_book_id, dates):
        """The stored documents of those dates, ascending by date, reduced to the projection."""
        _text_id(order_book_id)
        wanted = [ts.to_pydatetime() for ts in _requested_dates(dates)]
        if not wanted:
            return []
        cursor = self._collection().find(
            {"order_book_id": order_book_id, "date": {"$in": wanted}}, self.projection
        )
        return list(cursor.sort("date", 1))
