"""The examples of the README's "Using it" section run on the sample market."""

import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def using_it_blocks():
    text = README.read_text(encoding="utf-8")
    section = text.split("\n## Using it\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```", section, flags=re.S | re.M)


def test_the_examples_run_in_order_in_one_namespace(whole_sample_market):
    blocks = using_it_blocks()
    assert len(blocks) >= 10          # the ids, the fund, and one per analysis
    namespace = {}
    for number, block in enumerate(blocks, 1):
        exec(compile(block, f"README.md, Using it, python block {number}", "exec"), namespace)
    # What the examples promise to leave behind.
    assert namespace["total"]["factor"] == "总收益"
    assert list(namespace["p_daily"].index) == list(namespace["dates"])
    assert {"allocation", "selection"} <= set(namespace["brinson"])
    assert [n["factor"] for n in namespace["campisi"]["children"]][-1] == "other"
    assert list(namespace["terms"].columns) == ["holding_return", "premium_return", "underlying_return"]
    assert {"IF2403", "510901.XSHG"} <= set(namespace["hedge"].columns)   # the ETF mapped by hand
