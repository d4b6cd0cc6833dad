"""Times the store of bond-index daily attributions (get_bond_index_attributions)
for an index of 1,000 constituents over 250 days: the first request (nothing
stored: the index's daily terms are computed, saved in one bulk write and read
back) and a repeated one (read back only), on mongomock and on a plain
in-memory collection that hands out its documents without copying them (the
store's own cost without mongomock's deep copies).

Run by hand from the repository root, after a build:

    /usr/bin/python3 bench/bond_index_store.py [--bonds N] [--days N] [--repeat N]

The index is made of the synthetic bonds of bench/bond_factor_terms.py, in
equal weights; the client's data is in memory as there (market-data
collection, valuations and cash flows handed out prepared, the interbank
calendar the business days of the period). Beside ours, the same save and
read rendered with pandas (reset_index().to_dict("records") grouped by date;
one DataFrame of the records with its index set) on the in-memory collection,
results checked equal first, the two called in turns, the order rotated each
round.
"""

import argparse
import sys
from collections import defaultdict
from pathlib import Path

import mongomock
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import lumeport  # noqa: E402
from norvane.analysis import cache  # noqa: E402
from norvane.analysis.bond_factor import attribution as at  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from _timing import machine, measure_in_turns, timed  # noqa: E402
import bond_factor_terms as terms_bench  # noqa: E402

INDEX = "BENCH.INDX"
def index_market(n_bonds, n_days):
    """Patches the client and the module so that the index's terms compute from memory."""
    data = terms_bench.build(n_bonds, n_days)
    bank = pd.DatetimeIndex(data["days"])
    builder = terms_bench.Builder(data["flows"])
    classes = pd.DataFrame({"其他-AAA": 1.0}, index=data["vals"].index)
    collected = (data["basic"], data["gov"], data["spot"], data["exposures"], builder, bank, classes,
                 data["curve_data"])
    at._get_china_bond_valuation = lambda *a: data["vals"]
    at.collect_data = lambda *a: collected
    lumeport.bond.get_previous_trading_date = lambda d, n=1: bank[bank < pd.Timestamp(d)][-1]
    lumeport.bond.get_next_trading_date = lambda d, n=1: pd.Timestamp(d) + pd.offsets.BDay(1)
    lumeport.bond.get_trading_dates = lambda s, e: bank[(bank >= pd.Timestamp(s)) & (bank <= pd.Timestamp(e))]
    ids = pd.Index(data["ids"], name="order_book_id")
    at.basketmix.get_bond_index_weight = lambda b, dates: pd.DataFrame(
        1.0 / len(ids), index=pd.DatetimeIndex(dates, name="date"), columns=ids)
    return bank[1], bank[-1]


class MemoryCollection:
    """find, create_index and bulk_write of PyMongo over a dict, documents handed out as stored."""

    def __init__(self):
        self.docs = {}

    def find(self, filter, projection=None):
        dates = filter["date"]
        wanted = (lambda day: day in set(dates["$in"])) if "$in" in dates else (
            lambda day: dates["$gte"] <= day <= dates["$lte"])
        only_date = projection is not None and projection.get("date") == 1
        for (oid, day), doc in sorted(self.docs.items()):
            if oid == filter["order_book_id"] and wanted(day):
                yield {"date": day} if only_date else doc

    def index_information(self):
        return {}

    def create_index(self, keys, unique=False, name=None):
        # The documents are filed by (id, date) already: the key holds by construction.
        pass

    def bulk_write(self, requests):
        if not requests:
            raise ValueError("empty request list")
        for r in requests:
            self.docs[(r._filter["order_book_id"], r._filter["date"])] = r._doc


class MemoryDatabase:
    def __init__(self):
        self.collection = MemoryCollection()

    def get_collection(self, name):
        return self.collection


def pandas_save(collection, benchmark, *frames):
    from pymongo import ReplaceOne
    docs = defaultdict(lambda: defaultdict(list))
    for name, frame in zip(("attributions", "sector_weights", "sector_spread_returns"), frames):
        for record in frame.reset_index().to_dict("records"):
            record["date"] = record["date"].to_pydatetime()
            docs[record["date"]][name].append(record)
    requests = []
    for day, doc in docs.items():
        doc["order_book_id"], doc["date"] = benchmark, day
        requests.append(ReplaceOne({"order_book_id": benchmark, "date": day}, dict(doc), upsert=True))
    collection.bulk_write(requests)


def pandas_read(collection, benchmark, start, end):
    lists = ([], [], [])
    for doc in collection.find({"order_book_id": benchmark, "date": {"$gte": start, "$lte": end}}, {"_id": 0}):
        for out, name in zip(lists, ("attributions", "sector_weights", "sector_spread_returns")):
            out.extend(doc.get(name, []))
    a = pd.DataFrame(lists[0]).set_index(["order_book_id", "date"]).sort_index()
    return a, pd.DataFrame(lists[1]).set_index("date").fillna(0.0), pd.DataFrame(lists[2]).set_index("date").fillna(0.0)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bonds", type=int, default=1000)
    parser.add_argument("--days", type=int, default=250)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
    start, end = index_market(args.bonds, args.days)
    computed = at.calc_bond_index_attributions(INDEX, start, end)
    print(f"index of {args.bonds} constituents x {args.days} days ({len(computed[0])} bond-days); {machine()}")

    results = {}
    for label, make in (("mongomock", lambda: mongomock.MongoClient().db), ("in-memory", MemoryDatabase)):
        databases = []

        def first():
            databases.append(make())
            cache.set_cache_database(databases[-1])
            return at.get_bond_index_attributions(INDEX, start, end)

        first_s, first_median, got = timed(first, args.repeat)
        repeat_first, repeat_median, again = timed(lambda: at.get_bond_index_attributions(INDEX, start, end),
                                                   args.repeat)
        if label == "mongomock":
            collection = databases[-1].get_collection(at.MongoCollections.BENCHMARK_BOND_FACTOR)
            _, find_s, _ = timed(lambda: list(collection.find({"order_book_id": INDEX}, {"_id": 0})), args.repeat)
            _, save_s, _ = timed(lambda: at.save_bond_index_attributions(
                mongomock.MongoClient().db.get_collection("x"), INDEX, *computed), 1)
            print(f"mongomock alone: find of the stored span {find_s:.3f} s; one save {save_s:.3f} s")
        cache.set_cache_database(None)
        for g, a in zip(got, again):
            pd.testing.assert_frame_equal(g, a)
        results[label] = got
        print(f"{label:10s} first request {first_median:7.3f} s (first call {first_s:.3f} s), "
              f"repeated {repeat_median:7.3f} s")

    _, direct, _ = timed(lambda: at.get_bond_index_attributions(INDEX, start, end), args.repeat)
    print(f"no database: every request computes, {direct:7.3f} s")

    def ours():
        c = MemoryCollection()
        at.save_bond_index_attributions(c, INDEX, *computed)
        return at.get_index_attributions_from_cache(c, INDEX, start.to_pydatetime(), end.to_pydatetime())

    def theirs():
        c = MemoryCollection()
        pandas_save(c, INDEX, *computed)
        return pandas_read(c, INDEX, start.to_pydatetime(), end.to_pydatetime())

    for g, w in zip(results["mongomock"], computed):
        pd.testing.assert_frame_equal(g.sort_index(), w.sort_index(), check_exact=True, check_freq=False)

    def same(mine, want):
        for g, w in zip(mine, want):
            pd.testing.assert_frame_equal(g, w, check_exact=True, check_freq=False)
    mine, pandas_ = measure_in_turns([ours, theirs], args.repeat, same)
    print(f"save + read on the in-memory collection, in turns: ours {mine.wall:.3f} s, pandas {pandas_.wall:.3f} s, "
          f"ratio {pandas_.cpu / mine.cpu:.1f}x in processor time (results equal)")


if __name__ == "__main__":
    main()
