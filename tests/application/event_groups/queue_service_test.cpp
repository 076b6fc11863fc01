/*
 * Checks the naming, ordering and deletion rules of queues, partly through free functions and
 * partly through a service over a test world. validate_queue_name and sort_queues_by_name are
 * called directly with literal input, while the fixture tests create queues and events in an
 * EventWorld and then try renames, deletions and listings. Queues and events share that world, so
 * an event placed in a queue shows up both in the queue's count and in the refusal to delete it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/services/queue_service.hpp"
#include "support/application/event_world.hpp"

namespace quorvane::application {
namespace {

using testing::EventWorld;
using testing::fails_with;
using testing::must;

TEST(QueueNames, ValidationTrimsAndReservesDefaultInAnyAsciiCase) {
    struct Case {
        std::string name;
        std::string stored;    // empty when refused
        std::string refusal;   // the error text when refused
    };
    // Trimming comes before both checks, and it takes Unicode spaces as well as ASCII ones. "
    // DEFAULT  " becomes "DEFAULT", matches the reserved word and is quoted trimmed but in its
    // typed case. Only the whole name is reserved, so "defaults" and "default 2" pass. The last
    // row holds a byte that is not valid UTF-8 and must come back unchanged.
    const std::vector<Case> cases = {
        {"  Alerts ", "Alerts", ""},
        {"\u3000Alerts\u2029", "Alerts", ""},
        {"", "", "Queue name is required"},
        {" \t\u00a0", "", "Queue name is required"},
        {"default", "", "Queue name is reserved: default"},
        {"  DEFAULT  ", "", "Queue name is reserved: DEFAULT"},
        {"DeFaUlT", "", "Queue name is reserved: DeFaUlT"},
        {"defaults", "defaults", ""},
        {"default 2", "default 2", ""},
        {"d\u00e9fault", "d\u00e9fault", ""},
        {"\u2003default\u00a0", "", "Queue name is reserved: default"},
        // Only ASCII letters fold onto the reserved word: a full-width letter is another name.
        {"\uff24efault", "\uff24efault", ""},
        {"\u0130 \xff", "\u0130 \xff", ""},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto checked = validate_queue_name(entry.name);
        if (entry.refusal.empty()) {
            // The assertion stops the test before a refused result is dereferenced, and error() is
            // read only when the assertion fails.
            ASSERT_TRUE(checked.has_value()) << checked.error().text();
            EXPECT_EQ(*checked, entry.stored);
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().text(), entry.refusal);
        }
    }
}

class QueueServiceTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with its own world.
    EventWorld world;
};

TEST_F(QueueServiceTest, NamesConflictWithoutRegardToLetterCaseBeyondAscii) {
    const std::int32_t summer = world.new_queue("\u00c9T\u00c9");
    const std::int32_t other = world.new_queue("other");

    const auto clash = world.queues.create_queue_tx("\u00e9t\u00e9");
    ASSERT_TRUE(fails_with<domain::DomainError::QueueNameConflict>(clash));
    // The message quotes the name that was asked for, not the stored name it collides with.
    EXPECT_EQ(clash.error().text(), "Queue name already exists: \u00e9t\u00e9");
    EXPECT_TRUE(fails_with<domain::DomainError::QueueNameConflict>(world.queues.rename_queue_tx(other, "\u00e9T\u00e9")));

    // A queue may change the letter case of its own name.
    EXPECT_EQ(must(world.queues.rename_queue_tx(summer, "\u00e9t\u00e9")).name, "\u00e9t\u00e9");
    // The name "free" is unused, so only the unknown id can cause this refusal.
    EXPECT_TRUE(fails_with<domain::DomainError::QueueNotFound>(world.queues.rename_queue_tx(999, "free")));
    EXPECT_EQ(must(world.queues.list_queues()).size(), 2u);
}

TEST_F(QueueServiceTest, QueueInUseCannotBeDeletedUntilItsEventsLeave) {
    const std::int32_t queue = world.new_queue("busy");
    const std::int32_t first = must(world.events.create_event("one", std::nullopt, queue)).id;
    const std::int32_t second = must(world.events.create_event("two", std::nullopt, queue)).id;

    const auto refused = world.queues.delete_queue_tx(queue);
    ASSERT_TRUE(fails_with<domain::DomainError::QueueInUse>(refused));
    EXPECT_EQ(refused.error().as<domain::DomainError::QueueInUse>()->event_count, 2u);
    EXPECT_EQ(refused.error().text(), "Queue is in use by 2 event(s)");
    EXPECT_EQ(world.stored_event(first)->queue_id, queue);

    // This SetEventDto names no queue, which takes the event out of the one it was in. One event
    // remains, so the next deletion is still refused; after the second event leaves, the same call
    // succeeds.
    must(world.events.set_event(SetEventDto{first, "one"}));
    EXPECT_TRUE(fails_with<domain::DomainError::QueueInUse>(world.queues.delete_queue_tx(queue)));
    must(world.events.set_event(SetEventDto{second, "two"}));
    must(world.queues.delete_queue_tx(queue));
    EXPECT_TRUE(must(world.queues.list_queues()).empty());
    EXPECT_TRUE(fails_with<domain::DomainError::QueueNotFound>(world.queues.delete_queue_tx(queue)));
}

TEST_F(QueueServiceTest, ListCountsEventsAndOrdersByUnicodeLowerCase) {
    // ASCII-only folding would put "\u00c9b" (C3 89) before "\u00e9a" (C3 A9).
    const std::int32_t upper = world.new_queue("\u00c9b");
    const std::int32_t lower = world.new_queue("\u00e9a");
    const std::int32_t plain = world.new_queue("Zed");
    const std::int32_t ascii = world.new_queue("apple");
    must(world.events.create_event("e1", std::nullopt, plain));
    must(world.events.create_event("e2", std::nullopt, plain));
    must(world.events.create_event("e3", std::nullopt, lower));

    const auto listed = must(world.queues.list_queues());
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].id, ascii);
    EXPECT_EQ(listed[0].event_count, 0);
    EXPECT_EQ(listed[1].id, plain);
    EXPECT_EQ(listed[1].event_count, 2);
    EXPECT_EQ(listed[2].id, lower);
    EXPECT_EQ(listed[2].event_count, 1);
    EXPECT_EQ(listed[3].id, upper);
}

TEST(QueueOrder, TiesInLowerCaseFallBackToTheExactNameInByteOrder) {
    // In lower case, 1 and 2 tie on "b", and 4 and 5 tie on the small sigma. The exact bytes then
    // decide: "B" (42) precedes "b" (62), and capital sigma (CE A3) precedes small sigma (CF 83).
    // With "a" in front the ids read 3, 2, 1, 4, 5.
    std::vector<domain::view::Queue> queues = {{1, "b", 0}, {2, "B", 0}, {3, "a", 0}, {4, "\u03a3", 0}, {5, "\u03c3", 0}};
    sort_queues_by_name(queues);
    std::vector<std::int32_t> order;
    for (const auto& queue : queues) order.push_back(queue.id);
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 1, 4, 5}));
}

}  // namespace
}  // namespace quorvane::application
