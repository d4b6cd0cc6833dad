"""Exceptions raised by the package, with Chinese messages for the end user."""

import datetime

_MAX_SHOWN = 10


def _format_date(value):
    if isinstance(value, datetime.datetime) and value != value:  # NaT: a datetime without a time
        return str(value)
    if isinstance(value, (datetime.date, datetime.datetime)):  # pandas.Timestamp is a datetime
        if isinstance(value, datetime.datetime) and value.time() != datetime.time(0):
            return value.isoformat(sep=" ")
        return value.strftime("%Y-%m-%d")
    return str(value)


def _format_items(values, fmt=str):
    # One value, or any iterable (list, Index, DatetimeIndex); str() must never fail.
    if values is None:
        return ""
    try:
        if isinstance(values, (str, bytes, datetime.date)) or not hasattr(values, "__iter__"):
            return fmt(values)
        items = [fmt(v) for v in values]
    except Exception:
        return _safe_repr(values)
    if len(items) > _MAX_SHOWN:
        head = ", ".join(items[:_MAX_SHOWN // 2])
        tail = ", ".join(items[-(_MAX_SHOWN // 2):])
        return "[{} ... {}] (共{}个)".format(head, tail, len(items))
    return "[" + ", ".join(items) + "]"


def _format_id(value):
    # Quoted, so that an id's stray space shows.
    return repr(value) if isinstance(value, str) else str(value)


def _safe_repr(value):
    try:
        return repr(value)
    except Exception:
        return "<{} object>".format(type(value).__name__)


class NorvaneError(Exception):
    """Base of the package's exceptions."""


class NoData(NorvaneError):
    """An analysis has no data to work on; ``message`` says which."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class InvalidInput(NorvaneError):
    """An argument is not valid (a benchmark description, say); ``message`` says why."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class AnalysisError(NorvaneError):
    """The figures cannot be analysed (a daily return below -1, say); ``message`` says why."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class MissingData(NorvaneError):
    """Market data of kind ``label`` is missing for some ids and/or dates."""

    def __init__(self, label, order_book_ids=None, dates=None):
        # args keeps all three so the exception pickles and re-raises intact
        super().__init__(label, order_book_ids, dates)
        self.label = label
        self.order_book_ids = order_book_ids
        self.dates = dates

    def __str__(self):
        text = "缺失{}".format(self.label)
        details = []
        if self.order_book_ids is not None:
            details.append("order_book_ids: " + _format_items(self.order_book_ids, _format_id))
        if self.dates is not None:
            details.append("dates: " + _format_items(self.dates, _format_date))
        return text + (": " + "; ".join(details) if details else "")


class UnknownAssets(NorvaneError):
    """The data source does not know these ids as ``label``."""

    def __init__(self, order_book_ids, label):
        super().__init__(order_book_ids, label)
        self.order_book_ids = order_book_ids
        self.label = label

    def __str__(self):
        return "未知{}: {}".format(self.label, _format_items(self.order_book_ids, _format_id))


class DataWarning(UserWarning):
    """Input that is valid but finds nothing, or looks like a mistake (weights in
    percent, weights of the other dating): the result stands, and the warning
    says what to check. ``warnings.simplefilter("error", DataWarning)`` makes it
    an error."""
