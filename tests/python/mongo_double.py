"""A MongoDB stand-in for the cache tests: mongomock behind what a real server
and driver add, and a server that never answers a query.

``Server`` wraps one mongomock client:

- one operation at a time (a lock), as a server applies them;
- every document, filter and projection sent goes through BSON and back, and
  so does every document read, so only what BSON holds arrives, and dates come
  back as naive datetimes at millisecond precision (``tz_aware=False``);
- ``fail_bulk_after(k)``: the next ordered ``bulk_write`` applies its first k
  requests and fails with ``BulkWriteError``; ``lose_acknowledgement()``: the
  next one applies every request and then fails with ``AutoReconnect``;
- ``racing_upserts()``: inside it, an upsert that found no match when the race
  began inserts, even where another upsert of the race inserted the same key
  since, unless a unique index covers the filter's keys (the server then
  retries the upsert as a replacement);
- ``create_index`` refuses what a server refuses, with its codes and words:
  the key pattern already indexed under another name (85), the name already
  taken by an index of other keys or options (86), a unique key over a
  doubled value (11000, mongomock's own); asking again for an index exactly
  as it stands builds nothing.

``server.database(name)`` is the handle the package's stores are given
(``norvane.analysis.cache.set_cache_database``); ``server.raw`` reaches
mongomock itself, to damage stored documents behind the driver's back.

``SilentServer`` listens on the loopback, answers the driver's handshakes and
heartbeats, and never answers anything else.
"""

import contextlib
import socket
import struct
import threading

import bson
import mongomock
from bson.codec_options import CodecOptions
from pymongo import ReplaceOne
from pymongo.errors import AutoReconnect, BulkWriteError, InvalidOperation, OperationFailure

_CODEC = CodecOptions(document_class=dict, tz_aware=False)


def round_trip(value):
    """`value` as it arrives on the other side of the wire."""
    if value is None:
        return None
    return bson.decode(bson.encode(value), codec_options=_CODEC)


class Server:
    def __init__(self):
        self.raw = mongomock.MongoClient()
        self._lock = threading.Lock()
        self._fail_after = None
        self._lose_ack = False
        self._race = None

    def database(self, name="db"):
        return Database(self, self.raw[name])

    def fail_bulk_after(self, k):
        self._fail_after = k

    def lose_acknowledgement(self):
        self._lose_ack = True

    @contextlib.contextmanager
    def racing_upserts(self):
        self._race = {}
        try:
            yield
        finally:
            self._race = None

    def run(self, fn, *args, **kwargs):
        with self._lock:
            return fn(*args, **kwargs)


class Database:
    def __init__(self, server, raw):
        self._server = server
        self.raw = raw
        self.name = raw.name

    def get_collection(self, name):
        return Collection(self._server, self.raw[name])

    __getitem__ = get_collection


class Cursor:
    """The documents of a find, each read through BSON."""

    def __init__(self, server, raw):
        self._server = server
        self._raw = raw

    def sort(self, *args, **kwargs):
        self._server.run(self._raw.sort, *args, **kwargs)
        return self

    def __iter__(self):
        docs = self._server.run(list, self._raw)
        return iter([round_trip(doc) for doc in docs])


def _spec(name, keys, options):
    return "{ v: 2, %skey: { %s }, name: \"%s\" }" % (
        "".join("%s: %s, " % (k, str(v).lower()) for k, v in options.items()),
        ", ".join("%s: %s" % kd for kd in keys), name)


class Collection:
    def __init__(self, server, raw):
        self._server = server
        self.raw = raw
        self.name = raw.name
        self.full_name = raw.full_name

    def _run(self, name, *args, **kwargs):
        return self._server.run(getattr(self.raw, name), *args, **kwargs)

    def find(self, filter=None, projection=None):
        return Cursor(self._server, self._run("find", round_trip(filter), round_trip(projection)))

    def count_documents(self, filter):
        return self._run("count_documents", round_trip(filter))

    def insert_one(self, doc):
        return self._run("insert_one", round_trip(doc))

    def insert_many(self, docs):
        return self._run("insert_many", [round_trip(d) for d in docs])

    def update_one(self, filter, update):
        return self._run("update_one", round_trip(filter), round_trip(update))

    def create_index(self, keys, **kwargs):
        with self._server._lock:
            keys = [(k, d) for k, d in keys]
            name = kwargs.get("name") or "_".join("%s_%s" % (k, d) for k, d in keys)
            options = {k: v for k, v in kwargs.items() if k != "name"}
            for held, info in self.raw.index_information().items():
                held_options = {k: v for k, v in info.items() if k not in ("key", "v")}
                same = info["key"] == keys and held_options == options
                if held == name and same:
                    return name
                if held == name:
                    raise OperationFailure(
                        "An existing index has the same name as the requested index. When index names are not "
                        "specified, they are auto generated and can cause conflicts. Please refer to our "
                        "documentation. Requested index: %s, existing index: %s"
                        % (_spec(name, keys, options), _spec(held, info["key"], held_options)), 86)
                if info["key"] == keys:
                    raise OperationFailure("Index already exists with a different name: %s" % held, 85)
            return self.raw.create_index(keys, name=name, **options)

    def index_information(self):
        return self._run("index_information")

    def _unique_on(self, keys):
        for info in self.raw.index_information().values():
            if info.get("unique") and {k for k, _ in info["key"]} == set(keys):
                return True
        return False

    def _replace(self, request):
        filter, doc = round_trip(request._filter), round_trip(request._doc)
        race = self._server._race
        if race is not None and request._upsert and not self._unique_on(filter):
            key = (self.full_name, bson.encode(filter))
            if key not in race:
                race[key] = self.raw.count_documents(filter) > 0
            if not race[key]:
                self.raw.insert_one(doc)
                return
        self.raw.replace_one(filter, doc, upsert=request._upsert)

    def bulk_write(self, requests):
        server = self._server
        if not requests:
            raise InvalidOperation("No operations to execute")
        if not all(isinstance(r, ReplaceOne) for r in requests):
            raise NotImplementedError("the stand-in's bulk_write takes ReplaceOne requests only")
        with server._lock:
            fail_after, server._fail_after = server._fail_after, None
            lose_ack, server._lose_ack = server._lose_ack, False
            for done, request in enumerate(requests):
                if fail_after is not None and done == fail_after:
                    raise BulkWriteError({"writeErrors": [{"index": done, "code": 91, "errmsg": "shutting down"}],
                                          "nInserted": 0, "nUpserted": done, "nMatched": 0, "nModified": 0,
                                          "nRemoved": 0, "upserted": [], "writeConcernErrors": []})
                self._replace(request)
            if lose_ack:
                raise AutoReconnect("connection closed before the acknowledgement")


# ---- a server that never answers a query -----------------------------------------------

_OP_REPLY, _OP_QUERY, _OP_MSG = 1, 2004, 2013
_HELLO_KEYS = {"ismaster", "isMaster", "hello"}


def _hello(max_wire_version):
    return {"ismaster": True, "helloOk": True, "maxBsonObjectSize": 16 * 1024 * 1024,
            "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000, "minWireVersion": 0,
            "maxWireVersion": max_wire_version, "ok": 1.0}


def _read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError
        data += chunk
    return data


class SilentServer:
    """``with SilentServer() as server:`` ... ``server.uri``."""

    def __init__(self, max_wire_version=6):
        self._wire = max_wire_version
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self.uri = "mongodb://127.0.0.1:%d/" % self.port
        self._stop = threading.Event()
        self._threads = []
        self._conns = []

    def __enter__(self):
        self._spawn(self._accept)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for conn in self._conns:
            with contextlib.suppress(OSError):
                conn.close()
        self._listener.close()
        for thread in self._threads:
            thread.join(timeout=2)

    def _spawn(self, target, *args):
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except (socket.timeout, OSError):
                continue
            self._conns.append(conn)
            self._spawn(self._serve, conn)

    def _serve(self, conn):
        with contextlib.suppress(ConnectionError, OSError):
            while not self._stop.is_set():
                length, request_id, _, opcode = struct.unpack("<iiii", _read_exactly(conn, 16))
                body = _read_exactly(conn, length - 16)
                reply = self._answer(opcode, body)
                if reply is not None:
                    conn.sendall(self._frame(request_id, *reply))

    def _answer(self, opcode, body):
        if opcode == _OP_QUERY:
            name_end = body.index(b"\0", 4)
            command = bson.decode(body[name_end + 9:])
            if _HELLO_KEYS & set(command):
                return _OP_REPLY, struct.pack("<iqii", 0, 0, 0, 1) + bson.encode(_hello(self._wire))
        elif opcode == _OP_MSG:
            command = bson.decode(body[5:5 + struct.unpack("<i", body[5:9])[0]])
            if _HELLO_KEYS & set(command):
                return _OP_MSG, struct.pack("<I", 0) + b"\0" + bson.encode(_hello(self._wire))
        return None  # anything else waits for ever

    @staticmethod
    def _frame(response_to, opcode, payload):
        return struct.pack("<iiii", 16 + len(payload), 0, response_to, opcode) + payload
