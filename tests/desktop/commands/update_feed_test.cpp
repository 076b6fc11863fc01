/*
 * Runs the updater against small HTTP servers on loopback, from the feed request to the verified
 * package. A test starts a server on its own thread, points the fixture's settings at the server's
 * address, and calls check_for_update and download_update, either directly or through the page's
 * UpdaterCalls. FeedServer covers complete answers, while TricklingServer covers slow and stalled
 * ones. The fixture supplies a test key, so packages can be signed in place and checked against
 * the matching public key. Both servers join their thread on destruction, so a test can end only
 * after its server has.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/invoke.hpp"
#include "desktop/config/update_check.hpp"
#include "desktop/window/editor/updater_calls.hpp"
#include "kit/json/reader.hpp"
#include "tests/desktop/commands/minisign_keys.hpp"
#include "tests/support/desktop/listener.hpp"

namespace quorvane::desktop {
namespace {

// A plain HTTP server on a loopback port that answers a fixed number of requests, each by its path
// and the server's own address, then stops by itself.
class FeedServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };

    using Replies = std::function<Reply(const std::string& path, const std::string& base)>;

    // The count must equal the connections the test makes. With fewer connections the thread stays
    // in accept and the destructor's join hangs; with more, the extra ones get no answer. The
    // thread starts in the constructor body, when the listener and base address already exist.
    FeedServer(Replies replies, int requests) : replies_(std::move(replies)) {
        thread_ = std::thread([this, requests] {
            for (int served = 0; served < requests; ++served) serve_one();
        });
    }
    ~FeedServer() { thread_.join(); }

    [[nodiscard]] const std::string& base() const { return base_; }

private:
    void serve_one() {
        const int client = ::accept(listener_.fd(), nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char buffer[4096];
        // One recv may bring just part of the request, so reading goes on to the blank line that
        // ends the headers. No body is expected after it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // The path lies between the first two spaces. In "GET /latest.json HTTP/1.1" start is 4
        // and the next space is at 16, which gives the 12 characters of "/latest.json".
        const auto start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        // The base address is handed over because the port is known only at run time, and a feed
        // has to name a package URL on this same server.
        const Reply reply = replies_(path, base_);
        // A 204 answer may not carry a body, so its length is forced to 0 and any body text is
        // left out. Closing the connection makes each request arrive on a new one, which keeps the
        // request count exact.
        const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                                   std::to_string(reply.status == 204 ? 0 : reply.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + (reply.status == 204 ? "" : reply.body);
        (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    Replies replies_;
    quorvane::testing::Listener listener_;
    // Members are initialised in the order they are declared, so listener_ has to stay above this
    // line for its port to be known.
    std::string base_ = "http://127.0.0.1:" + std::to_string(listener_.port());
    std::thread thread_;
};

// Answers one request with a body sent in pieces, pausing before each; a pause of a minute
// stands for a server that has stalled. Closing its socket ends a wait early.
class TricklingServer {
public:
    TricklingServer(std::vector<std::string> pieces, std::chrono::milliseconds pause)
        : pieces_(std::move(pieces)), pause_(pause) {
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        {
            std::lock_guard lock(mutex_);
            // The flag is set under the mutex so that the change cannot fall between the server's
            // test of it and its going to sleep, where the notification would be lost.
            done_ = true;
        }
        woken_.notify_all();
        ::shutdown(listener_.fd(), SHUT_RDWR);
        // On Linux the shutdown also ends an accept that is still waiting, so this join returns
        // even when no client ever connected.
        thread_.join();
    }

    [[nodiscard]] const std::string& base() const { return base_; }

private:
    void serve() {
        const int client = ::accept(listener_.fd(), nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        (void)::recv(client, buffer, sizeof buffer, 0);
        // The full length is announced before the first piece, so the client knows it is still
        // owed bytes and has to decide for itself how long to wait.
        std::size_t total = 0;
        for (const auto& piece : pieces_) total += piece.size();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
        (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        for (const auto& piece : pieces_) {
            std::unique_lock lock(mutex_);
            // wait_for returns the flag's value: true means the server is being destroyed and the
            // rest is dropped, while an elapsed pause gives false and the piece is sent.
            if (woken_.wait_for(lock, pause_, [this] { return done_; })) break;
            // Released before the send, so a blocked send cannot keep the destructor from taking
            // the mutex.
            lock.unlock();
            (void)::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }

    std::vector<std::string> pieces_;
    std::chrono::milliseconds pause_;
    quorvane::testing::Listener listener_;
    std::string base_ = "http://127.0.0.1:" + std::to_string(listener_.port());
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable woken_;
    // Declared after thread_, but still built before the thread runs, because the thread is
    // started in the constructor's body and not in its initialiser list.
    bool done_ = false;
};

class UpdateFeedTest : public ::testing::Test {
protected:
    UpdateFeedTest() {
        // The test servers speak plain HTTP, which the updater otherwise refuses as an insecure
        // address.
        options_.allow_loopback_http = true;
        // The setting holds the whole public key file in base64, just as a release's signature
        // field holds the whole signature file.
        settings_.public_key = testing::base64(key_.public_key_file());
    }

    // The arguments are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes. Versions, loopback URLs and base64 text meet that.
    [[nodiscard]] std::string feed(const std::string& base, const std::string& version,
                                   const std::string& signature) const {
        return R"({"version":")" + version + R"(","platforms":{"windows-x86_64":{"url":")" + base +
               R"(/setup.msi","signature":")" + signature + R"("}}})";
    }

    // The page's updater over this fixture's feed settings, its network work run inline.
    [[nodiscard]] editor::UpdaterBackend updater_backend() {
        // The settings callback reads settings_ through this fixture at the time of the call, so
        // the backend must not outlive the test. Running the work inline means an answer is there
        // as soon as the call returns.
        return {
            .current_version = "0.7.0",
            .settings = [this] { return settings_; },
            .run_blocking = [](std::function<void()> work) { work(); },
            .fetch = options_,
        };
    }

    testing::TestKey key_;
    UpdaterSettings settings_;
    UpdateFetchOptions options_;
    const std::string package_ = "the installer's bytes";
    // Built from package_, so it has to stay declared after it.
    const std::vector<std::uint8_t> package_bytes_{package_.begin(), package_.end()};
};

TEST_F(UpdateFeedTest, ANewerSignedReleaseIsFoundAndItsPackageVerifies) {
    const std::string signature = testing::base64(key_.signature_file(package_bytes_));
    // Two requests are expected, the feed and then the package. The handler refers to signature,
    // which is declared first and therefore outlives the server thread.
    FeedServer server(
        [&](const std::string& path, const std::string& base) -> FeedServer::Reply {
            if (path == "/latest.json") return {200, feed(base, "0.8.0", signature)};
            if (path == "/setup.msi") return {200, package_};
            return {404, ""};
        },
        2);
    settings_.endpoints = {server.base() + "/latest.json"};

    const auto release = check_for_update(settings_, "0.7.0", options_);
    ASSERT_TRUE(release.has_value()) << release.error();
    // Two layers are checked: the outer one tells success from an error, the inner one tells a
    // newer release from none.
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "0.8.0");
    const auto package = download_update(**release, settings_, options_);
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(*package, package_bytes_);
}

TEST_F(UpdateFeedTest, APackageWhoseSignatureDoesNotVerifyIsDropped) {
    // Signed over other bytes than the ones served.
    const std::string signature = testing::base64(key_.signature_file({1, 2, 3}));
    // One request is enough, since the release is built by hand and no feed is read.
    FeedServer server(
        [&](const std::string&, const std::string&) -> FeedServer::Reply {
            return {200, package_};
        },
        1);
    const ReleaseDocument release{
        .version = "0.8.0", .url = server.base() + "/setup.msi", .signature = signature};
    EXPECT_EQ(download_update(release, settings_, options_).error(),
              "the update's signature did not verify: the signature does not match the file");
}

TEST_F(UpdateFeedTest, APackageOnASlowLineArrivesWhileOneThatStallsIsGivenUp) {
    // A byte every 150 ms: over three seconds in all against a two-second limit, never stalled.
    options_.timeout = std::chrono::seconds(2);
    // The package text has 21 characters, so 21 pieces at 150 ms take about 3.15 s. A limit on the
    // transfer as a whole would cut it off after 2 s.
    std::vector<std::string> pieces;
    for (const char byte : package_) pieces.emplace_back(1, byte);
    {
        TricklingServer server(pieces, std::chrono::milliseconds(150));
        const ReleaseDocument release{.version = "0.8.0",
                                      .url = server.base() + "/setup.msi",
                                      .signature = testing::base64(key_.signature_file(package_bytes_))};
        const auto package = download_update(release, settings_, options_);
        ASSERT_TRUE(package.has_value()) << package.error();
        EXPECT_EQ(*package, package_bytes_);
    }
    // This server announces the full length and then sends nothing for a minute, so the two-second
    // limit has to end the transfer. The placeholder signature is never reached. On leaving the
    // test, the destructor wakes the server instead of sitting out the pause.
    TricklingServer stalled({package_}, std::chrono::minutes(1));
    const ReleaseDocument release{.version = "0.8.0", .url = stalled.base() + "/setup.msi", .signature = "s"};
    const auto package = download_update(release, settings_, options_);
    ASSERT_FALSE(package.has_value());
    EXPECT_TRUE(package.error().starts_with("request to " + release.url + " failed: ")) << package.error();
}

TEST_F(UpdateFeedTest, AnAbandonedCheckGivesUpWithoutWaitingForItsLimit) {
    // A server that accepts and never answers; the limit is far longer than the test.
    TricklingServer silent({"{}"}, std::chrono::minutes(5));
    options_.timeout = std::chrono::minutes(5);
    // Shared between the options and the stopper thread, so the flag lives as long as either still
    // uses it.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    options_.abandoned = abandoned;
    settings_.endpoints = {silent.base() + "/latest.json"};
    // The delay gives the check time to reach its wait for the answer, so that a request in
    // progress is interrupted and not one that has yet to start.
    std::thread stopper([abandoned] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abandoned->store(true);
    });
    const auto release = check_for_update(settings_, "0.7.0", options_);
    // Joined before the assertions, because a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    stopper.join();
    ASSERT_FALSE(release.has_value());
    EXPECT_NE(release.error().find("aborted"), std::string::npos) << release.error();
}

TEST_F(UpdateFeedTest, NoContentAnOlderReleaseAndAFailedStatusAreToldApart) {
    // With offered_error set, a filled error is compared in full, while an empty one asks just for
    // the prefix of a document that could not be read.
    struct Case {
        FeedServer::Reply reply;
        bool offered_error;
        std::string error;
    };
    // The first two rows succeed without a release: one has no content, the other offers 0.7.0 to
    // a running 0.7.0, which is not newer. A failed status and an unreadable body are errors.
    const std::vector<Case> cases = {
        {{204, ""}, false, ""},
        {{200, R"({"version":"0.7.0","url":"https://x/p","signature":"s"})"}, false, ""},
        {{500, "down"}, true, "update endpoint did not respond with a successful status code"},
        {{200, "not json"}, true, ""},
    };
    for (const auto& entry : cases) {
        // Each case gets its own server for its single request, and the server is joined before
        // the next case begins.
        FeedServer server([&](const std::string&, const std::string&) { return entry.reply; }, 1);
        settings_.endpoints = {server.base() + "/latest.json"};
        const auto release = check_for_update(settings_, "0.7.0", options_);
        if (!entry.offered_error) {
            ASSERT_TRUE(release.has_value()) << release.error();
            EXPECT_FALSE(release->has_value());
        } else if (!entry.error.empty()) {
            EXPECT_EQ(release.error(), entry.error);
        } else {
            ASSERT_FALSE(release.has_value());
            EXPECT_TRUE(release.error().starts_with("failed to deserialize update response: "))
                << release.error();
        }
    }
}

// What the page's updater calls answer, as the responder records it.
struct RecordedAnswer : IpcResponder {
    // Both fields start unset, so a call that was never answered differs from one that was
    // resolved or rejected.
    std::optional<std::string> result;
    std::optional<std::string> rejection;
    void resolve(std::string result_json) override { result = std::move(result_json); }
    void reject(std::string text) override { rejection = std::move(text); }
};

std::shared_ptr<RecordedAnswer> ask(editor::UpdaterCalls& calls, const std::string& command,
                                    const std::string& args) {
    auto answer = std::make_shared<RecordedAnswer>();
    // The arguments must be valid JSON, as the parse result is dereferenced unchecked. The caller
    // may read the answer straight away because the backend runs its work inline.
    calls.call(command, *json::parse(args), answer);
    return answer;
}

TEST_F(UpdateFeedTest, ThePagesUpdaterCallsOfferAReleaseAndFetchItByItsId) {
    const std::string signature = testing::base64(key_.signature_file(package_bytes_));
    // Three requests: one for the check and one for each of the two package fetches. The second
    // fetch happens because download_and_install loads the package again instead of reusing the
    // earlier download.
    FeedServer server(
        [&](const std::string& path, const std::string& base) -> FeedServer::Reply {
            if (path == "/latest.json") {
                return {200,
                        R"({"version":"0.8.0","notes":"Faster boards","pub_date":"2026-12-01T00:00:00Z",)"
                        R"("platforms":{"windows-x86_64":{"url":")" +
                            base + R"(/setup.msi","signature":")" + signature + R"("}}})"};
            }
            if (path == "/setup.msi") return {200, package_};
            return {404, ""};
        },
        3);
    settings_.endpoints = {server.base() + "/latest.json"};
    editor::UpdaterCalls calls(updater_backend());
    const auto call = [&](const std::string& command, const std::string& args) {
        return ask(calls, command, args);
    };

    const auto offer = call("plugin:updater|check", "{}");
    ASSERT_TRUE(offer->result) << offer->rejection.value_or("");
    // Offer ids start at 1. The feed's pub_date and notes reach the page under the names date and
    // body.
    EXPECT_EQ(*offer->result, R"({"rid":1,"currentVersion":"0.7.0","version":"0.8.0",)"
                              R"("date":"2026-12-01T00:00:00Z","body":"Faster boards"})");

    // A download does not use up the offer: the next call fetches under the same id.
    const auto downloaded = call("plugin:updater|download", R"({"rid":1})");
    EXPECT_EQ(downloaded->result, "null") << downloaded->rejection.value_or("");
    // The package verifies, and then the installer is what is missing here.
    EXPECT_EQ(call("plugin:updater|download_and_install", R"({"rid":1})")->rejection,
              "updates are installed by the Windows installer; this platform has none");

    struct Refusal {
        std::string command;
        std::string args;
        std::string text;
    };
    // None of these may contact the server, whose requests are used up by now. An id that was
    // never given out is told apart from a missing one or the string "1", which are both argument
    // errors. Those errors name the command without its plugin prefix, while an unknown command is
    // quoted in full.
    const std::vector<Refusal> refusals = {
        {"plugin:updater|download", R"({"rid":2})", "the update offer is unknown"},
        {"plugin:updater|download", "{}", "invalid args `rid` for command `download`"},
        {"plugin:updater|download_and_install", R"({"rid":"1"})",
         "invalid args `rid` for command `download_and_install`"},
        {"plugin:updater|install", "{}",
         "updates are installed by the Windows installer; this platform has none"},
        {"plugin:updater|nope", "{}", "Command plugin:updater|nope not found"},
    };
    for (const auto& refusal : refusals) {
        const auto answer = call(refusal.command, refusal.args);
        EXPECT_FALSE(answer->result) << refusal.command;
        EXPECT_EQ(answer->rejection, refusal.text) << refusal.command << " " << refusal.args;
    }
}

TEST_F(UpdateFeedTest, ThePagesUpdaterKeepsOnlyItsNewestOffersAndAnswersWhenItsWorkFails) {
    // The six requests are the six checks. The offered package has a plain HTTP address outside
    // loopback, so looking up a kept offer fails without a further connection.
    FeedServer server(
        [&](const std::string&, const std::string&) -> FeedServer::Reply {
            return {200, R"({"version":"0.8.0","url":"http://example.invalid/p","signature":"s"})"};
        },
        6);
    settings_.endpoints = {server.base() + "/latest.json"};
    editor::UpdaterCalls calls(updater_backend());
    const auto call = [&](const std::string& command, const std::string& args) {
        return ask(calls, command, args);
    };
    // Each check makes a new offer even though the release is the same, giving ids 1 to 6. Four
    // are kept, 3 to 6, so the assertions below test both sides of that border.
    for (int check = 1; check <= 6; ++check) {
        ASSERT_TRUE(call("plugin:updater|check", "{}")->result) << check;
    }
    // The two oldest offers are gone; a kept one is looked up (and fails on its address).
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":2})")->rejection, "the update offer is unknown");
    EXPECT_EQ(call("plugin:updater|download", R"({"rid":3})")->rejection,
              "The configured updater endpoint must use a secure protocol like `https`.");

    auto backend = updater_backend();
    // An exception from the settings callback has to come back as a rejection, because the page
    // would otherwise wait for an answer that never comes.
    backend.settings = []() -> UpdaterSettings { throw std::runtime_error("the store is gone"); };
    editor::UpdaterCalls failing(std::move(backend));
    EXPECT_EQ(ask(failing, "plugin:updater|check", "{}")->rejection, "the updater failed: the store is gone");
}

TEST_F(UpdateFeedTest, ThePagesUpdateCheckAnswersNullWithoutANewerRelease) {
    // No newer release is a normal result: the call resolves with the JSON text null and is not
    // rejected.
    FeedServer server([&](const std::string&, const std::string&) { return FeedServer::Reply{204, ""}; }, 1);
    settings_.endpoints = {server.base() + "/latest.json"};
    editor::UpdaterCalls calls(updater_backend());
    const auto answer = ask(calls, "plugin:updater|check", "{}");
    EXPECT_EQ(answer->result, "null") << answer->rejection.value_or("");
}

}  // namespace
}  // namespace quorvane::desktop
