#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/log/log.hpp"
#include "tests/support/server/test_clients.hpp"
#include "tests/support/server/test_server.hpp"

namespace quorvane::server {
namespace {

using testing::eventually;
using testing::TestServer;

// Uses up every descriptor this process may open, so that the server's next accept fails
// with "too many open files"; gives them back (and the old limit) when it ends.
class DescriptorsExhausted {
public:
    // Leaves `spare` descriptors free for the caller.
    explicit DescriptorsExhausted(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest_open() + 64);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        while (true) {
            const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) break;
            held_.push_back(descriptor);
        }
        for (int index = 0; index < spare && !held_.empty(); ++index) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorsExhausted() {
        for (const int descriptor : held_) ::close(descriptor);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    static int highest_open() {
        int highest = 0;
        for (int descriptor = 0; descriptor < 65536; ++descriptor) {
            if (::fcntl(descriptor, F_GETFD) >= 0) highest = descriptor;
        }
        return highest;
    }

    rlimit saved_{};
    std::vector<int> held_;
};

// A plain blocking socket: one descriptor, nothing else opened on the way.
int connect_raw(std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    timeval limit{};
    limit.tv_sec = testing::safety_limit.count();
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return descriptor;
}

// The whole answer to one GET on an open socket.
std::string get_over(int descriptor, const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return {};
    }
    std::string answer;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::recv(descriptor, chunk, sizeof(chunk), 0);
        if (got <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    return answer;
}

TEST(AcceptErrors, TooManyOpenFilesIsLoggedAndTheServerAcceptsAgainOnceDescriptorsAreBack) {
#ifdef QUORVANE_UBSAN
    // UBSan checks a dynamic type it meets for the first time by probing memory through a pipe;
    // with every descriptor in use the probe fails and the check reports a false "invalid vptr".
    GTEST_SKIP() << "UBSan's type checks need descriptors of their own";
#endif
    log::CaptureSink capture;
    TestServer server;
    server.root().write("resources/client/index.html", "home");
    server.start();

    int waiting = -1;
    {
        // One spare for the test's own socket: the server has none left for its accept.
        DescriptorsExhausted exhausted(1);
        waiting = connect_raw(server.port());
        ASSERT_GE(waiting, 0);
        EXPECT_TRUE(eventually([&] {
            return capture.contains(log::Level::Error, "server::http", "Failed to accept a connection",
                                    {{"error", "Too many open files"}});
        }));
    }
    // The connection that waited in the backlog is served, and so are new ones.
    const std::string answer = get_over(waiting, "/client/");
    ::close(waiting);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("home")) << answer;
    EXPECT_EQ(testing::http_get(server.port(), "/client/").body(), "home");
}

}  // namespace
}  // namespace quorvane::server
