// A label that names nothing is most often a near miss of one that does (a
// lower-case id, a stray space, another market's suffix): find it, so that the
// message can name it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace norvane::core::text {

struct NearLabel {
    std::size_t index;  // into the candidates
    const char* how;    // "surrounding spaces", "letter case" or "suffix"
};

// The first candidate that `label` equals but for surrounding white space, then
// for ASCII letter case, then for the suffix after the last '.' (both must have
// one); none when `label` is itself a candidate or nothing is that near.
std::optional<NearLabel> near_label(std::string_view label,
                                    std::span<const std::string_view> candidates) noexcept;

}  // namespace norvane::core::text
