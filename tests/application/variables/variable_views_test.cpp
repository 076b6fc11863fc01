/*
 * Checks the helpers behind variable names and views: what a name is trimmed to or which error it
 * gives, and how a record with a replaced value turns into a view and its JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/variable_views.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::application {
namespace {

std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text += piece;
    return text;
}

TEST(ValidateName, TrimsAndChecksInOrder) {
    struct Case {
        std::string name;
        std::string expected;  // the trimmed name, or the error's text
    };
    const std::string too_long = "Invalid variable name: name must be at most 80 characters";
    const std::string control = "Invalid variable name: name must not contain control characters";
    // Lengths count after trimming, so 80 letters with white space around them pass and 81 fail;
    // 40 letters, a tab and 40 more make 81 and report the length. Literals such as "a\x7f" "b"
    // are split because the b would otherwise be read as another hex digit.
    const std::vector<Case> cases = {
        {"  Speed  ", "Speed"},
        {"two words", "two words"},
        {"   ", "Variable name is required"},
        {" \t \n", "Variable name is required"},
        {"", "Variable name is required"},
        {"  " + repeat("a", 80) + "\n", repeat("a", 80)},
        {repeat("a", 81), too_long},
        // Two bytes each, still 80 characters.
        {repeat("\xc3\xa9", 80), repeat("\xc3\xa9", 80)},
        {repeat("\xc3\xa9", 81), too_long},
        {"a\tb", control},
        {"a\nb", control},
        {"a\x7f" "b", control},
        {"a\xc2\x85" "b", control},  // next line (U+0085) inside is a control
        {"a\xc2\x9f" "b", control},
        {"\xc2\xa0" "Speed", "Speed"},                  // no-break space trimmed
        {"\xe3\x80\x80" "Speed\xe2\x80\xa8", "Speed"},  // ideographic space, line separator
        {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},             // white space inside stays
        // The length is checked before the control characters.
        {repeat("a", 40) + "\t" + repeat("a", 40), too_long},
        {"bad\xff" "byte", control},
    };
    for (const auto& c : cases) {
        const auto result = validate_name(c.name);
        // One column serves both outcomes: a success is compared by its trimmed name, a failure by
        // its text. Quoting the input keeps control characters readable in the failure message.
        EXPECT_EQ(result ? *result : result.error().text(), c.expected) << json::quote(c.name);
    }
}

TEST(ValidateName, ReportsTheKinds) {
    // The table above compares texts; these lines pin the error types, which code can tell apart
    // without parsing a message.
    EXPECT_TRUE(validate_name(" ").error().is<domain::DomainError::VariableNameRequired>());
    EXPECT_TRUE(validate_name("a\tb").error().is<domain::DomainError::InvalidVariableName>());
}

TEST(VariableViews, ReplaceTheValueAndKeepEverythingElse) {
    // The leading 7 has no counterpart in the view, so neither the comparison nor the JSON below
    // shows it.
    VariableRecord record{7, "u-1", "Flag", domain::VariableType::Boolean, true, domain::VariableValue::boolean(true)};
    record = with_variable_value(std::move(record), domain::VariableValue::boolean(false));
    const auto view = to_variable_view(record);
    EXPECT_EQ(view, (domain::Variable{"u-1", "Flag", domain::VariableType::Boolean, true,
                                      domain::VariableValue::boolean(false)}));
    EXPECT_EQ(domain::to_json(view), R"({"uuid":"u-1","name":"Flag","type":"boolean","persistent":true,"value":false})");
}

}  // namespace
}  // namespace quorvane::application
