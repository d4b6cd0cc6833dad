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


def _inside_package(frame):
    name = frame.f_globals.get("__name__")
    if not isinstance(name, str):
        return False
    return name == "norvane" or name.startswith("norvane.") or name in _WRAPPERS


def warn_data(text):
    """Issue ``text`` as a ``DataWarning`` attributed to the line that called into
    the package, so that the default filter shows it once per place of the caller."""
    frame, level = sys._getframe(), 1
    while frame is not None and _inside_package(frame):
        frame, level = frame.f_back, level + 1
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
