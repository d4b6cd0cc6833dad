/*
 * Checks the hint given for a label that is not among the known ids: which id it nearly matches,
 * and in what way it differs. The negative cases fix the limits, so that an exact match or a truly
 * different label yields no hint.
 */
#include "core/text/near_label.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace nt = norvane::core::text;

TEST(NearLabel, FindsTheNearestKindOfMiss) {
    const std::array<std::string_view, 4> ids{"000300.XSHG", "000901.XSHG", "IF2403", "beta"};
    struct Case {
        std::string_view label;
        std::size_t index;
        std::string_view how;
    };
    // " if2403" differs in both case and spaces, and the spaces are what is reported.
    for (const Case& c :
         {Case{"000901.xshg", 1, "letter case"}, Case{"if2403", 2, "letter case"},
          Case{"000901.XSHG ", 1, "surrounding spaces"}, Case{" if2403", 2, "surrounding spaces"},
          Case{"000901.SH", 1, "suffix"}, Case{"BETA", 3, "letter case"}}) {
        auto near = nt::near_label(c.label, ids);
        ASSERT_TRUE(near.has_value()) << c.label;
        EXPECT_EQ(near->index, c.index) << c.label;
        EXPECT_EQ(near->how, c.how) << c.label;
    }
}

TEST(NearLabel, NoneForALabelThatMatchesOrIsFarOff) {
    const std::array<std::string_view, 2> ids{"000901.XSHG", "IF2403"};
    // A suffix hint needs an equal, non-empty part before the dot: "000902.SH" and ".SH" fail
    // that, and "IF" is merely a prefix.
    for (std::string_view label : {"000901.XSHG", "IF2406", "", "000902.SH", ".SH", "IF"})
        EXPECT_FALSE(nt::near_label(label, ids).has_value()) << label;
    EXPECT_FALSE(nt::near_label("x", {}).has_value());
}
