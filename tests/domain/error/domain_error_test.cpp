/*
 * Pins the exact strings that domain errors and archive errors produce, so a changed word or quote
 * mark shows up as a failed comparison. A DomainError is built from one kind with its payload and
 * then asked for text(), the readable sentence, and debug(), the structured form that carries the
 * kind's name. The infrastructure factory wraps an outside failure and keeps it reachable through
 * source(). The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/error.hpp"

namespace quorvane::domain {
namespace {

// One table row: an error with both of its expected renderings. The rows put a kind such as
// E::BoardNotFound{2} straight into the error member, which relies on DomainError converting
// implicitly from its kinds.
struct KindCase {
    DomainError error;
    std::string text;
    std::string debug;
};

using E = DomainError;

TEST(DomainError, EveryKindHasItsFixedTextAndDebugRendering) {
    // Covers 30 kinds in 32 rows, as QueueInUse and Infrastructure appear twice. The payload
    // decides the debug form: ids and counts stand bare, names are quoted, a reason goes in
    // braces, and a kind without payload shows its name alone. QueueInUse{4, 2} puts only the
    // count 2 in its text, while debug gives id and count. The lowest queue id is spelled
    // -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
    const std::vector<KindCase> cases = {
        {E::ItemNotFound{-3}, "Item not found: -3", "ItemNotFound(-3)"},
        {E::BoardNotFound{2}, "Board not found: 2", "BoardNotFound(2)"},
        {E::ClientNotFound{3}, "Client not found: 3", "ClientNotFound(3)"},
        {E::ProfileNotFound{4}, "Profile not found: 4", "ProfileNotFound(4)"},
        {E::StateNotFound{5}, "State not found: 5", "StateNotFound(5)"},
        {E::EventNotFound{6}, "Event not found: 6", "EventNotFound(6)"},
        {E::EventGroupNotFound{7}, "Event group not found: 7", "EventGroupNotFound(7)"},
        {E::QueueNotFound{-2147483647 - 1}, "Queue not found: -2147483648", "QueueNotFound(-2147483648)"},
        {E::QueueNameRequired{}, "Queue name is required", "QueueNameRequired"},
        {E::QueueNameReserved{"default"}, "Queue name is reserved: default",
         "QueueNameReserved(\"default\")"},
        {E::QueueNameConflict{"q"}, "Queue name already exists: q", "QueueNameConflict(\"q\")"},
        {E::QueueInUse{4, 2}, "Queue is in use by 2 event(s)", "QueueInUse(4, 2)"},
        {E::QueueInUse{1, 18446744073709551615ULL}, "Queue is in use by 18446744073709551615 event(s)",
         "QueueInUse(1, 18446744073709551615)"},
        {E::InvalidQueueAssignment{"r"}, "Invalid queue assignment: r",
         "InvalidQueueAssignment { reason: \"r\" }"},
        {E::VariableNotFound{"u-1"}, "Variable not found: u-1", "VariableNotFound(\"u-1\")"},
        {E::PluginNotFound{"com.x"}, "Plugin not found: com.x", "PluginNotFound(\"com.x\")"},
        {E::DevelopmentLinkNotFound{"p"}, "Development Link not found: p", "DevelopmentLinkNotFound(\"p\")"},
        {E::InvalidDevelopmentLink{"bad"}, "Invalid Development Link: bad",
         "InvalidDevelopmentLink { reason: \"bad\" }"},
        {E::InstallationAlreadyInProgress{"pkg"}, "An Installation is already in progress for package: pkg",
         "InstallationAlreadyInProgress(\"pkg\")"},
        {E::CannotRemoveBuiltInPackage{"pkg"}, "Package is built-in and cannot be removed: pkg",
         "CannotRemoveBuiltInPackage(\"pkg\")"},
        {E::VariableNameRequired{}, "Variable name is required", "VariableNameRequired"},
        {E::VariableNameConflict{"n"}, "Variable name already exists: n", "VariableNameConflict(\"n\")"},
        {E::InvalidVariableName{"too long"}, "Invalid variable name: too long",
         "InvalidVariableName { reason: \"too long\" }"},
        {E::InvalidVariableValue{"number value must be finite"},
         "Invalid variable value: number value must be finite",
         "InvalidVariableValue { reason: \"number value must be finite\" }"},
        {E::InvalidItemState{"x"}, "Invalid item state: x", "InvalidItemState { reason: \"x\" }"},
        {E::NoFallbackProfile{}, "No fallback profile available", "NoFallbackProfile"},
        {E::NoFallbackBoard{}, "No fallback board available", "NoFallbackBoard"},
        {E::CurrentStateUnavailable{}, "Current state unavailable: profile or board not set",
         "CurrentStateUnavailable"},
        {E::UnsupportedArchiveFormat{}, "Unsupported archive format", "UnsupportedArchiveFormat"},
        {E::UnsupportedAssetPath{"../x"}, "Unsupported asset path: ../x", "UnsupportedAssetPath(\"../x\")"},
        {E::infrastructure("disk full", "Io { code: 28 }"), "Infrastructure error: disk full",
         "Infrastructure(Io { code: 28 })"},
        {E::infrastructure("", ""), "Infrastructure error: ", "Infrastructure(\"\")"},
    };
    for (const KindCase& row : cases) {
        // EXPECT goes on after a mismatch, so one run reports every row that differs.
        EXPECT_EQ(row.error.text(), row.text);
        EXPECT_EQ(row.error.debug(), row.debug);
    }
}

TEST(DomainError, KindNamesFollowTheDeclarationOrder) {
    EXPECT_EQ(DomainError(E::ItemNotFound{1}).kind_name(), "ItemNotFound");
    EXPECT_EQ(DomainError(E::QueueInUse{1, 1}).kind_name(), "QueueInUse");
    EXPECT_EQ(DomainError::infrastructure("x").kind_name(), "Infrastructure");
    // A kind added to or removed from the variant fails here until the number is changed, which is
    // the cue to update the table of renderings above as well.
    EXPECT_EQ(std::variant_size_v<DomainError::Kind>, 30u);
}

TEST(DomainError, TextInsertsPayloadsUnchangedWhileDebugEscapesThem) {
    const DomainError error(E::InvalidItemState{"say \"hi\"\nnext\\line"});
    EXPECT_EQ(error.text(), "Invalid item state: say \"hi\"\nnext\\line");
    EXPECT_EQ(error.debug(), "InvalidItemState { reason: \"say \\\"hi\\\"\\nnext\\\\line\" }");
    EXPECT_EQ(DomainError(E::QueueNameConflict{std::string("a\x01") + "b"}).debug(),
              "QueueNameConflict(\"a\\u{1}b\")");
}

TEST(DomainError, OnlyInfrastructureHasASource) {
    const DomainError wrapped = DomainError::infrastructure("pool timed out");
    // Fatal on null, since the next check dereferences the pointer.
    ASSERT_NE(wrapped.source(), nullptr);
    EXPECT_EQ(wrapped.source()->text, "pool timed out");
    // Without its own structured rendering the failure shows its quoted text.
    EXPECT_EQ(wrapped.debug(), "Infrastructure(\"pool timed out\")");
    EXPECT_EQ(DomainError(E::ItemNotFound{1}).source(), nullptr);
    EXPECT_TRUE(wrapped.is<E::Infrastructure>());
    EXPECT_FALSE(wrapped.is<E::ItemNotFound>());
    // Each check builds its own temporary and uses the pointer within the same expression, because
    // a pointer into a temporary must not outlive that expression.
    ASSERT_NE(DomainError(E::QueueInUse{4, 2}).as<E::QueueInUse>(), nullptr);
    EXPECT_EQ(DomainError(E::QueueInUse{4, 2}).as<E::QueueInUse>()->id, 4);
}

TEST(DomainError, WrapsAnotherDomainErrorAsInfrastructure) {
    // Given another DomainError, the factory puts its text() after the fixed prefix and its
    // debug() unquoted inside the parentheses, so the inner kind stays visible.
    const DomainError wrapped = DomainError::infrastructure(DomainError(E::BoardNotFound{9}));
    EXPECT_EQ(wrapped.text(), "Infrastructure error: Board not found: 9");
    EXPECT_EQ(wrapped.debug(), "Infrastructure(BoardNotFound(9))");
}

TEST(ArchiveError, TextsAreExactConcatenations) {
    // The first payload string is the expected checksum and the second the one found; swapping
    // them would change the text.
    EXPECT_EQ(ArchiveError(ArchiveError::ChecksumMismatch{"ab", "cd"}).text(),
              "checksum mismatch: expected ab, got cd");
    EXPECT_EQ(ArchiveError(ArchiveError::Rejected{"entry escapes the folder"}).text(),
              "rejected archive: entry escapes the folder");
}

}  // namespace
}  // namespace quorvane::domain
