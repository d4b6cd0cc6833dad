/*
 * Compares a label with the candidates in ever looser ways, each pass going over the whole list
 * before the next begins, and returns the first match with the reason for it. A closer kind of
 * match therefore wins over a looser one that stands earlier in the list.
 */
#include "core/text/near_label.hpp"

#include <algorithm>

namespace norvane::core::text {

namespace {

std::string_view trimmed(std::string_view s) noexcept {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(space);
    // For blank text the substr below would start at npos and throw, which ends the program in a
    // noexcept function.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool same_but_case(std::string_view a, std::string_view b) noexcept {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view stem(std::string_view s) noexcept {
    const auto dot = s.rfind('.');
    // The stem of "ab.c.d" is "ab.c"; a name whose only dot leads it has none.
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : s.substr(0, dot);
}

template <class Near>
std::optional<std::size_t> first(std::span<const std::string_view> candidates, Near near) noexcept {
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (near(candidates[i])) return i;
    return std::nullopt;
}

}  // namespace

std::optional<NearLabel> near_label(std::string_view label,
                                    std::span<const std::string_view> candidates) noexcept {
    if (std::find(candidates.begin(), candidates.end(), label) != candidates.end()) return std::nullopt;
    const std::string_view bare = trimmed(label);
    if (bare.size() != label.size())
        if (auto i = first(candidates, [&](std::string_view c) { return c == bare; }))
            return NearLabel{*i, "surrounding spaces"};
    // A label wrong in both spaces and case, such as " ABC" for "abc", is told as spaces.
    if (auto i = first(candidates, [&](std::string_view c) { return same_but_case(c, bare); }))
        return NearLabel{*i, bare.size() != label.size() ? "surrounding spaces" : "letter case"};
    const std::string_view own = stem(bare);
    // Candidates without a suffix have an empty stem too, and would all match an empty one.
    if (own.empty()) return std::nullopt;
    if (auto i = first(candidates, [&](std::string_view c) { return same_but_case(stem(c), own); }))
        return NearLabel{*i, "suffix"};
    return std::nullopt;
}

}  // namespace norvane::core::text
