"""The package logger; where records go is the application's business. What a
caller can fix is also issued as a ``DataWarning``, which reaches the caller
whatever the logging set-up."""

import contextlib
import contextvars
import logging
import sys
import threading
import warnings

from norvane.exceptions import DataWarning, _format_id

logger = logging.getLogger("norvane")
logger.addHandler(logging.NullHandler())

# functools runs the package's cached members (cached_property): its frames
# stand between an entry and its caller too.
_WRAPPERS = ("functools",)
# The data warnings shown under the actions that show a text once per place,
# keyed as `warnings` keys them. pandas opens catch_warnings inside its own
# constructors, and every change of the filters empties the registries of
# warnings shown ("once"'s among them): without this record, those actions
# would show a warning at every call instead of once.
_shown = set()
_shown_lock = threading.Lock()
# The filters the record was kept under: the list itself and its entries. Python
# forgets what it showed whenever the filters change; the record forgets when
# the caller's filters differ, a new catch_warnings block (which installs a new
# list) or resetwarnings() and simplefilter() (which change its entries), but
# not for a block pandas opens and closes inside a call, which leaves the same
# list with the same entries. The list is held, so its id is never reused.
_shown_under = (None, ())


def _inside_package(frame):
    name = frame.f_globals.get("__name__")
    if not isinstance(name, str):
        return False
    return name == "norvane" or name.startswith("norvane.") or name in _WRAPPERS


def _action(text, module, lineno):
    """The action the warnings filters take on ``text`` as a DataWarning from
    ``module`` at ``lineno``: the first filter that matches, as ``warnings`` reads them."""
    for action, message, category, module_pattern, line in warnings.filters:
        if ((message is None or message.match(text)) and issubclass(DataWarning, category)
                and (module_pattern is None or module_pattern.match(module)) and line in (0, lineno)):
            return action
    return warnings.defaultaction


def warn_data(text):
    """Issue ``text`` as a ``DataWarning`` attributed to the line that called into
    the package (the package's own frames and wrappers skipped), so that the
    filters act on it as on any warning of that line: the default action shows
    it once per place of the caller, "error" raises it there."""
    frame, level = sys._getframe(), 1
    while frame is not None and _inside_package(frame):
        frame, level = frame.f_back, level + 1
    if frame is not None and not _first_time(text, frame):
        return
    warnings.warn(text, DataWarning, stacklevel=level)


def warn_logged(text):
    """Log ``text`` as a warning of the package logger and issue it as a ``DataWarning``."""
    logger.warning("%s", text)
    warn_data(text)


def _first_time(text, frame):
    """Whether the action of the filters lets ``text``, issued from ``frame``,
    show now: "default" once per text, module and line, "module" once per text
    and module, "once" once per text; any other action decides for itself."""
    module, lineno = frame.f_globals.get("__name__", "<string>"), frame.f_lineno
    action = _action(text, module, lineno)
    if action == "default":
        key = (action, text, module, lineno)
    elif action == "module":
        key = (action, text, module)
    elif action == "once":
        key = (action, text)
    else:
        return True
    with _shown_lock:
        _forget_if_filters_changed()
        if key in _shown:
            return False
        _shown.add(key)
        return True


def _forget_if_filters_changed():
    """Empties the record when the filters differ from those it was kept under
    (the caller holds ``_shown_lock``)."""
    global _shown_under
    filters = warnings.filters
    entries = tuple(filters)
    if _shown_under[0] is not filters or _shown_under[1] != entries:
        _shown.clear()
        _shown_under = (filters, entries)


def warn_unknown_asset_types(index, entry, argument, consequence):
    """Warn once when the ``asset_type`` level of ``index`` holds values that are no
    ``AssetType`` member (a data client's own code such as "CS", say): an analysis
    reads such rows as no asset type it knows, and ``consequence`` tells what
    becomes of them. ``entry`` and ``argument`` name the function that found
    them; the outermost entry of the call, when it names held weights, is named
    instead, once per call. Logged, and issued as a ``DataWarning``. Returns
    those values, in level order."""
    from norvane.const import AssetType

    if "asset_type" not in (index.names or ()):
        return []
    known = set(AssetType.members())
    unknown = [v for v in index.unique(level="asset_type") if not isinstance(v, str) or v not in known]
    if not unknown:
        return unknown
    shown = ", ".join(map(repr, unknown))
    named = _named(entry, argument, "holdings", ("asset types", shown))
    if named is not None:
        warn_logged("%s: argument '%s': asset types that are no AssetType member: %s; %s (known: %s)" % (
            *named, shown, consequence, ", ".join(AssetType.members())))
    return unknown


# ---- data the analysis reads as 0.0 for want of it --------------------------------

# The entry the caller called and its own argument names, by the role a missing
# datum plays: the ids held ("holdings"), the benchmark's ("benchmark"), the
# dates that make the period ("period") and the holdings' returns and prices
# the caller gives ("returns", "prices"). Only the outermost entry of a thread or
# task names them: Fundview hands its weights to prepare_virtual_holding, which
# hands the held ids to the market-data getters, and the caller hears of
# 'daily_weights' of Fundview.
_data_scope = contextvars.ContextVar("norvane_data_scope", default=None)

# The ids and dates a warning lists before it counts the rest.
_SHOWN = 5

CAUSES = {
    "no_suffix": "an id without its market suffix (.IB, .XSHG, .XSHE, ...)",
    "unknown": "an id the client does not know: a typo, the other market's suffix, or an instrument "
               "of another kind than its asset type",
    "ended": "its data ends on {day}: past its last trading day or maturity, or past the client's "
             "last day of data",
    "not_started": "its data starts on {day}: held before it was listed or issued",
    "past_data": "dates past the client's last day of data ({day})",
    "no_data_dates": "dates the client has no such data for",
    "no_weight_row": "a close missing from the weights",
    "outside_holdings": "a period outside the dates of the holdings",
    "no_holdings": "holdings without any row",
    "zero_weights": "weights that are all 0 there",
    "unknown_rate": "a rate id the client does not know (a rate id is 'YIELD' and a tenor label, or an "
                    "offered rate id such as 'SHIBOR3M')",
    "no_index_weights": "the client has no constituent weights of the index for these dates",
    "no_return": "a holding without its return in the returns given",
    "no_price": "a holding without prices in the prices given",
    "nonpositive_price": "a price of 0 or below in the client's data, which is no price (a return measured "
                         "from it is infinite); the price before stands in for it",
    "not_listed": "an id the client's fund list does not hold (a typo, or a vendor's suffix such as .OF), "
                  "holds twice with listings that differ, or that the request names twice",
    "unknown_fund": "a fund the client has no values for over the period",
    "no_special_return": "no return for it among the special assets' returns given, which the returns of its "
                         "asset type come from",
    "bond_benchmark": "a bond index or a single bond as the benchmark: its members are bonds, not stocks",
    "not_stocks": "holdings that are no stocks (a bond index's members, say), which a stock industry standard "
                  "does not classify",
}


class _DataScope:
    __slots__ = ("entry", "arguments", "said")

    def __init__(self, entry, arguments):
        self.entry = entry
        self.arguments = arguments
        self.said = set()


def open_data_scope(entry, arguments):
    """Opens the scope of entry `entry`, whose arguments `arguments` (role ->
    argument name) the missing-data warnings of the call name; returns the token
    that closes it, or None when an outer entry's scope is open."""
    if _data_scope.get() is not None:
        return None
    return _data_scope.set(_DataScope(entry, dict(arguments)))


def close_data_scope(token):
    """Closes the scope `token` opens (None: nothing to close)."""
    if token is not None:
        _data_scope.reset(token)


def _set_aside():
    """No entry's scope for a call that user code makes inside another's; the token restores it."""
    return _data_scope.set(None)


def _restore(token):
    _data_scope.reset(token)


@contextlib.contextmanager
def data_scope(entry, **arguments):
    """``with data_scope("f", holdings="weights"):`` names `f` and its argument in
    the missing-data warnings issued inside, unless an outer entry does."""
    token = open_data_scope(entry, arguments)
    try:
        yield
    finally:
        close_data_scope(token)


def _named(entry, argument, role, kind):
    """The entry and argument a warning of `kind` names: the outermost entry's
    when it names an argument of that `role`, else `entry`'s own; None when
    the outermost call has told it already."""
    scope = _data_scope.get()
    if scope is None or role not in scope.arguments:
        return entry, argument
    key = (scope.arguments[role],) + kind
    if key in scope.said:
        return None
    scope.said.add(key)
    return scope.entry, scope.arguments[role]


def _listed(items):
    items = [_format_id(i) for i in items]
    if len(items) <= _SHOWN:
        return ", ".join(items)
    return "%s and %d more" % (", ".join(items[:_SHOWN]), len(items) - _SHOWN)


def _on_dates(dates):
    dates = [str(d) for d in dates]
    if len(dates) == 1:
        return "on " + dates[0]
    if len(dates) <= _SHOWN:
        return "on " + ", ".join(dates)
    return "on %d dates from %s to %s" % (len(dates), dates[0], dates[-1])


def missing_data_text(entry, argument, what, ids, dates, consequence, causes=()):
    """The one wording of data missing where an analysis reads it: the entry and
    its argument, what is missing for which ids (a long list shortened with a
    count) on which dates (the first and the last of many), what the result
    takes instead, and the likely cause. `causes` holds (key of CAUSES, ids it
    concerns, day or None) triples; ids are listed beside a cause only when the
    causes differ."""
    held = " for " + _listed(ids) if len(ids) else ""
    text = "%s: argument '%s': no %s%s %s; %s" % (entry, argument, what, held, _on_dates(dates), consequence)
    shown = []
    for key, concerned, day in causes:
        cause = CAUSES[key].format(day=day)
        shown.append(cause if len(causes) == 1 else "%s: %s" % (_listed(concerned), cause))
    if len(shown) == 1:
        text += " (likely cause: %s)" % shown[0]
    elif shown:
        text += " (likely causes: %s)" % "; ".join(shown)
    return text


def warn_missing_data(entry, argument, role, what, ids, dates, consequence, causes=()):
    """Logs and warns (a ``DataWarning``) that `what` is missing for `ids` on
    `dates` and the result takes `consequence` instead. `entry` and `argument`
    name the function that found it; the outermost entry of the call, when it
    names an argument of that `role`, is named instead. One warning of a kind
    (argument, what, ids) per call of that entry."""
    named = _named(entry, argument, role, (what, tuple(str(i) for i in ids)))
    if named is not None:
        warn_logged(missing_data_text(*named, what, ids, dates, consequence, causes))


def warn_argument(entry, argument, role, text):
    """Logs and warns (a ``DataWarning``) "<entry>: argument '<argument>' <text>",
    a mistake the argument shows. As for missing data, the outermost entry of
    the call is named instead when it names an argument of that `role` (the
    benchmark its caller gave is read three functions deeper), and each text
    is said once per call of that entry."""
    named = _named(entry, argument, role, (text,))
    if named is not None:
        warn_logged("%s: argument '%s' %s" % (*named, text))
