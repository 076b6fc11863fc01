// The whole press road, measured as a user meets it: the built executable on a private data
// folder, an item whose press advances its state, registered clients on the LAN route (policy
// AllowAll), driven by the floor client beside the bare floor server in the same run. Prints
// press -> every-client latency for K clients, throughput with 10 clients pressing, the ratios to
// the floor, start -> "setup complete", idle RSS and the RSS each idle registered client adds.
//
// Each client connects from a loopback address of its own (bench/support/spread_loopback.c is
// preloaded into the floor client), since the server bounds the connections of one peer address.
//
//   bench_press_road [--m 2000] [--warm 200] [--ks 1,10,100,500] [--tput-seconds 5]
//                    [--idle-clients 1000] [--starts 5] [--settle 4000]
//                    [--floor-threads 1] [--flood-clients 16] [--imports 1] [--back-to-back 0]
//                    [--rounds 5] [--keep]
//
// The Node reference (node/server.js beside the floor, set up in the build folder) runs in the
// same run, and the ratios to it are printed beside those to the floor. The three run side by
// side and take turns at each K, for --rounds rounds; each time is the median of its rounds, and
// each ratio the median of the rounds' own ratios.
// Then the same executable is pressed while peers flood the client route with maximal frames and
// with frames far over its bound, and while the editor imports a large profile: p50 / p99
// loaded against idle.
//
// The executable and the floor programs are found where the build put them; QUORVANE_EXECUTABLE,
// FLOOR_SERVER, FLOOR_CLIENT, NODE_SERVER and NODE override them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "application/services/transfer_service/profile_archive.hpp"
#include "bench/support/large_profile.hpp"
#include "desktop/window/editor_host.hpp"
#include "domain/state_snapshot.hpp"
#include "tests/support/desktop/listener.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
    int m = 2000;
    int warm = 200;
    std::string ks = "1,10,100,500";
    double tput_seconds = 5;
    int idle_clients = 1000;
    int starts = 5;
    int floor_threads = 1;
    int flood_clients = 16;
    bool imports = true;
    bool back_to_back = false;
    int rounds = 5;
    // How long the clients of one K are left to register before the first press: 500
    // registrations on a busy machine take more than a second.
    int settle_ms = 4000;
    bool keep = false;
};

std::string from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The run's private folder, removed when a run fails too.
fs::path& run_folder() {
    static fs::path folder;
    return folder;
}

// The children still running; a failed run ends them rather than leave servers behind.
std::set<pid_t>& running_children() {
    static std::set<pid_t> children;
    return children;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_press_road: %s\n", what.c_str());
    for (const pid_t pid : running_children()) ::kill(pid, SIGKILL);
    for (const pid_t pid : running_children()) ::waitpid(pid, nullptr, 0);
    if (!run_folder().empty()) {
        std::error_code ignored;
        fs::remove_all(run_folder(), ignored);
    }
    std::exit(1);
}

// From below the ephemeral range, so that no other socket on a busy machine takes it before the
// server it is stored for binds it.
std::uint16_t free_port() { return quorvane::testing::unused_port(); }

// True once a connection to the port on loopback succeeds, trying until `limit`.
bool accepts(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        boost::asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code error;
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
        if (!error) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A child process whose standard output (and error) comes back on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // No display: the executable must not open a browser window for the bench.
        if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=")) continue;
        bool replaced = false;
        for (const auto& extra : extra_env) {
            if (text.substr(0, text.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
        }
        if (!replaced) env_text.push_back(text);
    }
    for (const auto& extra : extra_env) env_text.push_back(extra);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    Child child;
    const int spawned =
        ::posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) die("cannot start " + args[0] + ": " + std::strerror(spawned));
    child.out = pipe_fds[0];
    running_children().insert(child.pid);
    return child;
}

// Reads the child's output until a line holds `marker`; false on time-out or end of output.
bool wait_for_line(const Child& child, const std::string& marker, std::chrono::milliseconds limit,
                   std::string* seen = nullptr) {
    std::string pending;
    const auto until = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < until) {
        pollfd poll_fd{child.out, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(&poll_fd, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
        const ssize_t got = ::read(child.out, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
        if (seen != nullptr) seen->append(buffer, static_cast<std::size_t>(got));
        if (pending.find(marker) != std::string::npos) return true;
        if (pending.size() > 1 << 20) pending.erase(0, pending.size() - marker.size());
    }
    return false;
}

// Keeps reading a child's output so that its writes never block; the text is dropped.
std::thread drain(int fd) {
    return std::thread([fd] {
        char buffer[65536];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
}

std::string run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const Child child = spawn(args, env);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(child.out, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    running_children().erase(child.pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed:\n" + text);
    return text;
}

void stop(Child& child) {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 100 && !ended; ++waited) {
        ended = ::waitpid(child.pid, &status, WNOHANG) == child.pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
    }
    running_children().erase(child.pid);
    child.pid = -1;
}

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// A server of the comparison, started and left running until the object goes.
struct Server {
    Child child;
    std::thread drainer;

    Server(const std::vector<std::string>& args, std::uint16_t port, const char* what) {
        child = spawn(args, {});
        drainer = drain(child.out);
        // A fixed pause was too short on a busy machine: wait until the server accepts.
        if (!accepts(port, std::chrono::seconds(10))) die(std::string(what) + " did not listen");
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        stop(child);
        ::close(child.out);
        drainer.join();
    }
};

// The executable on the data folder: started, timed to "setup complete", left running.
struct Quorvane {
    Child child;
    double setup_ms = 0;
    std::thread drainer;

    Quorvane(const std::string& executable, const fs::path& xdg) {
        const auto start = Clock::now();
        child = spawn({executable}, {"XDG_DATA_HOME=" + xdg.string(), "NO_COLOR=1"});
        std::string seen;
        if (!wait_for_line(child, "setup complete", std::chrono::seconds(20), &seen)) {
            stop(child);
            die("the executable did not report \"setup complete\":\n" + seen);
        }
        setup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        drainer = drain(child.out);
    }
    ~Quorvane() {
        stop(child);
        ::close(child.out);
        if (drainer.joinable()) drainer.join();
    }
};

void exec_sql(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "unknown";
        sqlite3_free(error);
        die("seeding failed: " + text + "\n" + sql);
    }
}

std::int64_t query_int(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    if (sqlite3_step(statement) != SQLITE_ROW) die("no row for " + sql);
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// Puts an item with two states in the first cell of the first board; its press trigger runs
// "next-state", so every press writes the item and announces "itemsState". Gives the item id.
std::int64_t seed_item(const fs::path& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) die("cannot open " + database.string());
    const std::int64_t board = query_int(db, "SELECT id FROM board ORDER BY id LIMIT 1");
    exec_sql(db, "BEGIN");
    exec_sql(db, "DELETE FROM item WHERE board_id = " + std::to_string(board) + " AND row = 0 AND col = 0");
    exec_sql(db, "INSERT INTO item (board_id, row, col, state) VALUES (" + std::to_string(board) +
                     ", 0, 0, NULL)");
    const std::int64_t item = sqlite3_last_insert_rowid(db);
    std::vector<std::int64_t> states;
    for (const char* name : {"bench-off", "bench-on"}) {
        exec_sql(db, "INSERT INTO state (uuid, item_id, title) VALUES ('" + std::string(name) + "-" +
                         std::to_string(item) + "', " + std::to_string(item) + ", 'State')");
        states.push_back(sqlite3_last_insert_rowid(db));
        exec_sql(db, "INSERT INTO title (state_id, font, title, align, color, size) VALUES (" +
                         std::to_string(states.back()) + ", 'Arial', '" + name +
                         "', 'bottom', '#ffffff', 14)");
    }
    exec_sql(db, "INSERT INTO action_list DEFAULT VALUES");
    const std::int64_t list = sqlite3_last_insert_rowid(db);
    exec_sql(db, "INSERT INTO trigger (action_list_id, item_id, type) VALUES (" + std::to_string(list) +
                     ", " + std::to_string(item) + ", 'press')");
    exec_sql(db,
             "INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings, enabled) VALUES "
             "('bench-advance-" +
                 std::to_string(item) + "', " + std::to_string(list) +
                 ", 'next-state', 'system', 0, NULL, 1)");
    quorvane::domain::StateSnapshot snapshot;
    snapshot.id = static_cast<std::int32_t>(states.front());
    snapshot.uuid = "bench-off-" + std::to_string(item);
    const auto text = quorvane::domain::write_state_snapshot(snapshot);
    if (!text || !*text) die("cannot write the state snapshot");
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "UPDATE item SET state = ? WHERE id = ?", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, (*text)->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, item);
    if (sqlite3_step(statement) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    exec_sql(db, "COMMIT");
    sqlite3_close(db);
    return item;
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
};
struct FloorRun {
    std::map<int, Latency> latency;
    double presses_per_s = 0;
};

double field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) die("no " + name + " in: " + line);
    return std::stod(line.substr(at + name.size() + 2));
}

FloorRun parse_floor_output(const std::string& text) {
    FloorRun run;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("latency ")) {
            run.latency[static_cast<int>(field(line, "k"))] = {field(line, "p50"), field(line, "p99"),
                                                               field(line, "max")};
        } else if (line.starts_with("throughput ")) {
            run.presses_per_s = field(line, "presses_per_s");
        }
    }
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each figure of the runs on its own: the median of one K's p50s, of its p99s, of the throughputs.
FloorRun median_run(const std::vector<FloorRun>& runs) {
    FloorRun result;
    std::set<int> ks;
    for (const auto& run : runs)
        for (const auto& [k, latency] : run.latency) ks.insert(k);
    for (const int k : ks) {
        std::vector<double> p50s, p99s, maxes;
        for (const auto& run : runs) {
            if (const auto found = run.latency.find(k); found != run.latency.end()) {
                p50s.push_back(found->second.p50);
                p99s.push_back(found->second.p99);
                maxes.push_back(found->second.max);
            }
        }
        result.latency[k] = {median(p50s), median(p99s), median(maxes)};
    }
    std::vector<double> rates;
    for (const auto& run : runs) rates.push_back(run.presses_per_s);
    result.presses_per_s = median(rates);
    return result;
}

// Each round's own ratio, ours to theirs, then the median over the rounds: the turns of one
// round are seconds apart, so a round that the machine slowed for both cancels out.
FloorRun median_ratios(const std::vector<FloorRun>& ours, const std::vector<FloorRun>& theirs) {
    std::vector<FloorRun> ratios;
    for (std::size_t round = 0; round < std::min(ours.size(), theirs.size()); ++round) {
        FloorRun ratio;
        for (const auto& [k, latency] : ours[round].latency) {
            const auto found = theirs[round].latency.find(k);
            if (found == theirs[round].latency.end()) continue;
            ratio.latency[k] = {latency.p50 / found->second.p50, latency.p99 / found->second.p99,
                                latency.max / found->second.max};
        }
        if (theirs[round].presses_per_s > 0)
            ratio.presses_per_s = ours[round].presses_per_s / theirs[round].presses_per_s;
        ratios.push_back(std::move(ratio));
    }
    return median_run(ratios);
}

// "1,10,100" -> {"1", "10", "100"}
std::vector<std::string> split_ks(const std::string& ks) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < ks.size();) {
        const std::size_t comma = std::min(ks.find(',', from), ks.size());
        if (comma > from) parts.push_back(ks.substr(from, comma - from));
        from = comma + 1;
    }
    return parts;
}

std::vector<std::string> client_args(const std::string& client, const Options& options, std::uint16_t port) {
    return {client,
            "--port",
            std::to_string(port),
            "--ks",
            options.ks,
            "--m",
            std::to_string(options.m),
            "--warm",
            std::to_string(options.warm),
            "--settle",
            std::to_string(options.settle_ms),
            "--tput-clients",
            "10",
            "--tput-seconds",
            std::to_string(options.tput_seconds)};
}

// RSS that `count` registered clients add to the idle executable, in kB per client.
double rss_per_idle_client(const Quorvane& app, std::uint16_t port, int count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = rss_kb(app.child.pid);
    boost::asio::io_context io;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> clients;
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    for (int index = 0; index < count; ++index) {
        auto client = std::make_unique<websocket::stream<tcp::socket>>(io);
        // One loopback address per client: the server bounds the connections of one peer address.
        client->next_layer().open(tcp::v4());
        client->next_layer().bind(tcp::endpoint(
            boost::asio::ip::address_v4(boost::asio::ip::address_v4::loopback().to_uint() + 1 + index), 0));
        client->next_layer().connect(endpoint);
        client->handshake("127.0.0.1:" + std::to_string(port), "/ws/client");
        client->text(true);
        client->write(boost::asio::buffer(
            R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"idle-)" +
            std::to_string(index) + R"("}}})"));
        clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = rss_kb(app.child.pid);
    for (auto& client : clients) {
        beast::error_code ignored;
        client->next_layer().close(ignored);
    }
    return static_cast<double>(after - before) / count;
}

// Peers that send one JSON array of `bytes` after another on the client route, each from a
// loopback address of its own, reconnecting whenever the server closes them.
class Flood {
public:
    Flood(std::uint16_t port, int clients, std::size_t bytes) {
        std::string frame = "[";
        while (frame.size() + 3 < bytes) frame += "0,";
        frame += "0]";
        for (int index = 0; index < clients; ++index) {
            threads_.emplace_back([this, port, index, frame] { run(port, index, frame); });
        }
    }
    ~Flood() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    [[nodiscard]] std::uint64_t frames() const { return frames_.load(); }
    [[nodiscard]] std::uint64_t connections() const { return connections_.load(); }

private:
    void run(std::uint16_t port, int index, const std::string& frame) {
        const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
        // Far from the addresses the measuring clients use.
        const auto own =
            boost::asio::ip::address_v4(boost::asio::ip::make_address_v4("127.3.0.1").to_uint() + index);
        while (!stop_) {
            boost::asio::io_context io;
            websocket::stream<tcp::socket> peer(io);
            beast::error_code error;
            peer.next_layer().open(tcp::v4(), error);
            if (!error) peer.next_layer().bind(tcp::endpoint(own, 0), error);
            if (!error) peer.next_layer().connect(endpoint, error);
            if (!error) peer.handshake("127.0.0.1:" + std::to_string(port), "/ws/client", error);
            if (error) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            ++connections_;
            peer.text(true);
            // The socket is closed by the server's bound; a blocked write must still end.
            ::timeval limit{0, 200'000};
            ::setsockopt(peer.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            while (!stop_) {
                peer.write(boost::asio::buffer(frame), error);
                if (error) break;
                ++frames_;
            }
            peer.next_layer().close(error);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> connections_{0};
    std::vector<std::thread> threads_;
};

// The editor host's address, as the running executable writes it into its data folder:
// "http://<host>:<port>/#token=<token>".
struct EditorAddress {
    std::string host;  // with the port, as the Host header must carry it
    std::uint16_t port = 0;
    std::string token;
};

EditorAddress read_editor_address(const fs::path& data) {
    const fs::path file = data / quorvane::desktop::editor_url_file;
    std::string text;
    for (int waited = 0; waited < 200 && text.empty(); ++waited) {
        std::ifstream(file) >> text;
        if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string scheme = "http://", marker = "/#token=";
    const auto token_at = text.find(marker);
    const auto colon = text.rfind(':', token_at);
    if (!text.starts_with(scheme) || token_at == std::string::npos || colon == std::string::npos ||
        colon < scheme.size())
        die("no editor address in " + file.string() + ": \"" + text + "\"");
    EditorAddress address;
    address.host = text.substr(scheme.size(), token_at - scheme.size());
    address.port = static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1, token_at - colon - 1)));
    address.token = text.substr(token_at + marker.size());
    return address;
}

// The editor page's side of the IPC socket: one call at a time, its answer awaited; the event
// frames in between are skipped.
class EditorCalls {
public:
    explicit EditorCalls(const EditorAddress& address) : socket_(io_) {
        socket_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), address.port));
        socket_.set_option(websocket::stream_base::decorator([token = address.token](websocket::request_type& request) {
            request.set(beast::http::field::authorization, "Bearer " + token);
        }));
        socket_.handshake(address.host, "/ipc");
        socket_.text(true);
    }

    // The command's answer frame; a refused call or a failed command ends the run.
    std::string call(const std::string& command, const std::string& args_json) {
        const std::string id = std::to_string(++last_id_);
        socket_.write(boost::asio::buffer(R"({"id":)" + id + R"(,"cmd":")" + command + R"(","args":)" + args_json + "}"));
        for (;;) {
            beast::flat_buffer buffer;
            socket_.read(buffer);
            std::string frame = beast::buffers_to_string(buffer.data());
            if (!frame.starts_with(R"({"id":)" + id + ",")) continue;
            if (frame.find(R"("success":true)") == std::string::npos) die(command + " failed: " + frame);
            return frame;
        }
    }

private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
    std::int64_t last_id_ = 0;
};

// A registered client that only reads: registered last, it is the current client the editor's
// profile switches move, so the measuring clients get no frame but the press's.
class CurrentClient {
public:
    CurrentClient(std::uint16_t port, const std::string& name, const boost::asio::ip::address_v4& from)
        : socket_(io_) {
        socket_.next_layer().open(tcp::v4());
        socket_.next_layer().bind(tcp::endpoint(from, 0));
        socket_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        socket_.handshake("127.0.0.1:" + std::to_string(port), "/ws/client");
        socket_.text(true);
        socket_.write(boost::asio::buffer(
            R"({"type":"event","event":{"event":"clientRegister","payload":{"name":")" + name + R"("}}})"));
        reader_ = std::thread([this] {
            beast::error_code error;
            while (!error) {
                beast::flat_buffer buffer;
                socket_.read(buffer, error);
            }
        });
    }
    CurrentClient(const CurrentClient&) = delete;
    CurrentClient& operator=(const CurrentClient&) = delete;
    ~CurrentClient() {
        beast::error_code ignored;
        socket_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        reader_.join();
        socket_.next_layer().close(ignored);
    }

private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
    std::thread reader_;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string key = argv[index];
        if (key == "--keep") {
            options.keep = true;
            continue;
        }
        if (index + 1 >= argc) die("missing value for " + key);
        const std::string value = argv[++index];
        if (key == "--m")
            options.m = std::stoi(value);
        else if (key == "--warm")
            options.warm = std::stoi(value);
        else if (key == "--ks")
            options.ks = value;
        else if (key == "--tput-seconds")
            options.tput_seconds = std::stod(value);
        else if (key == "--idle-clients")
            options.idle_clients = std::stoi(value);
        else if (key == "--starts")
            options.starts = std::stoi(value);
        else if (key == "--settle")
            options.settle_ms = std::stoi(value);
        else if (key == "--floor-threads")
            options.floor_threads = std::stoi(value);
        else if (key == "--flood-clients")
            options.flood_clients = std::stoi(value);
        else if (key == "--imports")
            options.imports = std::stoi(value) != 0;
        else if (key == "--back-to-back")
            options.back_to_back = std::stoi(value) != 0;
        else if (key == "--rounds")
            options.rounds = std::max(1, std::stoi(value));
        else
            die("unknown option " + key);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const std::string executable = from_env("QUORVANE_EXECUTABLE", QUORVANE_EXECUTABLE_PATH);
    const std::string floor_server = from_env("FLOOR_SERVER", FLOOR_SERVER_PATH);
    const std::string floor_client = from_env("FLOOR_CLIENT", FLOOR_CLIENT_PATH);
    const std::string spread = from_env("SPREAD_LOOPBACK", SPREAD_LOOPBACK_PATH);
    const std::string node_server = from_env("NODE_SERVER", NODE_SERVER_PATH);
    const std::string node = from_env("NODE", NODE_PROGRAM_PATH);
    // Every server sees each client from an address of its own, as on a LAN.
    // Each client run starts where the last left off: a server can still be closing the
    // connections of the run before, and a new device would not come from their addresses.
    unsigned next_address = 0;
    const auto client_env = [&](unsigned connections) {
        std::vector<std::string> env;
        if (spread.empty()) return env;
        env.push_back("LD_PRELOAD=" + spread);
        env.push_back("SPREAD_LOOPBACK_FROM=" + std::to_string(next_address));
        next_address += connections;
        return env;
    };
    const auto connections_of = [](const std::string& ks) {
        unsigned total = 16;  // the throughput's clients, and a margin
        for (const auto& k : split_ks(ks)) total += static_cast<unsigned>(std::stoul(k));
        return total;
    };

    char folder_template[] = "/tmp/quorvane-press-road-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) die("mkdtemp failed");
    const fs::path root = folder_template;
    if (!options.keep) run_folder() = root;
    const fs::path data = root / "quorvane";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    const std::uint16_t port = free_port();
    std::ofstream(data / "store.json")
        << R"({"settings":{"tray":false,"port":)" << port << R"(,"connection_policy":"AllowAll"}})";

    // The first start creates the database and the default profile; the item goes in after it.
    double cold_setup_ms = 0;
    {
        Quorvane first(executable, root);
        cold_setup_ms = first.setup_ms;
    }
    const std::int64_t item = seed_item(data / "db.sqlite");

    // Warm starts: the median of several, as one start on a busy machine says little.
    std::vector<double> starts;
    for (int index = 0; index < options.starts; ++index)
        starts.push_back(Quorvane(executable, root).setup_ms);
    std::sort(starts.begin(), starts.end());

    const auto press_args = [&](const std::string& ks, int m, double tput_seconds) {
        Options run = options;
        run.ks = ks;
        run.m = m;
        run.tput_seconds = tput_seconds;
        auto args = client_args(floor_client, run, port);
        args.insert(args.end(),
                    {"--path", "/ws/client", "--register",
                     R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"bench-{i}"}}})",
                     "--press",
                     R"({"type":"event","event":{"event":"press","payload":)" + std::to_string(item) + "}}"});
        return args;
    };
    const bool with_node = !node_server.empty() && fs::exists(node_server);
    if (!with_node) std::printf("no Node reference (set NODE_SERVER to its server.js)\n");
    const std::vector<std::string> ks = split_ks(options.ks);

    // The three servers run side by side for a round and take turns at each K, and then for the
    // throughput, the first of them changing from round to round; each time is the median of its
    // rounds. A turn of each is seconds from the others', where a whole pass of each was
    // minutes apart and measured the machine's drift as much as the servers.
    std::vector<FloorRun> floor_rounds, node_rounds, road_rounds;
    long idle_kb = 0;
    for (int round = 0; round < options.rounds; ++round) {
        const std::uint16_t floor_port = free_port();
        const Server floor_run(
            {floor_server, "--port", std::to_string(floor_port), "--threads",
             std::to_string(options.floor_threads), "--db", (root / "floor.sqlite").string()},
            floor_port, "the floor server");
        const std::uint16_t node_port = with_node ? free_port() : 0;
        std::optional<Server> node_run;
        if (with_node)
            node_run.emplace(std::vector<std::string>{node, node_server, std::to_string(node_port),
                                                      (root / "node.sqlite").string()},
                             node_port, "the Node reference");
        Quorvane app(executable, root);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Idle before any client has registered: later rounds start with the first's clients.
        if (round == 0) idle_kb = rss_kb(app.child.pid);

        FloorRun rounds[3];
        // One turn of one server (0 floor, 1 Node, 2 quorvane): one K, or the throughput.
        const auto turn = [&](int server, const std::string& k, double tput_seconds) {
            if (server == 1 && !with_node) return;
            Options run = options;
            run.ks = k;
            run.tput_seconds = tput_seconds;
            const auto args = server == 2
                                  ? press_args(k, options.m, tput_seconds)
                                  : client_args(floor_client, run, server == 0 ? floor_port : node_port);
            const FloorRun got = parse_floor_output(run_to_end(args, client_env(connections_of(k))));
            for (const auto& [at, latency] : got.latency) rounds[server].latency[at] = latency;
            if (tput_seconds > 0) rounds[server].presses_per_s = got.presses_per_s;
        };
        for (const auto& k : ks)
            for (int server = 0; server < 3; ++server) turn((round + server) % 3, k, 0);
        if (options.tput_seconds > 0)
            for (int server = 0; server < 3; ++server) turn((round + server) % 3, "", options.tput_seconds);
        floor_rounds.push_back(rounds[0]);
        if (with_node) node_rounds.push_back(rounds[1]);
        road_rounds.push_back(rounds[2]);
    }
    const FloorRun floor = median_run(floor_rounds);
    const FloorRun road = median_run(road_rounds);
    const std::optional<FloorRun> reference =
        with_node ? std::optional<FloorRun>(median_run(node_rounds)) : std::nullopt;

    double per_client_kb = 0;
    struct Flooded {
        std::string what;
        FloorRun idle, loaded;
        std::uint64_t frames = 0, connections = 0;
    };
    std::vector<Flooded> floods;
    if (options.flood_clients > 0) {
        Quorvane app(executable, root);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The largest message the client route takes, then one far over its bound; idle and
        // loaded take turns as the servers do above.
        for (const auto& [bytes, what] :
             {std::pair<std::size_t, std::string>{64 * 1024 - 64, "64 KiB arrays"},
              std::pair<std::size_t, std::string>{1024 * 1024, "1 MiB arrays"}}) {
            Flooded flooded;
            flooded.what = what;
            std::vector<FloorRun> idle_rounds, loaded_rounds;
            for (int round = 0; round < options.rounds; ++round) {
                idle_rounds.push_back(parse_floor_output(
                    run_to_end(press_args("1,10", 1000, 0), client_env(connections_of("1,10")))));
                Flood flood(port, options.flood_clients, bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                loaded_rounds.push_back(parse_floor_output(
                    run_to_end(press_args("1,10", 1000, 0), client_env(connections_of("1,10")))));
                flooded.frames += flood.frames();
                flooded.connections += flood.connections();
            }
            flooded.idle = median_run(idle_rounds);
            flooded.loaded = median_run(loaded_rounds);
            floods.push_back(std::move(flooded));
        }
    }
    // A large profile imported through the editor while a client presses: one import, begun as
    // the measured presses begin (or, with --back-to-back 1, one import after another for the
    // whole run); idle and loaded take turns. Each K is a run of its own, since the importer's
    // client must register after the measuring clients to be the one the imports' profile
    // switches move.
    struct Imported {
        FloorRun idle, loaded;
        std::vector<double> import_ms;
    };
    std::optional<Imported> imported;
    if (options.imports) {
        Quorvane app(executable, root);
        EditorCalls calls(read_editor_address(data));
        const fs::path archive = data / quorvane::desktop::editor_upload_folder / "large-profile.zip";
        {
            const auto bytes = quorvane::application::build_profile_archive(
                quorvane::bench::large_profile_document(), quorvane::bench::large_profile_assets());
            if (!bytes) die("cannot build the large profile: " + bytes.error().text());
            fs::create_directories(archive.parent_path());
            std::ofstream(archive, std::ios::binary) << *bytes;
        }
        const std::string import_args = R"({"path":")" + archive.string() + R"("})";
        Imported result;
        const auto import_once = [&] {
            const auto start = Clock::now();
            calls.call("import_profile", import_args);
            result.import_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        import_once();
        std::vector<FloorRun> idle_rounds, loaded_rounds;
        unsigned importers = 0;
        for (int round = 0; round < options.rounds; ++round) {
            FloorRun idle, loaded;
            for (const std::string k : {"1", "10"}) {
                for (const auto& [at, latency] :
                     parse_floor_output(run_to_end(press_args(k, options.m, 0), client_env(connections_of(k))))
                         .latency)
                    idle.latency[at] = latency;
                std::atomic<bool> done{false};
                std::string output;
                std::thread presses([&, args = press_args(k, options.m, 0), env = client_env(connections_of(k))] {
                    output = run_to_end(args, env);
                    done = true;
                });
                // The floor client registers its clients at once, then waits out the settle.
                const auto started = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(options.settle_ms / 4));
                {
                    const CurrentClient importer(
                        port, "importer-" + std::to_string(importers),
                        boost::asio::ip::address_v4(
                            boost::asio::ip::make_address_v4("127.4.0.1").to_uint() + importers));
                    ++importers;
                    std::this_thread::sleep_until(started + std::chrono::milliseconds(options.settle_ms + 50));
                    do {
                        import_once();
                    } while (options.back_to_back && !done);
                }
                presses.join();
                for (const auto& [at, latency] : parse_floor_output(output).latency) loaded.latency[at] = latency;
            }
            idle_rounds.push_back(std::move(idle));
            loaded_rounds.push_back(std::move(loaded));
        }
        result.idle = median_run(idle_rounds);
        result.loaded = median_run(loaded_rounds);
        imported = std::move(result);
    }
    // Restarted, so that the latency runs' connections leave nothing behind in the figure.
    if (options.idle_clients > 0) {
        Quorvane app(executable, root);
        per_client_kb = rss_per_idle_client(app, port, options.idle_clients);
    }

    const FloorRun node_run = reference.value_or(FloorRun{});
    const auto at = [](const FloorRun& run, int k) {
        return run.latency.count(k) != 0 ? run.latency.at(k) : Latency{};
    };
    const FloorRun to_floor = median_ratios(road_rounds, floor_rounds);
    const FloorRun to_node = median_ratios(road_rounds, node_rounds);
    std::printf("\npress -> every client, p50 in microseconds\n");
    std::printf("| K | floor | node | quorvane | quorvane / floor | quorvane / node |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [k, quorvane] : road.latency) {
        std::printf("| %d | %.0f | %.0f | %.0f | %.2fx | %.2fx |\n", k, at(floor, k).p50, at(node_run, k).p50,
                    quorvane.p50, at(to_floor, k).p50, at(to_node, k).p50);
    }
    std::printf("| throughput, 10 clients (presses/s) | %.0f | %.0f | %.0f | %.2fx | %.2fx |\n",
                floor.presses_per_s, node_run.presses_per_s, road.presses_per_s, to_floor.presses_per_s,
                to_node.presses_per_s);
    std::printf("\npress -> every client, p99 in microseconds\n");
    std::printf("| K | floor | node | quorvane | quorvane / floor | quorvane / node |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [k, quorvane] : road.latency) {
        std::printf("| %d | %.0f | %.0f | %.0f | %.2fx | %.2fx |\n", k, at(floor, k).p99, at(node_run, k).p99,
                    quorvane.p99, at(to_floor, k).p99, at(to_node, k).p99);
    }
    std::printf(
        "\neach time above: the median of %d rounds; each ratio: the median of the rounds' own ratios.\n"
        "the ratios of the medians, p50 / floor and p50 / node:",
        options.rounds);
    for (const auto& [k, quorvane] : road.latency)
        std::printf(" K=%d %.2fx, %.2fx;", k, quorvane.p50 / at(floor, k).p50,
                    quorvane.p50 / at(node_run, k).p50);
    std::printf(" throughput %.2fx, %.2fx\n", road.presses_per_s / floor.presses_per_s,
                road.presses_per_s / node_run.presses_per_s);
    std::printf("p50 per round (floor / node / quorvane):\n");
    for (std::size_t round = 0; round < road_rounds.size(); ++round) {
        std::printf("round %zu:", round + 1);
        for (const auto& [k, quorvane] : road_rounds[round].latency) {
            const FloorRun none;
            std::printf(" K=%d %.0f / %.0f / %.0f;", k, at(floor_rounds[round], k).p50,
                        at(round < node_rounds.size() ? node_rounds[round] : none, k).p50, quorvane.p50);
        }
        std::printf(" presses/s %.0f / %.0f / %.0f\n", floor_rounds[round].presses_per_s,
                    round < node_rounds.size() ? node_rounds[round].presses_per_s : 0.0,
                    road_rounds[round].presses_per_s);
    }
    if (!floods.empty()) {
        std::printf("\npress -> every client while %d peers send frames on the client route, microseconds\n",
                    options.flood_clients);
        std::printf(
            "| frames | K | idle p50 | loaded p50 | idle p99 | loaded p99 | loaded p99 / idle p99 |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const auto& flooded : floods) {
            for (const auto& [k, loaded] : flooded.loaded.latency) {
                const Latency idle = at(flooded.idle, k);
                std::printf("| %s | %d | %.0f | %.0f | %.0f | %.0f | %.2fx |\n", flooded.what.c_str(), k,
                            idle.p50, loaded.p50, idle.p99, loaded.p99, loaded.p99 / idle.p99);
            }
            std::printf("| %s: %llu frames sent, %llu connections over the rounds | | | | | | |\n",
                        flooded.what.c_str(), static_cast<unsigned long long>(flooded.frames),
                        static_cast<unsigned long long>(flooded.connections));
        }
    }
    if (imported) {
        std::vector<double> import_ms = imported->import_ms;
        std::sort(import_ms.begin(), import_ms.end());
        std::printf("\npress -> every client while the editor imports a large profile (%d boards x %d items x %d "
                    "states), %s, microseconds\n",
                    quorvane::bench::large_profile_boards, quorvane::bench::large_profile_items_per_board,
                    quorvane::bench::large_profile_states_per_item,
                    options.back_to_back ? "one import after another" : "one import a run");
        std::printf("| K | idle p50 | loaded p50 | idle p99 | loaded p99 | loaded p99 / idle p99 | idle max | loaded max |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (const auto& [k, loaded] : imported->loaded.latency) {
            const Latency idle = at(imported->idle, k);
            std::printf("| %d | %.0f | %.0f | %.0f | %.0f | %.2fx | %.0f | %.0f |\n", k, idle.p50, loaded.p50, idle.p99,
                        loaded.p99, loaded.p99 / idle.p99, idle.max, loaded.max);
        }
        std::printf("%zu imports, each %.0f ms median (%.0f .. %.0f) from call to answer\n", import_ms.size(),
                    median(import_ms), import_ms.front(), import_ms.back());
    }
    if (!starts.empty()) {
        std::printf(
            "\nstart -> \"setup complete\": %.0f ms median of %zu warm starts (%.0f .. %.0f); first start, "
            "new database: %.0f ms\n",
            starts[starts.size() / 2], starts.size(), starts.front(), starts.back(), cold_setup_ms);
    }
    std::printf("idle RSS: %.1f MB\n", static_cast<double>(idle_kb) / 1024.0);
    if (options.idle_clients > 0) {
        std::printf("RSS per idle registered client (%d clients): %.1f kB\n", options.idle_clients,
                    per_client_kb);
    }
    if (!options.keep)
        fs::remove_all(root);
    else
        std::printf("data folder kept: %s\n", root.c_str());
    return 0;
}
