#include "core/row_codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

using norvane::core::RowCodes;

TEST(RowCodes, TheFirstCodeOutsideItsLevelInEveryWidth) {
    struct Case {
        std::vector<std::int64_t> codes;
        std::optional<std::size_t> outside;  // among 3 labels
    };
    for (const Case& c : {Case{{0, 2, -1, 1}, std::nullopt}, Case{{}, std::nullopt}, Case{{0, 3, 1}, 1},
                          Case{{1, -2, 5}, 1}, Case{{2, 2, 100}, 2}}) {
        const std::vector<std::int8_t> narrow(c.codes.begin(), c.codes.end());
        const std::vector<std::int16_t> half(c.codes.begin(), c.codes.end());
        EXPECT_EQ(RowCodes::of<std::int64_t>(c.codes).first_outside(3), c.outside);
        EXPECT_EQ(RowCodes::of<std::int8_t>(narrow).first_outside(3), c.outside);
        EXPECT_EQ(RowCodes::of<std::int16_t>(half).first_outside(3), c.outside);
    }
    // A strided view reads only its own rows.
    const std::vector<std::int32_t> every_other{0, 9, 1, 9, 2, 9};
    const RowCodes strided{reinterpret_cast<const char*>(every_other.data()), 3, 2 * sizeof(std::int32_t), 4};
    EXPECT_EQ(strided.first_outside(3), std::nullopt);
    EXPECT_EQ(strided.first_outside(2), std::optional<std::size_t>(2));
}
