"""Imported for its effect: the fund operations are then reachable as ``lumeport.fund``."""

import lumeport.fund  # noqa: F401
