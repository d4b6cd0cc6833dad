"""The package logger; where records go is the application's business."""

import logging

logger = logging.getLogger("norvane")
logger.addHandler(logging.NullHandler())


def warn_unknown_asset_types(index, argument, consequence):
    """Warn once when the ``asset_type`` level of ``index`` holds values that are no
    ``AssetType`` member (a data client's own code such as "CS", say): an analysis
    reads such rows as no asset type it knows, and ``consequence`` tells what
    becomes of them. Returns those values, in level order."""
    from norvane.const import AssetType

    if "asset_type" not in (index.names or ()):
        return []
    known = set(AssetType.members())
    unknown = [v for v in index.unique(level="asset_type") if not isinstance(v, str) or v not in known]
    if unknown:
        logger.warning("%s: asset types that are no AssetType member: %s; %s (known: %s)", argument,
                       ", ".join(map(repr, unknown)), consequence, ", ".join(AssetType.members()))
    return unknown
