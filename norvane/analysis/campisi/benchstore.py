"""Campisi terms and buckets of a bond index or of one bond, as a benchmark.

Computed on demand from the index's constituent weights through the Campisi
model; nothing is stored, so every call hands back a dict and frames that its
caller alone holds and may change.
"""
import pandas as pd

import lumeport
from norvane import logger
from norvane.analysis.campisi import campisi
from norvane.const import BenchmarkType
from norvane.exceptions import InvalidInput
from norvane.marketdata import basketmix, secmaster
from norvane.utils import framekit


def _holding_dates(dates):
    # The weights behind analysis date i are those at the close of date i - 1;
    # the first date's come from the interbank day before it, asked once per call.
    return framekit.shift1_by_trading_date(pd.DatetimeIndex(dates), exchange=False, right=False)


def _refuse_other_kinds(order_book_id):
    # A stock index would be looked up as a bond without valuations.
    if secmaster.maybe_bond_index(order_book_id) or lumeport.bond.instruments(order_book_id) is not None:
        return
    kind = secmaster.get_asset_type(order_book_id)
    if kind is not None:
        raise InvalidInput("基准格式有误: %s: %r is no bond index nor bond (its asset type is %r): the Campisi terms "
                           "of a benchmark are those of its bonds" % (order_book_id, order_book_id, kind))


def _weights(order_book_id, holding):
    if secmaster.maybe_bond_index(order_book_id):
        weights = basketmix.get_bond_index_weight(order_book_id, holding)
        weights = weights.reindex(holding)
        _warn_unweighted(order_book_id, weights)
        weights = weights.fillna(0.0)
    else:
        weights = pd.DataFrame(1.0, index=holding, columns=[order_book_id])
    weights.index.name = None
    weights.columns.name = None
    return weights


def _warn_unweighted(order_book_id, weights):
    # A close without any constituent weight holds nothing: its terms are 0.0.
    empty = weights.index[weights.isna().all(axis=1)]
    if len(empty):
        logger.warn_missing_data("get_index_attribution_terms", "order_book_id", "benchmark", "index weights",
                                 [order_book_id], [d.strftime("%Y-%m-%d") for d in empty],
                                 "its Campisi terms are 0.0 on the dates that follow",
                                 [("no_index_weights", [order_book_id], None)])


def get_index_attribution_terms(benchmark_type, order_book_id, dates):
    """The Campisi terms and buckets of the bond index or single bond
    `order_book_id`, held as a benchmark on `dates`.

    Each date's row covers the span since the date before it (an interbank
    make-up day in between is folded in); the index's constituent weights of
    each close (a single bond: weight 1) go through the Campisi model.

    Args:
        benchmark_type: BenchmarkType.INDEX.
        order_book_id: a bond index id or a bond id.
        dates: the analysis dates, ascending, each once.

    Returns:
        dict: "terms" (the daily terms by date) and the six bucket frames
        (implied_rate_*/sector_* weight, modified duration, spread return),
        each on `dates`, new objects the caller may change.

    Raises:
        TypeError: an id that is not a str.
        ValueError: another benchmark type, no dates, or dates out of order.
        InvalidInput: an id the client knows as no bond index nor bond (a stock index).
        MissingData: valuations or curves missing for a day.
    """
    if benchmark_type != BenchmarkType.INDEX:
        raise ValueError("benchmark_type must be %r, got %r" % (BenchmarkType.INDEX, benchmark_type))
    if type(order_book_id) is not str:
        raise TypeError("Argument 'order_book_id' has incorrect type (expected str, got %s)"
                        % type(order_book_id).__name__)
    # Each date's row covers the span since the date before it.
    dates = framekit._read_days(dates, "dates", "period")
    _refuse_other_kinds(order_book_id)
    with logger.data_scope("get_index_attribution_terms", holdings="order_book_id", benchmark="order_book_id",
                           period="dates"):
        weights = _weights(order_book_id, _holding_dates(dates))
        terms, buckets = campisi.calc_portfolio_attribution_terms(weights, last_return_date=dates[-1])
    result = {"terms": terms.reindex(dates)}
    for key, frame in buckets.items():
        result[key] = frame.reindex(dates)
    return result
