/*
 * Scores a label from its text alone, through a table of fixed words and through a sum over
 * characters. Neither function calls the other, so a caller that wants the reserved rows lowest
 * has to try the table first: the sum would give "cash" 99996.
 */
#include "core/ratingrank.hpp"

#include <array>
#include <utility>

namespace norvane::core::ratingrank {

std::optional<int> reserved_score(std::u32string_view label) noexcept {
    static constexpr std::array<std::pair<std::u32string_view, int>, 7> kReserved{{
        {U"total", -3},
        {U"汇总", -3},
        {U"other", -2},
        {U"其他", -2},
        {U"无评级", -2},
        {U"cash", -1},
        {U"现金", -1},
    }};
    for (const auto& [word, score] : kReserved)
        if (label == word) return score;
    return std::nullopt;
}

std::int64_t rating_formula(std::u32string_view label) noexcept {
    // Characters outside the switch still cost one point through the length, so "AA" gives 499998
    // and "AA+" 500097.
    std::int64_t score = 100000 - static_cast<std::int64_t>(label.size());
    for (const char32_t c : label) {
        switch (c) {
            case U'A':
                score += 200000;
                break;
            case U'B':
                score += 20000;
                break;
            case U'C':
                score += 2000;
                break;
            case U'D':
                score += 200;
                break;
            case U'+':
                score += 100;
                break;
            case U'-':
                score -= 100;
                break;
            default:
                break;
        }
    }
    return score;
}

}  // namespace norvane::core::ratingrank
