#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/log/log.hpp"
#include "server/http/descriptor_limit.hpp"
#include "tests/support/server/session_world.hpp"

namespace quorvane::testing {
namespace {

constexpr auto bound_line =
    "The server holds as many connections as it may; unregistered ones of the most crowded address are closed first";

// A WebSocket client from `local_address` that upgrades on "/ws/client", sends one text frame
// and then nothing, as a connection that never registers.
class IdlePeer {
public:
    IdlePeer(std::uint16_t port, const std::string& local_address) : socket_(io_) {
        connect_socket(socket_, "127.0.0.1", port, local_address);
        const std::string request = "GET /ws/client HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        boost::system::error_code error;
        boost::asio::write(socket_, boost::asio::buffer(request), error);
        std::string head;
        boost::asio::read_until(socket_, boost::asio::dynamic_buffer(head), "\r\n\r\n", error);
        upgraded_ = !error && head.starts_with("HTTP/1.1 101");
        // A masked text frame "x" (mask 0).
        const char frame[] = {'\x81', '\x81', 0, 0, 0, 0, 'x'};
        if (upgraded_) boost::asio::write(socket_, boost::asio::buffer(frame, sizeof frame), error);
    }

    [[nodiscard]] bool upgraded() const { return upgraded_; }
    // True once the server has closed the connection; never waits.
    bool closed() {
        char byte = 0;
        const ssize_t got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    bool upgraded_ = false;
};

// A client that registers and whose presses reach the runs, so that it is known to be registered.
std::unique_ptr<TestWsClient> registered_client(SessionWorld& world, const std::string& name) {
    auto client = world.register_client(name);
    if (!client->read()) throw std::runtime_error("the client's registration was not answered");
    const std::size_t before = world.recorded->triggers().size();
    client->send(R"({"type":"event","event":{"event":"press","payload":1}})");
    if (!world.recorded->wait_for_triggers(before + 1)) throw std::runtime_error("the press did not arrive");
    return client;
}

bool press_arrives(SessionWorld& world, TestWsClient& client) {
    const std::size_t before = world.recorded->triggers().size();
    client.send(R"({"type":"event","event":{"event":"press","payload":1}})");
    return world.recorded->wait_for_triggers(before + 1);
}

std::size_t count_lines(const log::CaptureSink& capture, std::string_view message) {
    const auto events = capture.events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const log::Event& event) { return event.message == message; }));
}

TEST(ConnectionBound, ANewConnectionTakesThePlaceOfTheNewestUnregisteredOne) {
    log::CaptureSink capture;
    SessionWorld world(nullptr, 6);
    (void)world.current_profile();
    auto tablet = registered_client(world, "Tablet");
    std::vector<std::unique_ptr<IdlePeer>> idle;
    for (int index = 0; index < 5; ++index) {
        idle.push_back(std::make_unique<IdlePeer>(world.port(), "127.0.0." + std::to_string(index + 2)));
        ASSERT_TRUE(idle.back()->upgraded()) << index;
    }
    // The bound is reached: each newcomer closes the newest connection that has not registered.
    IdlePeer first_newcomer(world.port(), "127.0.0.20");
    ASSERT_TRUE(first_newcomer.upgraded());
    EXPECT_TRUE(eventually([&] { return idle.back()->closed(); }));
    IdlePeer second_newcomer(world.port(), "127.0.0.21");
    ASSERT_TRUE(second_newcomer.upgraded());
    EXPECT_TRUE(eventually([&] { return first_newcomer.closed(); }));
    for (std::size_t index = 0; index + 1 < idle.size(); ++index) EXPECT_FALSE(idle[index]->closed()) << index;
    EXPECT_FALSE(second_newcomer.closed());
    // The registered client was never a candidate and still works.
    EXPECT_TRUE(press_arrives(world, *tablet));
    // A phone still gets in and registers.
    auto phone = registered_client(world, "Phone");
    EXPECT_TRUE(press_arrives(world, *phone));
    EXPECT_EQ(count_lines(capture, bound_line), 1u);
}

TEST(ConnectionBound, ANewConnectionIsRefusedWhenEveryHeldOneIsRegistered) {
    SessionWorld world(nullptr, 3);
    (void)world.current_profile();
    std::vector<std::unique_ptr<TestWsClient>> clients;
    for (const auto* name : {"One", "Two", "Three"}) clients.push_back(registered_client(world, name));
    IdlePeer refused(world.port(), "127.0.0.30");
    EXPECT_FALSE(refused.upgraded());
    for (auto& client : clients) EXPECT_TRUE(press_arrives(world, *client));
    // Once a place is free again, the next connection is served.
    clients.pop_back();
    EXPECT_TRUE(eventually([&] { return IdlePeer(world.port(), "127.0.0.31").upgraded(); }));
}

TEST(ConnectionBound, TheBoundKeepsAReserveBelowTheDescriptorLimit) {
    struct Row {
        rlim_t limit;
        std::size_t bound;
    };
    const Row rows[] = {{1024, 1024 - 256 - 32}, {20000, 20000 - 2048 - 32}, {4000, 4000 - 800 - 32}, {200, 16}};
    for (const auto& row : rows) EXPECT_EQ(server::lan_connection_bound(row.limit), row.bound) << row.limit;
}

int highest_descriptor() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    return highest;
}

// Idle WebSocket clients from many addresses, each under the per-address cap, are run by a Node
// process of their own (its own descriptors, its own limit); prints "ready <upgraded> <closed>".
const char* flood_script = R"(
const net = require('net');
const [port, addresses, each, hold] = process.argv.slice(2).map(Number);
let settled = 0, upgraded = 0, closed = 0;
const total = addresses * each;
for (let a = 0; a < addresses; a++) {
  for (let i = 0; i < each; i++) {
    const socket = net.connect({host: '127.0.0.1', port, localAddress: '127.0.2.' + (a + 1)});
    let done = false;
    const settle = () => { if (!done) { done = true; settled++; } };
    socket.on('error', () => {});
    socket.on('connect', () => socket.write('GET /ws/client HTTP/1.1\r\nHost: 127.0.0.1:' + port +
      '\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n' +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n'));
    socket.on('data', (data) => {
      if (!done && data.toString().startsWith('HTTP/1.1 101')) {
        upgraded++;
        socket.write(Buffer.from([0x81, 0x81, 0, 0, 0, 0, 0x78]));
        settle();
      }
    });
    socket.on('close', () => { closed++; settle(); });
  }
}
let last = -1, quiet = 0;
const watch = setInterval(() => {
  quiet = (settled === last) ? quiet + 1 : 0;
  last = settled;
  if (settled === total || quiet >= 20) {
    clearInterval(watch);
    console.log('ready ' + upgraded + ' ' + closed);
  }
}, 100);
setTimeout(() => process.exit(0), 120000);
)";

// With the descriptor limit lowered, a flood of idle connections from many addresses leaves the
// reserve to the rest of the process: files still open, and a client still registers.
TEST(ConnectionBound, AFloodFromManyAddressesLeavesTheReserveFree) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlim_t lowered_limit = static_cast<rlim_t>(highest_descriptor()) + 700;
    if (saved.rlim_max < lowered_limit) GTEST_SKIP() << "the hard descriptor limit is too low";
    rlimit lowered = saved;
    lowered.rlim_cur = lowered_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
        rlimit saved;
        ~Restore() { (void)::setrlimit(RLIMIT_NOFILE, &saved); }
    } restore{saved};

    SessionWorld world;
    (void)world.current_profile();
    auto tablet = registered_client(world, "Tablet");
    TempFolder scripts;
    const std::filesystem::path script = scripts.path() / "flood.js";
    std::ofstream(script) << flood_script;
    // 10 addresses of 100: 1,000 connections, more than the limit of this process.
    const std::string command = "ulimit -n " + std::to_string(saved.rlim_max) + " && echo $$ && exec node " +
                                script.string() + " " + std::to_string(world.port()) + " 10 100";
    FILE* flood = ::popen(command.c_str(), "r");
    ASSERT_NE(flood, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, flood), nullptr);
    const pid_t flooder = static_cast<pid_t>(std::atoi(line));
    ASSERT_NE(std::fgets(line, sizeof line, flood), nullptr);
    const std::string ready(line);

    std::vector<int> files;
    for (int index = 0; index < 150; ++index) {
        const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) break;
        files.push_back(descriptor);
    }
    const std::size_t opened = files.size();
    for (const int descriptor : files) ::close(descriptor);
    const bool tablet_works = press_arrives(world, *tablet);
    std::unique_ptr<TestWsClient> phone;
    try {
        phone = registered_client(world, "Phone");
    } catch (const std::exception&) {
    }
    ::kill(flooder, SIGKILL);
    ::pclose(flood);

    EXPECT_TRUE(ready.starts_with("ready ")) << ready;
    EXPECT_EQ(opened, 150u) << ready;
    EXPECT_TRUE(tablet_works);
    EXPECT_TRUE(phone != nullptr);
}


// A phone waiting for the user's answer stays while newcomers keep arriving at the bound.
TEST(ConnectionBound, APhoneWaitingForTheUsersAnswerIsNotGivenUpForNewcomers) {
    SessionWorld world(nullptr, 8);
    (void)world.current_profile();
    world.set_policy(domain::ConnectionPolicy::AskFirst);
    std::vector<std::unique_ptr<IdlePeer>> held;
    for (int index = 0; index < 7; ++index) {
        held.push_back(std::make_unique<IdlePeer>(world.port(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->upgraded()) << index;
    }
    // The newest connection of all, and the last place.
    TestWsClient phone(world.port(), TestWsClient::Options{.local_address = "127.0.0.40"});
    ASSERT_TRUE(phone.open());
    phone.send(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
    ASSERT_EQ(phone.read(), R"({"type":"event","event":{"event":"connectionPending"}})");
    ASSERT_TRUE(world.notifier->wait_for_questions(1));
    // A newcomer a second, for ten seconds, each from an address of its own.
    std::vector<std::unique_ptr<IdlePeer>> newcomers;
    for (int second = 0; second < 10; ++second) {
        newcomers.push_back(std::make_unique<IdlePeer>(world.port(), "127.0.0." + std::to_string(second + 3)));
        EXPECT_TRUE(newcomers.back()->upgraded()) << second;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    world.approvals->respond(world.notifier->questions().at(0).first, true);
    const auto state = phone.read();
    ASSERT_TRUE(state) << "the waiting phone was cut";
    EXPECT_NE(state->find("clientState"), std::string::npos) << *state;
}

// Connections that churn from many addresses, each under the per-address cap, from a Node process
// of its own: each upgrades and sends a frame; `hold` of each address then stay, the others are
// dropped and made again a moment later (any that the server closes are made again too). Prints
// "churning" once it has begun.
const char* churn_script = R"(
const net = require('net');
const [port, addresses, each, hold] = process.argv.slice(2).map(Number);
let made = 0;
function connect(address, stays) {
  const socket = net.connect({host: '127.0.0.1', port, localAddress: address});
  made++;
  let again = false;
  const renew = () => { if (!again) { again = true; setImmediate(() => connect(address, stays)); } };
  socket.on('error', () => {});
  socket.on('connect', () => socket.write('GET /ws/client HTTP/1.1\r\nHost: 127.0.0.1:' + port +
    '\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n' +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n'));
  socket.on('data', (data) => {
    if (data.toString().startsWith('HTTP/1.1 101')) {
      socket.write(Buffer.from([0x81, 0x81, 0, 0, 0, 0, 0x78]));
      if (!stays) setTimeout(() => { socket.destroy(); renew(); }, 5);
    }
  });
  socket.on('close', renew);
}
for (let a = 0; a < addresses; a++) for (let i = 0; i < each; i++) connect('127.0.3.' + (a + 1), i < hold);
setTimeout(() => console.log('churning'), 500);
setInterval(() => { console.error('made ' + made); made = 0; }, 1000);
setTimeout(() => process.exit(0), 120000);
)";

class Churn {
public:
    Churn(std::uint16_t port, int addresses, int each, int hold) {
        std::ofstream(scripts_.path() / "churn.js") << churn_script;
        const std::string command = "echo $$ && exec node " + (scripts_.path() / "churn.js").string() + " " +
                                    std::to_string(port) + " " + std::to_string(addresses) + " " +
                                    std::to_string(each) + " " + std::to_string(hold) + " 2>" +
                                    (scripts_.path() / "rate").string();
        pipe_ = ::popen(command.c_str(), "r");
        char line[128] = {};
        if (pipe_ == nullptr || std::fgets(line, sizeof line, pipe_) == nullptr) throw std::runtime_error("no churn");
        pid_ = static_cast<pid_t>(std::atoi(line));
        if (std::fgets(line, sizeof line, pipe_) == nullptr) throw std::runtime_error("the churn did not begin");
        // Going at its pace: a whole second counted.
        for (int wait = 0; wait < 300 && rate() == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Churn() {
        ::kill(pid_, SIGKILL);
        ::pclose(pipe_);
    }
    // The connections it made in its last whole second.
    [[nodiscard]] int rate() const {
        std::ifstream stream(scripts_.path() / "rate");
        int last = 0;
        std::string word;
        for (int count = 0; stream >> word >> count;) last = count;
        return last;
    }

private:
    TempFolder scripts_;
    FILE* pipe_ = nullptr;
    pid_t pid_ = -1;
};

// While connections from other addresses churn at the bound, plugins start and new phones register.
TEST(ConnectionBound, PluginsAndNewPhonesGetInWhileOtherAddressesChurnAtTheBound) {
    log::CaptureSink capture;
    SessionWorld world(nullptr, 40);
    (void)world.current_profile();
    // 40 held from 10 addresses fill the bound; 80 more churn.
    Churn churn(world.port(), 10, 12, 4);
    int plugins_running = 0;
    for (int index = 0; index < 5; ++index) {
        const auto grant = world.run(world.grants->issue_plugin_grant("p" + std::to_string(index), 1));
        auto socket = world.connect_plugin(grant.token);
        if (socket->open() && socket->read() == R"({"type":"event","event":{"event":"authenticated"}})")
            ++plugins_running;
    }
    int phones_registered = 0;
    for (int index = 0; index < 20; ++index) {
        TestWsClient phone(world.port(), TestWsClient::Options{.local_address = "127.0.4." + std::to_string(index + 1)});
        if (!phone.open()) continue;
        phone.send(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
        const auto state = phone.read();
        if (state && state->find("clientState") != std::string::npos) ++phones_registered;
    }
    const int rate = churn.rate();
    EXPECT_EQ(plugins_running, 5) << rate << " connections a second";
    EXPECT_EQ(phones_registered, 20) << rate << " connections a second";
    // A churn that did not keep the server at its bound would prove nothing.
    EXPECT_GT(rate, 50);
    EXPECT_GE(count_lines(capture, bound_line), 1u);
}

}  // namespace
}  // namespace quorvane::testing
