"""The package logger; where records go is the application's business."""

import logging

logger = logging.getLogger("norvane")
logger.addHandler(logging.NullHandler())
