"""A MongoDB stand-in for the cache tests: mongomock behind what a real server
and driver add, reached either through Python wrappers or over the wire by the
driver itself, and a server that never answers a query.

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
  since; ``rival_saves_first()``: the next bulk write races another writer's
  identical upserts, which land first. A racing insert meets the unique
  indexes in the order they were built: the first it collides with decides.
  One on exactly the filter's fields, without a collation, makes the server
  retry the upsert as a replacement; any other (a third field, a collation)
  fails the write with the server's duplicate key error (11000);
- ``create_index`` refuses what a server refuses, with its codes and words:
  the key pattern already indexed under another name (85: unless the
  collations differ, or ``unique_beside_plain`` is set and one is unique and
  the other not, as a server may allow), the name already taken by an index
  of other keys or options (86), a unique key over a doubled value (11000,
  mongomock's own); asking again for an index exactly as it stands builds
  nothing. An index's collation is kept and listed;
- a TTL index is mongomock's: expired documents go at the next access;
- ``UNDECODABLE`` stored as a value stands for a date past year 9999 (a hand
  edit's typo of a year), and ``NOT_UTF8`` for a text whose bytes are no UTF-8
  (another writer's): BSON holds them, and whatever reads them through the
  wire or the wrappers fails as the driver does, with ``bson.errors.InvalidBSON``;
- a key ``twice(key)`` stored beside ``key`` stands for the key held twice,
  which BSON allows and another writer may leave: the wire sends both, and a
  decoding keeps the last.

``server.database(name)`` is a handle of Python wrappers for the package's
stores (``norvane.analysis.cache.set_cache_database``); ``server.raw`` reaches
mongomock itself, to set up or damage stored documents behind the driver's back.

``with server.listen() as wire:`` serves the same data on the loopback as the
one member of the replica set ``rs0`` (``wire.uri``), so that the package's
own PyMongo client, with its retries, reaches it. ``server.fail(command,
fault, times, after=k)`` spoils the next ``times`` (None: every) commands of
that name (``find``, ``listIndexes``, ``createIndexes``, ``update``) once k
of them went through:

- ``"reset"``: the connection closes before the answer;
- ``"step down"``: the primary steps down (a read is answered 13435, a write
  10107) and the member answers as a secondary for ``election`` seconds;
- ``"unauthorized"``: the role lacks the privilege (13);
- ``"no answer"``: no answer at all, until the driver's socket timeout.

``wire.busy`` is the seconds spent answering so far, which a benchmark takes
out of a call's time.

``SilentServer`` listens on the loopback, answers the driver's handshakes and
heartbeats, and never answers anything else.
"""

import contextlib
import datetime
import socket
import struct
import threading
import time

import bson
import mongomock
from bson.codec_options import CodecOptions
from bson.int64 import Int64
from pymongo import ReplaceOne
from pymongo.errors import AutoReconnect, BulkWriteError, DuplicateKeyError, InvalidOperation, OperationFailure

_CODEC = CodecOptions(document_class=dict, tz_aware=False)

UNDECODABLE = datetime.datetime(1, 1, 1, 0, 0, 0, 1000)
# Its BSON date, and the one sent instead: about the year 33658.
_UNDECODABLE_BYTES = bson.encode({"d": UNDECODABLE})[-9:-1]
_PAST_9999_BYTES = struct.pack("<q", 10 ** 15)


NOT_UTF8 = "\x7fnot utf-8\x7f"
_NOT_UTF8_BYTES = NOT_UTF8.encode()
_TWICE = {}  # the marker key's bytes: the key's


def twice(key):
    """A key that BSON carries as `key`: set beside `key`, the document holds `key` twice."""
    marker = "\x1f" + key[1:]
    _TWICE[marker.encode() + b"\0"] = key.encode() + b"\0"
    return marker


def encode(value):
    """`value` as BSON on the wire."""
    data = bson.encode(value).replace(_UNDECODABLE_BYTES, _PAST_9999_BYTES)
    data = data.replace(_NOT_UTF8_BYTES, b"\xff" * len(_NOT_UTF8_BYTES))
    for marker, key in _TWICE.items():
        data = data.replace(marker, key)
    return data


def round_trip(value):
    """`value` as it arrives on the other side of the wire."""
    if value is None:
        return None
    return bson.decode(encode(value), codec_options=_CODEC)


def _spec(name, keys, options):
    return "{ v: 2, %skey: { %s }, name: \"%s\" }" % (
        "".join("%s: %s, " % (k, str(v).lower()) for k, v in options.items()),
        ", ".join("%s: %s" % kd for kd in keys), name)


def _same_key_value(a, b, collation):
    # A collation of strength 1 or 2 compares texts without their case.
    if collation and collation.get("strength", 3) <= 2 and isinstance(a, str) and isinstance(b, str):
        return a.casefold() == b.casefold()
    return a == b


class _WriteError(Exception):
    """A write error of a bulk write: the request's index, the code, the words."""

    def __init__(self, index, code, errmsg, applied):
        super().__init__(errmsg)
        self.index, self.code, self.errmsg, self.applied = index, code, errmsg, applied


class Server:
    def __init__(self):
        self.raw = mongomock.MongoClient()
        self._lock = threading.Lock()
        self._fail_after = None
        self._lose_ack = False
        self._race = None
        self._rival = False
        self._collations = {}  # (collection, index name): collation
        self._faults = []      # [command, fault, times left or None, election, commands to let through, met]
        self._primary_from = 0.0
        self.unique_beside_plain = False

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

    def rival_saves_first(self):
        self._rival = True

    def fail(self, command, fault, times=1, election=0.0, after=0):
        assert fault in ("reset", "step down", "unauthorized", "no answer")
        self._faults.append([command, fault, times, election, after, 0])

    def faults_met(self):
        """How often each fault armed so far spoiled a command, in arming order."""
        return [fault[5] for fault in self._faults]

    def listen(self):
        return Wire(self)

    def run(self, fn, *args, **kwargs):
        with self._lock:
            return fn(*args, **kwargs)

    # ---- what the server does, whichever way a command arrives; the lock is held

    def _create_index(self, coll, keys, **kwargs):
        keys = [(k, d) for k, d in keys]
        name = kwargs.get("name") or "_".join("%s_%s" % (k, d) for k, d in keys)
        options = {k: v for k, v in kwargs.items() if k != "name"}
        for held, info in self._index_information(coll).items():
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
            beside = self.unique_beside_plain and bool(info.get("unique")) != bool(options.get("unique"))
            if info["key"] == keys and info.get("collation") == options.get("collation") and not beside:
                raise OperationFailure("Index already exists with a different name: %s" % held, 85)
        collation = options.pop("collation", None)
        built = coll.create_index(keys, name=name, **options)
        if collation is not None:
            self._collations[(coll.full_name, name)] = dict(collation)
        return built

    def _index_information(self, coll):
        information = coll.index_information()
        for name, info in information.items():
            collation = self._collations.get((coll.full_name, name))
            if collation is not None:
                info["collation"] = dict(collation)
        return information

    def _racing_insert(self, coll, filter, doc):
        for name, info in self._index_information(coll).items():
            if name == "_id_" or not info.get("unique"):
                continue
            fields = [k for k, _ in info["key"]]
            collation = info.get("collation")
            for held in coll.find({}, {"_id": 0}):
                if all(_same_key_value(held.get(f), doc.get(f), collation) for f in fields):
                    if set(fields) == set(filter) and collation is None:
                        coll.replace_one(filter, doc)  # the server retries the upsert
                        return
                    raise DuplicateKeyError("E11000 duplicate key error collection: %s index: %s dup key: { %s }"
                                            % (coll.full_name, name,
                                               ", ".join("%s: %r" % (f, doc.get(f)) for f in fields)), 11000)
        coll.insert_one(doc)

    def _replace(self, coll, filter, doc, upsert):
        race = self._race
        if race is not None and upsert:
            key = (coll.full_name, bson.encode(filter))
            if key not in race:
                race[key] = coll.count_documents(filter) > 0
            if not race[key]:
                self._racing_insert(coll, filter, doc)
                return
        coll.replace_one(filter, doc, upsert=upsert)

    def _bulk_replace(self, coll, requests):
        """Applies (filter, replacement, upsert) requests in order; a failing one
        raises _WriteError, those before it stay applied."""
        fail_after, self._fail_after = self._fail_after, None
        rival, self._rival = self._rival, False
        race = self._race
        if rival:
            self._race = {}
            for filter, doc, upsert in requests:
                with contextlib.suppress(DuplicateKeyError):
                    self._replace(coll, filter, dict(doc), upsert)
        try:
            for done, (filter, doc, upsert) in enumerate(requests):
                if fail_after is not None and done == fail_after:
                    raise _WriteError(done, 91, "shutting down", done)
                try:
                    self._replace(coll, filter, doc, upsert)
                except DuplicateKeyError as error:
                    raise _WriteError(done, 11000, str(error), done)
        finally:
            self._race = race
        return len(requests)

    def _take_fault(self, command):
        for fault in self._faults:
            name, kind, times, election, after, _ = fault
            if name == command and after > 0:
                fault[4] -= 1
            elif name == command and (times is None or times > 0):
                if times is not None:
                    fault[2] -= 1
                fault[5] += 1
                if kind == "step down":
                    self._primary_from = time.monotonic() + election
                return kind
        return None

    def _primary(self):
        return time.monotonic() >= self._primary_from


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
        return self._server.run(self._server._create_index, self.raw, keys, **kwargs)

    def index_information(self):
        return self._server.run(self._server._index_information, self.raw)

    def bulk_write(self, requests):
        server = self._server
        if not requests:
            raise InvalidOperation("No operations to execute")
        if not all(isinstance(r, ReplaceOne) for r in requests):
            raise NotImplementedError("the stand-in's bulk_write takes ReplaceOne requests only")
        with server._lock:
            lose_ack, server._lose_ack = server._lose_ack, False
            try:
                server._bulk_replace(self.raw, [(round_trip(r._filter), round_trip(r._doc), r._upsert)
                                                for r in requests])
            except _WriteError as error:
                raise BulkWriteError({"writeErrors": [{"index": error.index, "code": error.code,
                                                       "errmsg": error.errmsg}],
                                      "nInserted": 0, "nUpserted": error.applied, "nMatched": 0, "nModified": 0,
                                      "nRemoved": 0, "upserted": [], "writeConcernErrors": []})
            if lose_ack:
                raise AutoReconnect("connection closed before the acknowledgement")


# ---- the wire --------------------------------------------------------------------------

_OP_REPLY, _OP_QUERY, _OP_MSG = 1, 2004, 2013
_HELLO_KEYS = {"ismaster", "isMaster", "hello"}
_READS = {"find", "listIndexes"}


def _read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError
        data += chunk
    return data


class _Listener:
    """Accepts connections on the loopback and serves each on a thread of its
    own until the context ends; ``_answer(opcode, command)`` gives a reply
    document, or None to leave the request unanswered, or raises
    ConnectionResetError to close the connection."""

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._threads = []
        self._conns = []
        # Seconds spent answering requests, from each request read to its answer
        # sent: what a real server's own time would be, taken out by a benchmark.
        self.busy = 0.0
        self._busy_lock = threading.Lock()

    def __enter__(self):
        self._spawn(self._accept)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for conn in self._conns:
            with contextlib.suppress(OSError):
                conn.shutdown(socket.SHUT_RDWR)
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
                started = time.perf_counter()
                if opcode == _OP_QUERY:
                    name_end = body.index(b"\0", 4)
                    command = bson.decode(body[name_end + 9:], codec_options=_CODEC)
                elif opcode == _OP_MSG:
                    command = self._sections(body)
                else:
                    continue
                try:
                    reply = self._answer(opcode, command)
                except ConnectionResetError:
                    conn.close()
                    return
                if reply is None:
                    continue
                payload = encode(reply)
                if opcode == _OP_QUERY:
                    conn.sendall(self._frame(request_id, _OP_REPLY, struct.pack("<iqii", 0, 0, 0, 1) + payload))
                else:
                    conn.sendall(self._frame(request_id, _OP_MSG, struct.pack("<I", 0) + b"\0" + payload))
                with self._busy_lock:
                    self.busy += time.perf_counter() - started

    @staticmethod
    def _sections(body):
        """The command of an OP_MSG, its document sequences as list fields."""
        at, command = 4, None
        while at < len(body):
            kind = body[at]
            at += 1
            size = struct.unpack("<i", body[at:at + 4])[0]
            if kind == 0:
                command = bson.decode(body[at:at + size], codec_options=_CODEC)
            else:
                name_end = body.index(b"\0", at + 4)
                field = body[at + 4:name_end].decode()
                docs = bson.decode_all(body[name_end + 1:at + size], _CODEC)
                command.setdefault(field, []).extend(docs)
            at += size
        return command

    @staticmethod
    def _frame(response_to, opcode, payload):
        return struct.pack("<iiii", 16 + len(payload), 0, response_to, opcode) + payload


def _hello(max_wire_version):
    return {"ismaster": True, "helloOk": True, "maxBsonObjectSize": 16 * 1024 * 1024,
            "maxMessageSizeBytes": 48000000, "maxWriteBatchSize": 100000, "minWireVersion": 0,
            "maxWireVersion": max_wire_version, "ok": 1.0}


class Wire(_Listener):
    """The server's data on the loopback, as the one member of replica set
    ``rs0`` of a MongoDB 4.2 (wire version 8: sessions, retryable reads and
    writes, the driver labels the retryable errors itself)."""

    def __init__(self, server):
        super().__init__()
        self._server = server
        self.me = "127.0.0.1:%d" % self.port
        self.uri = "mongodb://%s/?replicaSet=rs0" % self.me

    def _hello(self):
        primary = self._server._primary()
        hello = {**_hello(8), "ismaster": primary, "secondary": not primary, "setName": "rs0",
                 "hosts": [self.me], "me": self.me, "logicalSessionTimeoutMinutes": 30,
                 "localTime": datetime.datetime.utcnow()}
        if primary:
            hello["primary"] = self.me
        return hello

    def _answer(self, opcode, command):
        name = next(iter(command))
        if name in _HELLO_KEYS:
            return self._hello()
        server = self._server
        with server._lock:
            fault = server._take_fault(name)
            if fault == "reset":
                raise ConnectionResetError
            if fault == "no answer":
                return None
            if fault == "unauthorized":
                return {"ok": 0.0, "code": 13, "codeName": "Unauthorized",
                        "errmsg": "not authorized on %s to execute command { %s: \"%s\" }"
                                  % (command.get("$db"), name, command[name])}
            handler = getattr(self, "_" + name, None)
            if handler is None:
                return {"ok": 1.0}  # endSessions, killCursors, ping and the like
            if fault == "step down" or not server._primary():
                if name in _READS:
                    return {"ok": 0.0, "code": 13435, "codeName": "NotPrimaryNoSecondaryOk",
                            "errmsg": "not master and slaveOk=false"}
                return {"ok": 0.0, "code": 10107, "codeName": "NotWritablePrimary", "errmsg": "not master"}
            return handler(server.raw[command["$db"]][command[name]], command)

    def _find(self, coll, command):
        cursor = coll.find(command.get("filter") or {}, command.get("projection"))
        if command.get("sort"):
            cursor = cursor.sort(list(command["sort"].items()))
        return {"cursor": {"firstBatch": list(cursor), "id": Int64(0), "ns": coll.full_name}, "ok": 1.0}

    def _listIndexes(self, coll, command):
        specs = [{"v": 2, "key": dict(info["key"]), "name": name,
                  **{k: v for k, v in info.items() if k not in ("key", "v")}}
                 for name, info in self._server._index_information(coll).items()]
        return {"cursor": {"firstBatch": specs, "id": Int64(0), "ns": coll.full_name}, "ok": 1.0}

    def _createIndexes(self, coll, command):
        before = len(coll.index_information())
        try:
            for spec in command["indexes"]:
                options = {k: v for k, v in spec.items() if k not in ("key", "v")}
                self._server._create_index(coll, list(spec["key"].items()), **options)
        except OperationFailure as error:
            return {"ok": 0.0, "code": error.code, "errmsg": str(error)}
        return {"numIndexesBefore": before, "numIndexesAfter": len(coll.index_information()), "ok": 1.0}

    def _update(self, coll, command):
        requests = []
        for update in command["updates"]:
            if any(k.startswith("$") for k in update["u"]) or update.get("multi"):
                return {"ok": 0.0, "code": 2, "errmsg": "the stand-in takes replacements only"}
            requests.append((update["q"], update["u"], bool(update.get("upsert"))))
        try:
            done = self._server._bulk_replace(coll, requests)
        except _WriteError as error:
            return {"n": error.applied, "nModified": 0, "ok": 1.0,
                    "writeErrors": [{"index": error.index, "code": error.code, "errmsg": error.errmsg}]}
        return {"n": done, "nModified": 0, "ok": 1.0}


class SilentServer(_Listener):
    """``with SilentServer() as server:`` ... ``server.uri``."""

    def __init__(self, max_wire_version=6):
        super().__init__()
        self._wire = max_wire_version
        self.uri = "mongodb://127.0.0.1:%d/" % self.port

    def _answer(self, opcode, command):
        if _HELLO_KEYS & set(command):
            return _hello(self._wire)
        return None  # anything else waits for ever
