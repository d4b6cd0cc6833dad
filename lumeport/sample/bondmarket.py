"""Bond side of the sample market."""


def build(days):
    """Tables of the bond side; ``days`` holds the two calendars."""
    return {}
