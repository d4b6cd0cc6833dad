// Sort score of credit-rating and report-bucket labels: better ratings score
// higher, the catch-all and total rows score below every rating.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane::core::ratingrank {

// -3 for the total row, -2 for "other" and "no rating", -1 for cash (exact
// text, case and spaces count); nothing for any other label.
std::optional<int> reserved_score(std::u32string_view label) noexcept;

// 200000 per "A", 20000 per "B", 2000 per "C", 200 per "D", +100 per "+",
// -100 per "-", plus 100000, minus the length in code points.
std::int64_t rating_formula(std::u32string_view label) noexcept;

}  // namespace norvane::core::ratingrank
