/*
 * Checks the variable repository on a temporary SQLite database, where values are kept as text and
 * read back by their type. The tests follow a value from insert through the lookups by uuid and by
 * name to update and deletion. They also cover values refused before writing, the order of the
 * list, and a row whose stored text no longer fits its type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "seed.hpp"
#include "state/repositories/sqlite_variable_repository.hpp"

namespace quorvane::state {
namespace {

using domain::VariableType;
using domain::VariableValue;
using quorvane::testing::fails_with;
using quorvane::testing::must;
using quorvane::testing::TempDatabase;

class VariableRepositoryTest : public ::testing::Test {
protected:
    // Takes the type from the value itself, so the two agree; a test of a mismatch has to call
    // insert directly. A failed insert throws through must and ends the test.
    StoredVariable add(const std::string& uuid, const std::string& name, VariableValue value) {
        return must(variables.insert(connection, NewVariable{uuid, name, value.type(), true, value}));
    }

    TempDatabase database;
    Connection& connection = database.connection();
    SqliteVariableRepository variables;
};

TEST_F(VariableRepositoryTest, EveryValueTypeRoundTripsThroughItsStoredText) {
    // Picks values that strain a text form: a quote, a newline and a two-byte letter, an empty
    // string, a whole number, a negative fraction and a large number.
    const VariableValue values[] = {
        VariableValue::string("a\"b\n\xC3\xA4"),
        VariableValue::string(""),
        VariableValue::number(2.0),
        VariableValue::number(-0.5),
        VariableValue::number(1e16),
        VariableValue::boolean(true),
        VariableValue::boolean(false),
    };
    int index = 0;
    for (const auto& value : values) {
        const std::string uuid = "uuid-" + std::to_string(index);
        // The postfix increment gives the name the same number as the uuid, so the first row is
        // uuid-0 with name-0.
        const auto inserted = add(uuid, "name-" + std::to_string(index++), value);
        EXPECT_EQ(inserted.value, value) << value.debug();
        EXPECT_EQ(inserted.type, value.type());
        EXPECT_EQ(must(variables.find_by_uuid(connection, uuid))->value, value) << value.debug();
    }
    // Id 1 is the first row inserted into the empty table, which already holds a string, so the
    // new value keeps its type.
    const auto updated =
        must(variables.update(connection, 1, "renamed", VariableValue::string("new"), false));
    EXPECT_EQ(updated.name, "renamed");
    EXPECT_EQ(updated.value, VariableValue::string("new"));
    EXPECT_FALSE(updated.persistent);
}

TEST_F(VariableRepositoryTest, AValueThatDoesNotFitItsTypeIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        VariableType type;
        VariableValue value;
    };
    // Infinity and NaN have the right type but are refused all the same; the last case pairs the
    // boolean type with a string, even though its text reads true.
    const Case cases[] = {
        {VariableType::Number, VariableValue::number(std::numeric_limits<double>::infinity())},
        {VariableType::Number, VariableValue::number(std::nan(""))},
        {VariableType::Boolean, VariableValue::string("true")},
    };
    for (const auto& entry : cases) {
        const auto inserted =
            variables.insert(connection, NewVariable{"u", "n", entry.type, false, entry.value});
        ASSERT_FALSE(inserted.has_value());
        EXPECT_TRUE(inserted.error().is<domain::DomainError::InvalidVariableValue>())
            << inserted.error().text();
    }
    EXPECT_TRUE(must(variables.list(connection)).empty());

    const auto missing = variables.update(connection, 999, "n", VariableValue::boolean(true), false);
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(missing));
}

TEST_F(VariableRepositoryTest, NamesListInByteOrderAndAreFoundWithoutRegardToCase) {
    const auto alpha = add("u-alpha", "alpha", VariableValue::number(1.0));
    const auto zeta = add("u-zeta", "Zeta", VariableValue::number(2.0));
    const auto counter = add("u-counter", "Counter", VariableValue::number(3.0));
    const auto anger = add("u-anger", "ÄRGER", VariableValue::boolean(true));
    // Differs from the one above only in the case of a non-ASCII letter; comes after it in byte order.
    add("u-anger-lower", "ärger", VariableValue::boolean(false));

    std::vector<std::string> names;
    for (const auto& variable : must(variables.list(connection))) names.push_back(variable.name);
    // Capitals come before small letters in byte order, so Zeta precedes alpha. Ä is C3 84 and ä
    // is C3 A4, which puts both after the ASCII names, with ÄRGER first.
    EXPECT_EQ(names, (std::vector<std::string>{"Counter", "Zeta", "alpha", "ÄRGER", "ärger"}));

    struct Case {
        const char* asked;
        std::optional<std::string> uuid;
    };
    // Two stored names lower-case to ärger, and the lookup gives ÄRGER, not the row spelled
    // exactly as asked.
    const Case cases[] = {
        {"counter", counter.uuid}, {"ZETA", zeta.uuid}, {"Alpha", alpha.uuid},
        {"ärger", anger.uuid},     {"beta", {}},
    };
    for (const auto& entry : cases) {
        const auto found = must(variables.find_by_name(connection, entry.asked));
        EXPECT_EQ(found ? std::optional(found->uuid) : std::nullopt, entry.uuid) << entry.asked;
    }
}

TEST_F(VariableRepositoryTest, SharpSAndFinalSigmaNamesAreFoundByTheirLowerCaseMappingOnly) {
    const auto size = add("u-size", "Maße", VariableValue::number(1.0));
    const auto sigma = add("u-sigma", "ΣΙΓΜΑΣ", VariableValue::number(2.0));

    struct Case {
        const char* asked;
        std::optional<std::string> uuid;
    };
    // ΣΙΓΜΑΣ is compared as σιγμας, with a plain sigma at the start and a final one at the end.
    // ΣΙΓΜΑς gives the same form because ς stays as it is, while σιγμασ ends in the plain sigma
    // and misses.
    const Case cases[] = {
        {"MAßE", size.uuid},    {"MASSE", {}},          {"masse", {}},
        {"σιγμας", sigma.uuid}, {"ΣΙΓΜΑς", sigma.uuid}, {"σιγμασ", {}},
    };
    for (const auto& entry : cases) {
        const auto found = must(variables.find_by_name(connection, entry.asked));
        EXPECT_EQ(found ? std::optional(found->uuid) : std::nullopt, entry.uuid) << entry.asked;
    }
}

TEST_F(VariableRepositoryTest, ADamagedValueRowFailsEveryReadOfItButCanStillBeDeleted) {
    add("u-good", "good", VariableValue::number(1.0));
    add("u-bad", "bad", VariableValue::number(2.0));
    // Raw SQL leaves a number row whose text, 7x, does not read as a number.
    database.execute("UPDATE variable SET value = '7x' WHERE uuid = 'u-bad'");

    EXPECT_FALSE(variables.list(connection).has_value());
    // The damaged row makes even the lookup of another name fail, whereas the lookup by uuid below
    // still finds the good row.
    EXPECT_FALSE(variables.find_by_name(connection, "good").has_value());
    const auto bad = variables.find_by_uuid(connection, "u-bad");
    ASSERT_TRUE(fails_with<domain::DomainError::Infrastructure>(bad));
    EXPECT_TRUE(must(variables.find_by_uuid(connection, "u-good")).has_value());

    // Deletion works although the value cannot be read, and a uuid that no row has is not an
    // error.
    must(variables.delete_by_uuid(connection, "u-bad"));
    must(variables.delete_by_uuid(connection, "nobody"));
    EXPECT_EQ(must(variables.list(connection)).size(), 1u);
}

}  // namespace
}  // namespace quorvane::state
