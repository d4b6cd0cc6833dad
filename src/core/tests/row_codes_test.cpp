/*
 * Checks a view over integer codes that hides their width and stride. The same codes are read as
 * 8, 16 and 64 bit integers and must give identical answers, then a 32 bit view skips every other
 * element.
 */
#include "core/row_codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

using norvane::core::RowCodes;

TEST(RowCodes, TheFirstCodeOutsideItsLevelAndTheBoundsInEveryWidth) {
    struct Case {
        std::vector<std::int64_t> codes;
        std::optional<std::size_t> outside;  // among 3 labels
        std::int64_t least, greatest;
    };
    for (const Case& c :
         {Case{{0, 2, -1, 1}, std::nullopt, -1, 2}, Case{{}, std::nullopt, 0, -1}, Case{{0, 3, 1}, 1, 0, 3},
          Case{{1, -2, 5}, 1, -2, 5}, Case{{2, 2, 100}, 2, 0, 100}}) {
        // The sample codes have to fit in 8 bits, or the narrow copy would hold other values than
        // the wide one.
        const std::vector<std::int8_t> narrow(c.codes.begin(), c.codes.end());
        const std::vector<std::int16_t> half(c.codes.begin(), c.codes.end());
        for (const RowCodes codes : {RowCodes::of<std::int64_t>(c.codes), RowCodes::of<std::int8_t>(narrow),
                                     RowCodes::of<std::int16_t>(half)}) {
            // With 3 labels, -1 is accepted as no label, while -2 and 3 are outside.
            EXPECT_EQ(codes.first_outside(3), c.outside);
            // The bounds start from 0 and -1, not from the first code: 2, 2, 100 has least 0, and
            // no rows give 0 and -1.
            EXPECT_EQ(codes.bounds().least, c.least);
            EXPECT_EQ(codes.bounds().greatest, c.greatest);
        }
    }
    // A strided view reads only its own rows.
    const std::vector<std::int32_t> every_other{0, 9, 1, 9, 2, 9};
    const RowCodes strided{reinterpret_cast<const char*>(every_other.data()), 3, 2 * sizeof(std::int32_t), 4};
    EXPECT_EQ(strided.first_outside(3), std::nullopt);
    // The answer is a row of the view, 2, not element 4 of the vector behind it.
    EXPECT_EQ(strided.first_outside(2), std::optional<std::size_t>(2));
    EXPECT_EQ(strided.bounds().greatest, 2);
}
