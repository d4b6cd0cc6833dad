"""Analyses run from several threads or asyncio tasks at once answer as they do one
at a time: a fresh process's first calls from eight threads neither hang nor meet
each other's half-made state, and each thread and task has runs and a memo of its
own, so that two funds analysed at once each get their own answer."""

import asyncio
import contextlib
import contextvars
import os
import pickle
import subprocess
import sys
import threading
import time
from pathlib import Path

import pandas as pd
import pytest

import lumeport
import thread_jobs as jobs
from norvane.analysis.bond_factor import attribution
from norvane.analysis.context import analysis_context as ctx

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import balanced_fund as bf  # noqa: E402

# Two funds of one month each: fund 1 differs from fund 0 in every weight and day.
PERIODS = [("2023-07-03", "2023-07-31"), ("2023-08-01", "2023-08-31")]
# The interpreter switches threads this often in the races below (5 ms by default):
# a thread loses the GIL inside nearly every first use.
SWITCH = 1e-5


@pytest.fixture(scope="module")
def funds(whole_sample_market):
    return [bf.build_fund(*period) for period in PERIODS]


@pytest.fixture(scope="module")
def serial(funds):
    """Each job's answer on each fund, one call at a time: {(job, fund): plain result}."""
    answers = {}

    def answer(job, k=0):
        if (job, k) not in answers:
            answers[job, k] = jobs.run(job, funds[k])
        return answers[job, k]
    return answer


@contextlib.contextmanager
def switching_every(seconds):
    previous = sys.getswitchinterval()
    sys.setswitchinterval(seconds)
    try:
        yield
    finally:
        sys.setswitchinterval(previous)


# ---- first calls of a fresh process --------------------------------------------------------

# Each thread's first call: every main analysis at once, two threads meeting in the first
# Series of the bond cash flows.
FIRST_CALLS = ["cash_flows", "cash_flows", "fundview", "category_decomposition", "campisi", "bond_factors",
               "stock_factors", "hedging_terms"]
PROCESSES = 4
# A process takes some seconds (several times that under the sanitizers): one still
# running after this long is deadlocked.
TIMEOUT = 180


def in_fresh_processes(tmp_path, market, funds, tasks, processes):
    """Every process's results, {(thread, task): plain result}, or None for one still
    running TIMEOUT seconds after they all started."""
    inputs = tmp_path / "funds.pickle"
    inputs.write_bytes(pickle.dumps(funds))
    # The package tree in use (the sanitized build's, under the sanitizers).
    env = dict(os.environ, PYTHONPATH=str(Path(attribution.__file__).resolve().parents[3]))
    outs = [tmp_path / f"results{n}.pickle" for n in range(processes)]
    running = [subprocess.Popen([sys.executable, jobs.__file__, str(market), str(inputs), str(out), str(SWITCH),
                                 *tasks], env=env, cwd=tmp_path, stderr=subprocess.PIPE, text=True)
               for out in outs]
    outcomes = []
    deadline = time.monotonic() + TIMEOUT
    try:
        for out, process in zip(outs, running):
            try:
                _, err = process.communicate(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                outcomes.append(None)
                continue
            assert process.returncode == 0, err
            outcomes.append(pickle.loads(out.read_bytes()))
    finally:
        for process in running:
            process.kill()
            process.communicate()
    return outcomes


def test_first_calls_from_eight_threads_answer_as_one_at_a_time(funds, serial, sample_market_file, tmp_path):
    outcomes = in_fresh_processes(tmp_path, sample_market_file, funds, FIRST_CALLS, PROCESSES)
    assert [n for n, results in enumerate(outcomes) if results is None] == [], "processes that hung"
    for results in outcomes:
        assert sorted(task for _, task in results) == sorted(FIRST_CALLS)
        for (_, task), answer in results.items():
            assert answer == serial(task), task


# ---- two funds at once ------------------------------------------------------------------------

def test_two_funds_analysed_at_once_each_get_their_own_answer(funds, serial):
    rounds = 4
    got = {0: [], 1: []}

    def analyse(k):
        start.wait()
        for _ in range(rounds):
            got[k].append((jobs.run("campisi", funds[k]), jobs.run("fundview", funds[k])))

    start = threading.Barrier(2)
    threads = [threading.Thread(target=analyse, args=(k,)) for k in got]
    with switching_every(SWITCH):
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    for k, answers in got.items():
        wrong = [n for n, answer in enumerate(answers) if answer != (serial("campisi", k), serial("fundview", k))]
        assert wrong == [], f"fund {k}"


# ---- the stand-in client's memo of index weights ----------------------------------------------

def read_at_once(read, windows):
    """Each window's index weights, all read at once by a thread each."""
    got = {}
    start = threading.Barrier(len(windows))

    def reader(window):
        start.wait()
        got[window] = read(window)
    threads = [threading.Thread(target=reader, args=(w,)) for w in windows]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return got


def test_index_weights_read_by_eight_threads_at_once_hold_each_day_once(sample_market_file):
    months = pd.date_range("2023-01-01", periods=8, freq="MS")
    windows = [(m, m + pd.offsets.MonthEnd(1)) for m in months]
    execute = lumeport.client.get_client().execute
    for _ in range(10):
        # A store of its own: the memo starts empty.
        with lumeport.using(lumeport.SqliteStore(sample_market_file)) as store, switching_every(1e-6):
            got = read_at_once(lambda w: execute("__internal__index_weights", bf.STOCK_INDEX, *w), windows)
            for window, records in got.items():
                stored = store.groups("stock_index_weights", "date", ["order_book_id"],
                                      where={"index_id": bf.STOCK_INDEX, "date": window})
                assert [r["date"] for r in records] == [day for day, _ in stored]


# ---- the analysis context of each thread and task ---------------------------------------------

def observe():
    """What a thread or task finds of the analysis context: before, inside and after a
    run of its own in which it keeps a value."""
    seen = [bool(ctx), ctx.get_data("fundview")]
    with ctx.do(3, "child"):
        seen += [bool(ctx), ctx.get_data("fundview")]
        ctx.set_data("fundview", "child's")
        seen.append(ctx.get_data("fundview"))
    return seen + [bool(ctx), ctx.get_data("fundview")]


def joined(target):
    out = []
    thread = threading.Thread(target=lambda: out.append(target()))
    thread.start()
    thread.join()
    return out[0]


async def new_thread(fn):
    return joined(fn)


async def thread_in_a_copy_of_the_context(fn):
    copy = contextvars.copy_context()
    return joined(lambda: copy.run(fn))


async def new_task(fn):
    async def body():
        return fn()
    return await asyncio.create_task(body())


async def to_thread(fn):
    return await asyncio.to_thread(fn)


@pytest.mark.parametrize("spawn", [new_thread, thread_in_a_copy_of_the_context, new_task, to_thread],
                         ids=lambda f: f.__name__)
def test_what_starts_inside_a_run_has_no_part_in_it(spawn):
    async def analysis():
        with ctx.do(3, "parent"):
            ctx.set_data("fundview", "parent's")
            seen = await spawn(observe)
            return seen, bool(ctx), ctx.get_data("fundview")

    seen, still_open, kept = asyncio.run(analysis())
    assert seen == [False, None, True, None, "child's", False, None]
    assert still_open and kept == "parent's"
    assert not ctx


def test_threads_in_runs_at_once_each_see_their_own():
    steps = threading.Barrier(2)
    seen = {}

    def analysis(name):
        with ctx.do(2, name):
            ctx.set_data("fundview", name)
            steps.wait()  # both runs open
            seen[name] = [bool(ctx), ctx.get_data("fundview")]
            if name == "b":
                steps.wait()  # open until "a" has closed its run and looked
        seen[name] += [bool(ctx), ctx.get_data("fundview")]
        if name == "a":
            steps.wait()

    threads = [threading.Thread(target=analysis, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {"a": [True, "a", False, None], "b": [True, "b", False, None]}


def test_tasks_in_runs_at_once_each_see_their_own():
    async def analysis(name, other_opened, opened):
        with ctx.do(2, name):
            ctx.set_data("fundview", name)
            opened.set()
            await other_opened.wait()
            inner = [bool(ctx), ctx.get_data("fundview")]
        return inner + [bool(ctx), ctx.get_data("fundview")]

    async def both():
        a, b = asyncio.Event(), asyncio.Event()
        return await asyncio.gather(analysis("a", b, a), analysis("b", a, b))

    assert asyncio.run(both()) == [[True, "a", False, None], [True, "b", False, None]]
