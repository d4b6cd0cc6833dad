// help() texts of norvane.analysis.ratingrank.
#pragma once

namespace ratingrank_doc {

// Worked through, "AAA" gives 100000 + 600000 - 3 = 699997, "AA+" 500097, "AA" 499998 and "AA-"
// 499897. The length term only separates labels with equal letters and signs. A missing value's 0
// falls between the ratings and the negative reserved scores.
inline constexpr const char* credit_sector_score =
    R"(Sort score of a credit-rating or report-bucket label: a better rating scores higher.

A rating scores 100000, plus 200000 per "A", 20000 per "B", 2000 per "C",
200 per "D" and 100 per "+", minus 100 per "-" and minus its length in
characters (so "AAA" > "AA+" > "AA" > "AA-"). Reserved labels, matched
exactly, score below every rating: "cash"/"现金" -1, "other"/"其他"/"无评级"
-2, "total"/"汇总" -3. A missing value (None, NaN, NaT) scores 0.

Memoised with functools.lru_cache (128 entries): cache_info() and
cache_clear() are available, and a failed call stores nothing.

Args:
    r: the label, a str; positional only.

Returns:
    int.

Raises:
    TypeError: `r` is neither a text nor a missing value (or is not hashable).
)";

}  // namespace ratingrank_doc
