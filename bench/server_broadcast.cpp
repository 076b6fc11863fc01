// One outbound frame to every connected client, through the server's own path (each connection's
// channel and writer task, the connections admitted by the real upgrade and connection loop) and
// through a bare Beast broadcast that writes the same shared buffer on each stream (the floor),
// for 1, 100 and 500 clients on loopback. A round ends when every client has the frame. The
// round starts at the broadcast: the action run a press starts in front of it is timed
// by bench_engine_run, so this one times the transport alone. p50 and p99 of the rounds and their
// ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"
#include "server/session/connection_channels.hpp"
#include "tests/support/server/test_server.hpp"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int warm_up_rounds = 20;
constexpr int measured_rounds = 400;
constexpr std::size_t server_threads = 4;

// An itemsState broadcast of one changed item, as the clients receive it.
const std::string& frame_text() {
    static const std::string text =
        R"({"type":"event","event":{"event":"itemsState","payload":[{"id":42,"boardId":3,"row":1,"col":2,)"
        R"("state":{"id":7,"title":{"value":"Mute","align":"bottom","font":null,"color":"#ffffff","size":14},)"
        R"("icon":{"id":null,"path":"/icons/basic/icons/mute.svg","version":1,"color":null,"scale":null,"mode":null},)"
        R"("color":{"value":"#aa3322"}}}]}})";
    return text;
}

// The receiving side: N WebSocket clients that count every frame they read.
class ClientFleet {
public:
    ClientFleet(std::uint16_t port, const std::string& target, int count) {
        for (int index = 0; index < count; ++index) {
            auto client = std::make_shared<websocket::stream<beast::tcp_stream>>(boost::asio::make_strand(io_));
            // The server bounds the connections of one peer address: a hundred leave from each.
            auto& socket = beast::get_lowest_layer(*client).socket();
            socket.open(tcp::v4());
            const auto from = boost::asio::ip::address_v4(boost::asio::ip::address_v4::loopback().to_uint() + index / 100);
            socket.bind(tcp::endpoint(from, 0));
            beast::get_lowest_layer(*client).connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
            beast::get_lowest_layer(*client).socket().set_option(tcp::no_delay(true));
            client->handshake("127.0.0.1:" + std::to_string(port), target);
            clients_.push_back(client);
        }
        for (const auto& client : clients_) read(client, std::make_shared<beast::flat_buffer>());
        for (int thread = 0; thread < 2; ++thread) threads_.emplace_back([this] { io_.run(); });
    }
    ~ClientFleet() {
        for (const auto& client : clients_) {
            boost::asio::post(client->get_executor(), [client] { beast::get_lowest_layer(*client).close(); });
        }
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    [[nodiscard]] std::int64_t received() const { return received_.load(std::memory_order_acquire); }

private:
    void read(const std::shared_ptr<websocket::stream<beast::tcp_stream>>& client,
              const std::shared_ptr<beast::flat_buffer>& buffer) {
        client->async_read(*buffer, [this, client, buffer](beast::error_code error, std::size_t) {
            if (error) return;
            buffer->consume(buffer->size());
            received_.fetch_add(1, std::memory_order_release);
            read(client, buffer);
        });
    }

    boost::asio::io_context io_;
    std::vector<std::shared_ptr<websocket::stream<beast::tcp_stream>>> clients_;
    std::atomic<std::int64_t> received_{0};
    std::vector<std::thread> threads_;
};

// The floor: a bare Beast server that writes one shared buffer on every accepted stream, with
// the least a stream needs to be written correctly: one write at a time, the rest waiting.
class BareBroadcastServer {
    struct Session {
        explicit Session(tcp::socket socket) : stream(std::move(socket)) {}
        websocket::stream<beast::tcp_stream> stream;
        // Used on the session's strand only.
        std::deque<std::shared_ptr<const std::string>> waiting;
        bool writing = false;
    };

public:
    explicit BareBroadcastServer(int count)
        : acceptor_(pool_.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)), expected_(count) {
        pool_.start();
        boost::asio::co_spawn(pool_.executor(), accept_all(), boost::asio::detached);
    }
    ~BareBroadcastServer() {
        pool_.stop();
        pool_.join();
    }

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool wait_for_sessions() const {
        return quorvane::testing::eventually([this] { return accepted_.load() == expected_; });
    }
    void broadcast(const std::shared_ptr<const std::string>& text) {
        for (const auto& session : sessions_) {
            boost::asio::post(session->stream.get_executor(), [session, text] {
                session->waiting.push_back(text);
                if (!session->writing) write_next(session);
            });
        }
    }

private:
    static void write_next(const std::shared_ptr<Session>& session) {
        if (session->waiting.empty()) {
            session->writing = false;
            return;
        }
        session->writing = true;
        auto text = std::move(session->waiting.front());
        session->waiting.pop_front();
        session->stream.async_write(boost::asio::buffer(*text), [session, text](beast::error_code error, std::size_t) {
            if (!error) write_next(session);
        });
    }

    boost::asio::awaitable<void> accept_all() {
        for (int index = 0; index < expected_; ++index) {
            auto [error, socket] = co_await acceptor_.async_accept(boost::asio::make_strand(pool_.executor()),
                                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error) co_return;
            socket.set_option(tcp::no_delay(true));
            auto session = std::make_shared<Session>(std::move(socket));
            co_await session->stream.async_accept(boost::asio::use_awaitable);
            session->stream.text(true);
            sessions_.push_back(session);
            accepted_.fetch_add(1);
        }
    }

    quorvane::async::TaskPool pool_{server_threads};
    tcp::acceptor acceptor_;
    int expected_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::atomic<int> accepted_{0};
};

// The rounds of one benchmark, in microseconds.
std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Runs the rounds: broadcast, then wait until every client has one more frame.
template <typename Broadcast>
void run_rounds(benchmark::State& state, const std::string& key, const ClientFleet& fleet, int clients,
                Broadcast&& broadcast) {
    std::int64_t expected = fleet.received();
    const auto round = [&] {
        const auto start = Clock::now();
        broadcast();
        expected += clients;
        while (fleet.received() < expected) std::this_thread::yield();
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (int index = 0; index < warm_up_rounds; ++index) (void)round();
    auto& rounds = samples()[key];
    for (auto _ : state) {
        const double micros = round();
        rounds.push_back(micros);
        state.SetIterationTime(micros / 1e6);
    }
    state.counters["p50_us"] = percentile(rounds, 0.50);
    state.counters["p99_us"] = percentile(rounds, 0.99);
}

void BareBeastBroadcast(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    BareBroadcastServer server(clients);
    ClientFleet fleet(server.port(), "/", clients);
    if (!server.wait_for_sessions()) {
        state.SkipWithError("clients did not connect");
        return;
    }
    const auto text = std::make_shared<const std::string>(frame_text());
    run_rounds(state, "floor/" + std::to_string(clients), fleet, clients, [&] { server.broadcast(text); });
}

void ServerBroadcast(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    quorvane::testing::TestServer server(server_threads);
    server.start();
    ClientFleet fleet(server.port(), "/ws/client", clients);
    auto& registry = *server.sessions().registry;
    if (!registry.wait_for_size(static_cast<std::size_t>(clients))) {
        state.SkipWithError("clients did not connect");
        return;
    }
    std::vector<quorvane::server::OutboundSender> senders;
    for (const auto& id : registry.connection_ids()) senders.push_back(*registry.outbound(id));
    run_rounds(state, "server/" + std::to_string(clients), fleet, clients, [&] {
        // As the session broadcaster does it: the text written once and shared.
        const auto text = quorvane::server::share_text(frame_text());
        for (const auto& sender : senders) (void)sender.send(text);
    });
    senders.clear();
}

BENCHMARK(BareBeastBroadcast)->Arg(1)->Arg(100)->Arg(500)->Iterations(measured_rounds)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ServerBroadcast)->Arg(1)->Arg(100)->Arg(500)->Iterations(measured_rounds)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The connection log lines would drown the results.
    quorvane::log::set_filter("warn");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nbroadcast round (us)    floor p50   floor p99  server p50  server p99  ratio p50  ratio p99\n");
    for (const int clients : {1, 100, 500}) {
        const auto floor = samples().find("floor/" + std::to_string(clients));
        const auto ours = samples().find("server/" + std::to_string(clients));
        if (floor == samples().end() || ours == samples().end()) continue;
        const double floor_p50 = percentile(floor->second, 0.50);
        const double floor_p99 = percentile(floor->second, 0.99);
        const double our_p50 = percentile(ours->second, 0.50);
        const double our_p99 = percentile(ours->second, 0.99);
        std::printf("%4d clients          %10.1f  %10.1f  %10.1f  %10.1f  %8.2fx  %8.2fx\n", clients, floor_p50, floor_p99,
                    our_p50, our_p99, our_p50 / floor_p50, our_p99 / floor_p99);
    }
    std::printf("targets: p50 within 1.5x of the floor, p99 within 3x\n");
    return 0;
}
