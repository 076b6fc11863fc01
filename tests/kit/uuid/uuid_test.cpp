/*
 * Checks generated identifiers by their text layout, one character at a time, and by drawing many
 * of them to look for a repeat.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_set>

#include "kit/uuid.hpp"

namespace quorvane {
namespace {

TEST(NewUuidV4, IsLowerCaseHyphenatedVersionFourText) {
    for (int round = 0; round < 64; ++round) {
        const std::string uuid = new_uuid_v4();
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        for (std::size_t index = 0; index < uuid.size(); ++index) {
            if (index == 8 || index == 13 || index == 18 || index == 23) {
                EXPECT_EQ(uuid[index], '-') << uuid;
            } else {
                const char c = uuid[index];
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << uuid;
            }
        }
        // Index 14 holds the version digit. Index 19 starts with the fixed variant bits 10, which
        // leaves 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    }
}

TEST(NewUuidV4, DoesNotRepeat) {
    std::unordered_set<std::string> seen;
    // second is false when the set already holds the text.
    for (int round = 0; round < 10'000; ++round) EXPECT_TRUE(seen.insert(new_uuid_v4()).second);
}

}  // namespace
}  // namespace quorvane
