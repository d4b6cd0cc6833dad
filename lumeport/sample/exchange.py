"""Exchange side of the sample market."""


def build(days):
    """Tables of the exchange side; ``days`` holds the two calendars."""
    return {}
