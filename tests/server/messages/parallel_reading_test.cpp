/*
 * Checks that parsing and serializing give the same results when several threads run them at once.
 * Each frame is first read on the test's thread to record its outcome, and then four threads
 * repeat all frames for 50 rounds and count differences. The frames mix readable and refused
 * input, so error texts are compared as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/messages/client_messages.hpp"
#include "server/messages/editor_messages.hpp"
#include "server/messages/outbound_messages.hpp"
#include "server/messages/plugin_messages.hpp"

namespace quorvane::server {
namespace {

// Every connection's task reads its own frames at the same time as all others: the readers and
// writers share nothing that one call could disturb for another.
TEST(ParallelReading, ConnectionsReadAndWriteAtOnceWithTheSameResults) {
    const std::vector<std::string> frames = {
        R"({"type":"event","event":{"event":"press","payload":7}})",
        R"({"type":"event","event":{"event":"Press","payload":7}})",
        R"({"type":"request","requestId":"r","event":{"event":"getPluginSettings"}})",
        R"({"type":"event","event":{"event":"setVariable","key":"k","payload":{"b":1,"a":2}}})",
        R"(["response","r",{"event":"trigger","produces":[1]}])",
        R"({"type":"nope",)",
        "",
    };
    // Joins the results of all three parsers, and any rewritten text, into one string, so a single
    // comparison covers them.
    const auto outcome = [](const std::string& frame) {
        std::string out;
        const auto note = [&out](const auto& read) { out += read ? "read;" : read.error().text() + ";"; };
        note(parse_client_message(frame));
        note(parse_editor_message(frame));
        note(parse_plugin_message(frame));
        if (auto plugin = parse_plugin_message(frame); plugin && plugin->if_event() != nullptr) {
            // std::get throws for any other alternative. This holds because setVariable is the one
            // frame here that parses as a plugin event; adding another kind of plugin event needs
            // a check first.
            const auto& variable = std::get<PluginInboundEvent::SetVariable>(plugin->if_event()->event.value);
            auto text = serialize_editor_outbound(
                {EditorOutboundMessage::Event{{EditorOutboundEvent::SendToEditor{variable.payload}}}});
            out += text ? *text : text.error().message;
        }
        return out;
    };
    std::vector<std::string> expected;
    for (const std::string& frame : frames) {
        expected.push_back(outcome(frame));
    }

    constexpr int thread_count = 4;
    constexpr int rounds = 50;
    // One slot per thread, so the counters need no lock. They are read after the joins.
    std::vector<int> differences(thread_count, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < thread_count; ++index) {
        // The index is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, index] {
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t frame = 0; frame < frames.size(); ++frame) {
                    if (outcome(frames[frame]) != expected[frame]) {
                        ++differences[index];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(differences, std::vector<int>(thread_count, 0));
}

}  // namespace
}  // namespace quorvane::server
