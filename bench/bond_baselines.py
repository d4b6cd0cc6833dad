"""Runs the bond models' benchmarks in one process and prints their figures as
one table: the library against the fastest fair numpy rendering of the same
steps (results checked equal first), the arithmetic limit of the daily terms,
and both bond models end to end on one fund of the sample market.

The library and the renderings are called in turns, the order rotated each
round (bench/_timing.py). Run by hand from the repository root, after a build,
with the sample market in place (make sample-market):

    /usr/bin/python3 bench/bond_baselines.py [--quick] [--repeat N]

Each benchmark also runs on its own (bench/bond_factor_terms.py, campisi.py,
cash_flows.py, bond_fund.py) with more options and the details.
"""

import argparse
import contextlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import lumeport  # noqa: E402
import bond_factor_terms  # noqa: E402
import bond_fund  # noqa: E402
import campisi  # noqa: E402
import cash_flows  # noqa: E402
from _timing import machine  # noqa: E402


@contextlib.contextmanager
def own_client():
    """The benchmarks replace the client's functions with stand-ins: put them back after each."""
    kept = [(m, dict(vars(m))) for m in (lumeport, lumeport.bond)]
    try:
        yield
    finally:
        for module, names in kept:
            for name in set(vars(module)) - set(names):
                delattr(module, name)
            for name, value in names.items():
                setattr(module, name, value)


def row(work, lib, fair):
    return (f"| {work} | {lib.cpu:.3f} / {lib.wall:.3f} | {fair.cpu:.3f} / {fair.wall:.3f} | "
            f"{fair.cpu / lib.cpu:.2f}x |")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, few repeats (a check, not figures)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    size = ["--quick"] if args.quick else ["--repeat", str(args.repeat)]
    before = machine()

    sections = []
    for name, bench, extra in (("end to end", bond_fund, []), ("daily terms", bond_factor_terms, []),
                               ("Campisi", campisi, []), ("cash flows", cash_flows, ["--repeat", "3"])):
        print(f"\n==== {name}: {bench.__file__}")
        with own_client():
            sections.append(bench.main(size + (extra if not args.quick else [])))
    fund, terms, camp, flows = sections

    scale = "quick sizes" if args.quick else "1,000 bonds x 250 days"
    print(f"\n==== figures ({scale}; processor / wall seconds, medians; fair / library in processor time: "
          "above 1, the library is faster)")
    print(f"machine at the start: {before}")
    print(f"machine at the end:   {machine()}")
    print("| work | library | fair numpy rendering | fair / library |")
    print("|---|---|---|---|")
    for engine, work in (("prepared", "prepared maps"), ("module", "the module's CashFlowBuilder")):
        print(row(f"bond factor daily terms, {work}", *terms[engine][:2]))
    print(row("Campisi terms and buckets, generated", *camp["generated"]))
    print(row("Campisi terms and buckets, sample market 60 bonds x a year", *camp["sample"]))
    lib_flows, fair_flows, arrays = flows["get_cash_flow_at"]
    print(row("CashFlowBuilder.get_cash_flow_at, every date", lib_flows, fair_flows))
    print(row("CashFlowBuilder construction", *flows["construction"]))
    print(f"\nget_cash_flow_at's rendering: {arrays.cpu:.3f} s cpu for the payments on whole arrays, "
          f"{fair_flows.cpu - arrays.cpu:.3f} s for making one Series per bond-date")
    print("\narithmetic limit of the daily terms (C++, three discountings per payment, timed in turns with the "
          "library and the rendering):")
    for engine, work in (("prepared", "prepared maps"), ("module", "the module's builder")):
        lib, fair, limits = terms[engine]
        print(f"  beside {work}: " + "; ".join(
            f"{name} {t.cpu:.3f} s cpu / {t.wall:.3f} s wall, library {lib.cpu / t.cpu:.1f}x, "
            f"rendering {fair.cpu / t.cpu:.1f}x" for name, t in limits.items()))
    print("end to end, 34-bond fund against ZVB001.INDX:")
    for label, t in (("multiperiod_bond_factor_attribution", fund["factor"]),
                     ("bond_campisi_analysis", fund["campisi"])):
        print(f"  {label}: {t.cpu:.2f} s cpu / {t.wall:.2f} s wall (first call {t.first_cpu:.2f} s cpu)")


if __name__ == "__main__":
    main()
