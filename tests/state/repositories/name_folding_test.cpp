#include <gtest/gtest.h>

#include "state/repositories/name_folding.hpp"

namespace quorvane::state {
namespace {

TEST(NameFolding, LowerCasesEveryLetterByTheFullMapping) {
    struct Case {
        const char* text;
        const char* lowered;
    };
    const Case cases[] = {
        {"Counter", "counter"},
        {"ÄRGER", "ärger"},
        {"ΟΔΟΣ", "οδος"},  // a capital sigma ending a word becomes the final sigma
        {"Σ", "σ"},        // alone it ends no word, so it becomes the plain small sigma
        {"ΣΑ", "σα"},      // nor at the start of one
        {"ς", "ς"},        // the final sigma is already lower case and stays
        {"σ", "σ"},        //
        {"ß", "ß"},        // lower case already; a lower-case mapping never expands it to "ss"
        {"SS", "ss"},      //
        {"ẞ", "ß"},        // the capital sharp s
        {"STRAßE", "straße"},
        {"İ", "i\xCC\x87"},  // one character, two after lower-casing
        {"\xFF"
         "AB",
         "\xFF"
         "ab"},  // ill-formed bytes are carried through
        {"", ""},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(full_lower_case(entry.text), entry.lowered) << entry.text;
    }
}

// Two names are the same name when their lower-cased forms are equal byte for byte. This is a
// lower-case mapping, not case folding: the sharp s and the final sigma keep their own forms.
TEST(NameFolding, NamesMatchWhenTheirLowerCasedFormsAreEqual) {
    struct Case {
        const char* stored;
        const char* asked;
        bool same;
    };
    const Case cases[] = {
        {"ß", "SS", false},         {"ß", "ss", false},
        {"ß", "ẞ", true},           {"Straße", "STRASSE", false},
        {"Straße", "STRAßE", true}, {"ς", "Σ", false},
        {"ς", "σ", false},          {"σ", "Σ", true},
        {"ΟΔΟΣ", "οδος", true},     {"ΟΔΟΣ", "οδοσ", false},
        {"Ärger", "ÄRGER", true},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(full_lower_case(entry.stored) == full_lower_case(entry.asked), entry.same)
            << entry.stored << " / " << entry.asked;
    }
}

}  // namespace
}  // namespace quorvane::state
