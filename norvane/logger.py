"""The package logger; where records go is the application's business. What a
caller can fix is also issued as a ``DataWarning``, which reaches the caller
whatever the logging set-up."""

import logging
import sys
import threading
import warnings

from norvane.exceptions import DataWarning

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
        if key in _shown:
            return False
        _shown.add(key)
        return True


def warn_unknown_asset_types(index, argument, consequence):
    """Warn once when the ``asset_type`` level of ``index`` holds values that are no
    ``AssetType`` member (a data client's own code such as "CS", say): an analysis
    reads such rows as no asset type it knows, and ``consequence`` tells what
    becomes of them. Logged, and issued as a ``DataWarning``. Returns those
    values, in level order."""
    from norvane.const import AssetType

    if "asset_type" not in (index.names or ()):
        return []
    known = set(AssetType.members())
    unknown = [v for v in index.unique(level="asset_type") if not isinstance(v, str) or v not in known]
    if unknown:
        message = "%s: asset types that are no AssetType member: %s; %s (known: %s)"
        args = (argument, ", ".join(map(repr, unknown)), consequence, ", ".join(AssetType.members()))
        logger.warning(message, *args)
        warn_data(message % args)
    return unknown
