// Round-trip latency of one small message over loopback TCP, in the same run:
//   PlainTcpPingPong          blocking sockets, one thread each side: the kernel's floor;
//   AsioCoroutinePingPong     the same bytes through Asio coroutines on the runtime's pool:
//                             the floor of any asynchronous design on these threads;
//   FramedConnectionPingPong  the framed transport (strand, FIFO writer, frame queue);
//   SecureChannelRoundTrip    a ping through two secure channels answered with a pong
//                             (encode, seal, frame, open, decode on each side).
// Each exchange moves a frame as long as a sealed ping. The asynchronous ones run batches of
// round trips inside one coroutine, as a phone's connection task would; "per_round_trip" is the
// figure to compare.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <memory>
#include <thread>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Runtime.hpp"

using namespace tetherkit;
using tcp = asio::ip::tcp;

namespace {

// Round trips per iteration. Spawning the coroutine and waking the benchmark thread happen once
// per batch, so each trip carries a hundredth of that cost.
constexpr int batch = 100;
constexpr std::size_t poolThreads = 2;

// Measured from a real encoded ping plus the cipher's tag, so it follows any change in the message
// format. The two raw socket tests add 4 bytes to it themselves; FramedConnectionPingPong sends a
// payload of exactly this size.
std::size_t sealedPingSize() { return json::dump(encodeMessage(message::Ping{})).size() + crypto::aead::tagSize; }

// The rate is inverted, so the counter shows seconds per trip: 50 iterations of 100 trips in 0.5 s
// are 10,000 trips per second, shown as 100 µs. `perIteration` must match the trips the loop
// really makes.
void reportRoundTrips(benchmark::State& state, int perIteration) {
    state.counters["per_round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * perIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `batch` round trips of `roundTrip` per iteration inside one coroutine on the pool.
void runBatches(benchmark::State& state, Runtime& runtime, std::function<asio::awaitable<bool>()> roundTrip) {
    for (auto _ : state) {
        // get() blocks the benchmark thread until the coroutine is done, which is what makes
        // capturing `roundTrip` by reference valid. An exception thrown in a trip comes out here
        // too.
        bool alive = asio::co_spawn(runtime.executor(), [&roundTrip]() -> asio::awaitable<bool> {
                         // The trips run strictly one after another, and the first that returns
                         // false ends the batch, which the caller reports as a dead link.
                         for (int i = 0; i < batch; ++i)
                             if (!co_await roundTrip()) co_return false;
                         co_return true;
                     }, asio::use_future).get();
        if (!alive) {
            state.SkipWithError("the link ended");
            break;
        }
    }
    reportRoundTrips(state, batch);
}

struct SocketPair {
    // Port 0 lets the system pick a free port, which the client then reads from local_endpoint().
    // The acceptor already listens once constructed, so the kernel can complete the connect before
    // accept() is called, and one thread can do both.
    explicit SocketPair(asio::any_io_executor executor) : acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
                                                          client(executor) {
        client.connect(acceptor.local_endpoint());
        server.emplace(acceptor.accept());
        // Turns off Nagle's algorithm on both ends; otherwise a small frame could be held back for
        // an acknowledgement, and the figure would show that wait.
        client.set_option(tcp::no_delay(true));
        server->set_option(tcp::no_delay(true));
    }
    tcp::acceptor acceptor;
    tcp::socket client;
    // Optional because the accepted socket exists only after the client has connected in the
    // constructor body.
    std::optional<tcp::socket> server;
};

// Two connected FramedConnections on 127.0.0.1.
struct Link {
    explicit Link(Runtime& runtime) {
        tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        phone = std::make_shared<FramedConnection>(FramedConnection::Endpoint{"127.0.0.1", acceptor.local_endpoint().port()},
                                                   runtime.executor());
        // Started on the pool, not waited for, because this thread has to accept the other end.
        // Its future is collected last, once both sides are under way, and rethrows what start()
        // threw.
        auto started = asio::co_spawn(runtime.executor(), phone->start(), asio::use_future);
        mac = std::make_shared<FramedConnection>(acceptor.accept());
        asio::co_spawn(runtime.executor(), mac->start(), asio::use_future).get();
        started.get();
    }
    // A Link is declared after its Runtime in the benchmarks, so it is destroyed first and closes
    // both ends while the runtime still exists.
    ~Link() {
        phone->close();
        mac->close();
    }
    std::shared_ptr<FramedConnection> phone, mac;
};

// Every byte is the same `fill`, so two fill values give two different keys of the size the cipher
// wants.
crypto::SecretBytes key(std::byte fill) {
    crypto::SecretBytes out(crypto::aead::keySize);
    for (auto& b : out.mutableView()) b = fill;
    return out;
}

void PlainTcpPingPong(benchmark::State& state) {
    asio::io_context context;
    SocketPair sockets(context.get_executor());
    const std::size_t frameSize = 4 + sealedPingSize();
    std::thread echo([&] {
        Bytes frame(frameSize);
        boost::system::error_code error;
        // Echoes whole frames until a read comes up short, which is what the shutdown at the end
        // of the benchmark brings about.
        while (asio::read(*sockets.server, asio::buffer(frame), error) == frameSize)
            asio::write(*sockets.server, asio::buffer(frame), error);
    });
    Bytes out(frameSize, std::byte{1}), in(frameSize);
    for (auto _ : state) {
        asio::write(sockets.client, asio::buffer(out));
        asio::read(sockets.client, asio::buffer(in));
    }
    reportRoundTrips(state, 1);
    // Must come before join(): the echo thread is blocked in its read and would otherwise never
    // return.
    sockets.client.shutdown(tcp::socket::shutdown_both);
    echo.join();
}
BENCHMARK(PlainTcpPingPong)->UseRealTime();

void AsioCoroutinePingPong(benchmark::State& state) {
    Runtime runtime(poolThreads);
    SocketPair sockets(runtime.executor());
    const std::size_t frameSize = 4 + sealedPingSize();
    asio::co_spawn(runtime.executor(), [&sockets, frameSize]() -> asio::awaitable<void> {
        Bytes frame(frameSize);
        for (;;) {
            // as_tuple hands the error back as a value, so the end of the connection finishes this
            // detached coroutine quietly instead of throwing out of it.
            auto [error, n] = co_await asio::async_read(*sockets.server, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            co_await asio::async_write(*sockets.server, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        }
    }, asio::detached);
    Bytes frame(frameSize, std::byte{1});
    // One buffer serves both directions, since the read begins only after the write has completed.
    // Errors throw here and reach the benchmark through the future in runBatches.
    runBatches(state, runtime, [&]() -> asio::awaitable<bool> {
        co_await asio::async_write(sockets.client, asio::buffer(frame), asio::use_awaitable);
        co_await asio::async_read(sockets.client, asio::buffer(frame), asio::use_awaitable);
        co_return true;
    });
    // Ends the echo's pending read. The echo refers to `sockets` by reference, and `sockets` is
    // destroyed before `runtime`, so the runtime is stopped explicitly while the sockets still
    // exist.
    sockets.client.shutdown(tcp::socket::shutdown_both);
    runtime.stop();
}
BENCHMARK(AsioCoroutinePingPong)->UseRealTime();

void FramedConnectionPingPong(benchmark::State& state) {
    Runtime runtime(poolThreads);
    Link link(runtime);
    // The detached echo holds its own shared pointer, so the connection outlives the Link if the
    // coroutine is still finishing.
    auto mac = link.mac;
    asio::co_spawn(runtime.executor(), [mac]() -> asio::awaitable<void> {
        FrameReader reader(mac->frames());
        while (auto frame = co_await reader.next()) mac->send(std::move(*frame));
    }, asio::detached);
    FrameReader phoneReader(link.phone->frames());
    const Bytes ping(sealedPingSize(), std::byte{1});
    runBatches(state, runtime, [&]() -> asio::awaitable<bool> {
        link.phone->send(ping);
        // An empty result means the frame stream has ended; it becomes false and stops the
        // batches.
        co_return (co_await phoneReader.next()).has_value();
    });
}
BENCHMARK(FramedConnectionPingPong)->UseRealTime();

void SecureChannelRoundTrip(benchmark::State& state) {
    // The channels log the end of their streams when the run is over; keep the figures clean.
    struct Quiet {
        // `quiet` is declared first and so destroyed last: the old sink returns only after the
        // channels, the link and the runtime are gone, and what they log on the way out is
        // dropped.
        Quiet() : previous(setLogSink([](LogLevel, std::string_view) {})) {}
        ~Quiet() { setLogSink(std::move(previous)); }
        LogSink previous;
    } quiet;
    Runtime runtime(poolThreads);
    Link link(runtime);
    // The two keys are crossed between the sides, here 1 then 2 and for `mac` 2 then 1, so that
    // each side opens what the other seals. With the same order on both, the messages would not
    // open.
    auto phone = SecureChannel::create(link.phone, std::make_shared<FrameCipher>(key(std::byte{1}), key(std::byte{2})),
                                       FrameReader(link.phone->frames()), {}, std::nullopt);
    auto mac = SecureChannel::create(link.mac, std::make_shared<FrameCipher>(key(std::byte{2}), key(std::byte{1})),
                                     FrameReader(link.mac->frames()), {}, "bench");
    asio::co_spawn(runtime.executor(), [mac]() -> asio::awaitable<void> {
        while (auto message = co_await mac->next())
            if (message->is<message::Ping>()) mac->send(message::Pong{});
    }, asio::detached);
    runBatches(state, runtime, [&]() -> asio::awaitable<bool> {
        phone->send(message::Ping{});
        auto reply = co_await phone->next();
        // A trip counts only if a message arrived and it is a Pong; an ended channel or another
        // message ends the run.
        co_return reply && reply->is<message::Pong>();
    });
}
BENCHMARK(SecureChannelRoundTrip)->UseRealTime();

}  // namespace
