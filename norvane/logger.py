"""The package logger; where records go is the application's business. What a
caller can fix is also issued as a ``DataWarning``, which reaches the caller
whatever the logging set-up."""

import logging
import sys
import warnings

from norvane.exceptions import DataWarning

logger = logging.getLogger("norvane")
logger.addHandler(logging.NullHandler())

# functools runs the package's cached members (cached_property): its frames
# stand between an entry and its caller too.
_WRAPPERS = ("functools",)
# (text, file, line) of the data warnings shown under the "default" action.
# pandas opens catch_warnings inside its own constructors, and every change of
# the filters empties each module's registry of warnings shown; without this,
# the default filter would show a warning at every call instead of once per place.
_shown = set()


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
    default filter shows it once per place of the caller and a filter of
    "error" raises it there."""
    frame, level = sys._getframe(), 1
    while frame is not None and _inside_package(frame):
        frame, level = frame.f_back, level + 1
    if frame is not None:
        lineno = frame.f_lineno
        if _action(text, frame.f_globals.get("__name__", "<string>"), lineno) == "default":
            place = (text, frame.f_code.co_filename, lineno)
            if place in _shown:
                return
            _shown.add(place)
    warnings.warn(text, DataWarning, stacklevel=level)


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
