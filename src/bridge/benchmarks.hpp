// The one reader of benchmarks and of stock factor model names: every entry
// that takes a benchmark (a description, a type and its detail, an index id)
// or a model name calls it near its top, so that a mistake is refused, or told,
// in the same words wherever it is made.
#pragma once

#include <vector>

#include "bridge/api.hpp"
#include "bridge/missing.hpp"

namespace norvane::bridge {

// What an index id of a benchmark names, as its returns and weights are read.
enum class IndexKind { bond_index, bond, equity };

// The kind of index id `id` (a str): module `module`'s own tests
// maybe_bond_index and, where it has one, maybe_bond (tests replace them
// there), then the client's bond list, which knows the bonds no caller
// registered. Anything else is priced from exchange closes, as an equity index.
NORVANE_BRIDGE_API IndexKind index_kind(py::handle id, const char* module);

// Whether the id names a rate ("YIELD" and a tenor, or an interbank offered
// rate the client knows). Ids with a market suffix cost no client call.
NORVANE_BRIDGE_API bool names_rate(py::handle id);

// How an entry names its benchmark: its name, the argument of the type (none
// for a description, whose own mistakes are its format error) and the argument
// of the detail (or of the whole description).
struct BenchmarkArguments {
    const char* entry;
    const char* type;
    const char* detail;
};

// A benchmark description of another form: InvalidInput "基准格式有误: " and
// the description, with a note of the forms there are.
[[noreturn]] NORVANE_BRIDGE_API void refuse_benchmark_format(py::handle description);

// A benchmark given as its type and detail (`shown`, when not None, is the
// description they come from; its mistakes are InvalidInput "基准格式有误: "
// and the description). Refused: a type that is no BenchmarkType member
// (NotImplementedError), a detail that does not fit its type (TypeError: a
// dict for an index or cash, a number for a mixed index, ...), a rate or a
// public fund among the index ids (InvalidInput naming what the id is). A cash
// benchmark whose daily return no cash account earns is a DataWarning of scale,
// under the outermost entry's benchmark argument, once per call.
NORVANE_BRIDGE_API void read_benchmark(py::handle type, py::handle detail, const BenchmarkArguments& names,
                                       py::handle shown = py::none());

// An index id given alone (`name` of `entry`): exactly a str (None an
// AttributeError, as the bond-index test gives), no rate and no public fund.
// Its kind, by `module`'s tests.
NORVANE_BRIDGE_API IndexKind read_index_id(py::handle id, const char* name, const char* module);

// A bond index id, a single bond or None, where only bonds will do (the bond
// factor attribution's benchmark): anything else is InvalidInput saying what it is.
NORVANE_BRIDGE_API void read_bond_index(py::handle id, const char* name, const char* entry);

// A benchmark whose bond side an analysis reads (a type and its detail, as
// read_benchmark reads them): an index as read_bond_index reads it; a mixed
// one whose ids would each be refused so has no bond side either, and is
// refused naming the first. Other types pass.
NORVANE_BRIDGE_API void read_bond_side(py::handle type, py::handle detail, const char* name,
                                       const char* entry);

// An index whose stocks' loadings of factor model `model` an analysis reads:
// a bond index or a single bond holds no stock, and its exposures are 0.0 on
// `dates`, told under the missing-data rule as the benchmark's. An id that
// is no str is left to the computation.
NORVANE_BRIDGE_API void read_stock_index(py::handle id, py::handle dates, const char* name, const char* entry,
                                         py::handle model);

// The benchmark's id `id` without `what` on the dates of `dates` where `has`
// is 0, and what the result takes there (`consequence`); `cause`, a key of
// norvane.logger.CAUSES, for all of them, or empty for the data's own.
NORVANE_BRIDGE_API DataGap benchmark_gap(const char* what, const char* consequence, const char* entry,
                                         const char* argument, py::handle id, py::handle dates,
                                         const std::vector<char>& has, const char* cause = "");

// A stock factor model name: one of norvane.const.StockFactorModel's, exactly
// (the client knows no other, and an unknown one would read as missing factor
// data for every stock); else a ValueError naming `name` and the models there are.
NORVANE_BRIDGE_API void read_model(py::handle model, const char* name);

}  // namespace norvane::bridge
