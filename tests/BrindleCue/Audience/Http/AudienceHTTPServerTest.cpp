// The server over real loopback sockets: what a client sees.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "BrindleCue/Audience/Http/AudienceHTTPServer.hpp"
#include "HeldPorts.hpp"
#include "Support/Eventually.hpp"

namespace brindlecue {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

const auto loopback = asio::ip::make_address("127.0.0.1");

/// A blocking client; every read is bounded by a receive time-out, so a broken server fails
/// the test instead of hanging it.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(context_) {
        socket_.connect(tcp::endpoint(loopback, port));
        timeval limit{20, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void send(std::string_view bytes) {
        boost::system::error_code ignored;
        asio::write(socket_, asio::buffer(bytes), ignored);
    }
    /// Everything until the server closes; `reset` tells whether it ended with a reset.
    std::string readAll(bool* reset = nullptr) {
        std::string all;
        std::array<char, 4096> chunk{};
        for (;;) {
            // recv itself, not Asio's read: Asio waits again after the receive time-out ends.
            const auto n = ::recv(socket_.native_handle(), chunk.data(), chunk.size(), 0);
            if (n > 0) {
                all.append(chunk.data(), static_cast<std::size_t>(n));
                continue;
            }
            const int error = n == 0 ? 0 : errno;
            if (reset) *reset = error == ECONNRESET;
            EXPECT_TRUE(error == 0 || error == ECONNRESET) << std::strerror(error);
            return all;
        }
    }
    tcp::socket& socket() { return socket_; }

private:
    asio::io_context context_;
    tcp::socket socket_;
};

/// A server on 127.0.0.1 whose handler the test supplies; waits until it is ready.
struct Served {
    explicit Served(AudienceHTTPServer::Options options, AudienceHTTPServer::Handler handler) {
        options.bindAddress = loopback;
        server = AudienceHTTPServer::create(options, std::move(handler));
        server->onReady = [this](std::uint16_t readyPort) { ready.set_value(readyPort); };
        server->onFailed = [this] { ready.set_value(std::nullopt); };
        auto future = ready.get_future();
        server->start();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        port = future.get();
    }
    ~Served() { server->stop(); }
    std::shared_ptr<AudienceHTTPServer> server;
    std::promise<std::optional<std::uint16_t>> ready;
    std::optional<std::uint16_t> port;
};

AudienceHTTPServer::Options ephemeral() {
    AudienceHTTPServer::Options options;
    options.basePort = 0;  // the system's choice, so parallel tests never collide
    return options;
}

AudienceHTTPServer::Handler answering(std::string body, std::vector<AudienceHTTPRequest>* seen = nullptr,
                                      std::mutex* mutex = nullptr) {
    return [body, seen, mutex](AudienceHTTPRequest request, AudienceHTTPServer::Respond respond) {
        if (seen) {
            std::scoped_lock lock(*mutex);
            seen->push_back(request);
        }
        respond(AudienceHTTPResponse(200, "text/plain", body));
    };
}

TEST(AudienceHTTPServer, AnswersOneRequestAndCloses) {
    std::vector<AudienceHTTPRequest> seen;
    std::mutex mutex;
    Served served(ephemeral(), answering("hello", &seen, &mutex));
    ASSERT_TRUE(served.port);
    Client client(*served.port);
    // Split mid-header, with bytes after the body that are ignored.
    client.send("POST /vote?x=1 HTTP/1.1\r\nContent-Le");
    client.send("ngth: 2\r\n\r\nokEXTRA");
    EXPECT_EQ(client.readAll(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\nhello");
    std::scoped_lock lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "ok");
    EXPECT_EQ(seen[0].remoteIP, "127.0.0.1");
}

// The refusals reach a client that is still sending: the server half-closes and drains
// instead of resetting the connection under the response.
TEST(AudienceHTTPServer, RefusalsReachAClientStillSending) {
    Served served(ephemeral(), answering("never"));
    ASSERT_TRUE(served.port);
    const std::string refused = R"({"error":"bad"})";
    struct Row {
        std::string first, rest;
        std::string statusLine;
    };
    const Row rows[] = {
        {"POST /q HTTP/1.1\r\nContent-Length: 9000\r\n\r\n", std::string(9000, 'b'),
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {std::string(9000, 'h'), std::string(20000, 'h'), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"GET\r\n\r\n", std::string(30000, 'x'), "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& row : rows) {
        Client client(*served.port);
        client.send(row.first);
        client.send(row.rest);
        bool reset = true;
        auto answer = client.readAll(&reset);
        EXPECT_EQ(answer.substr(0, row.statusLine.size()), row.statusLine);
        EXPECT_EQ(answer.substr(answer.size() - refused.size()), refused);
        EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
        EXPECT_FALSE(reset);
    }
}

TEST(AudienceHTTPServer, ClientThatSendsNothingIsCutOffAtTheDeadline) {
    auto options = ephemeral();
    options.deadline = 200ms;
    Served served(options, answering("x"));
    ASSERT_TRUE(served.port);
    Client client(*served.port);
    client.send("GET / HTTP/1.1\r\n");  // never finished
    EXPECT_EQ(client.readAll(), "");
    EXPECT_EQ(served.server->connectionCount(), 0u);
}

// A handler that answers after the deadline closed its connection leaves no trace: nothing is
// written anywhere and no table keeps the connection.
TEST(AudienceHTTPServer, LateResponseAfterTheDeadlineIsDropped) {
    auto options = ephemeral();
    options.deadline = 200ms;
    std::promise<AudienceHTTPServer::Respond> held;
    std::atomic<int> calls{0};
    Served served(options, [&](AudienceHTTPRequest, AudienceHTTPServer::Respond respond) {
        if (calls++ == 0) held.set_value(std::move(respond));
        else respond(AudienceHTTPResponse(200, "text/plain", std::string("next")));
    });
    ASSERT_TRUE(served.port);
    Client client(*served.port);
    client.send("GET / HTTP/1.1\r\n\r\n");
    auto respond = held.get_future().get();
    EXPECT_EQ(client.readAll(), "");
    respond(AudienceHTTPResponse(200, "text/plain", std::string("late")));
    EXPECT_EQ(served.server->connectionCount(), 0u);
    EXPECT_EQ(served.server->replyingCount(), 0u);
    // The server goes on serving.
    Client next(*served.port);
    next.send("GET / HTTP/1.1\r\n\r\n");
    auto answer = next.readAll();
    EXPECT_EQ(answer.substr(answer.size() - 4), "next");
}

TEST(AudienceHTTPServer, SixtyFifthConnectionIsClosedWithoutAByte) {
    std::mutex mutex;
    std::vector<AudienceHTTPServer::Respond> pending;
    std::condition_variable arrived;
    // The connections are answered only after all of them were opened and one refused, which on
    // a loaded machine can take longer than the default deadline; the cap is what is tested here.
    auto options = ephemeral();
    options.deadline = std::chrono::minutes(10);
    Served served(options, [&](AudienceHTTPRequest, AudienceHTTPServer::Respond respond) {
        std::scoped_lock lock(mutex);
        pending.push_back(std::move(respond));
        arrived.notify_all();
    });
    ASSERT_TRUE(served.port);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<Client>(*served.port));
        clients.back()->send("GET / HTTP/1.1\r\n\r\n");
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return pending.size() == 64; }));
    }
    Client refused(*served.port);
    refused.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.readAll(), "");
    EXPECT_EQ(served.server->connectionCount(), 64u);
    // The tracked ones are still answered (requests arrive in any order, so all are answered).
    {
        std::scoped_lock lock(mutex);
        for (auto& respond : pending) respond(AudienceHTTPResponse(204, "text/plain", std::string()));
    }
    for (auto& client : clients) EXPECT_EQ(client->readAll().substr(0, 23), "HTTP/1.1 204 No Content");
}

// Responses given together from several threads (a batch of the GUI thread's answers) each
// reach the connection of their own request.
TEST(AudienceHTTPServer, ABurstOfResponsesFromOtherThreadsReachesEachOwnClient) {
    constexpr int count = 30;
    std::mutex mutex;
    std::vector<std::pair<std::string, AudienceHTTPServer::Respond>> pending;
    std::condition_variable arrived;
    Served served(ephemeral(), [&](AudienceHTTPRequest request, AudienceHTTPServer::Respond respond) {
        std::scoped_lock lock(mutex);
        pending.emplace_back(request.path, std::move(respond));
        arrived.notify_all();
    });
    ASSERT_TRUE(served.port);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(*served.port));
        clients.back()->send("GET /c" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return pending.size() == count; }));
    }
    std::vector<std::thread> answering;
    for (int t = 0; t < 3; ++t)
        answering.emplace_back([&, t] {
            for (std::size_t k = static_cast<std::size_t>(t); k < pending.size(); k += 3)
                pending[k].second(AudienceHTTPResponse(200, "text/plain", "for " + pending[k].first));
        });
    for (auto& thread : answering) thread.join();
    for (int i = 0; i < count; ++i) {
        const auto answer = clients[static_cast<std::size_t>(i)]->readAll();
        const std::string body = "for /c" + std::to_string(i);
        ASSERT_GE(answer.size(), body.size());
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
    }
}

// A lone request makes the network thread wait awake for its answer for a while. Answers given
// before, during and after that wait, from another thread, each reach their own client.
TEST(AudienceHTTPServer, LoneRequestsAnsweredAroundTheAwakeWaitAllArrive) {
    auto options = ephemeral();
    options.answerWait = 2ms;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, AudienceHTTPServer::Respond>> pending;
    bool done = false;
    Served served(options, [&](AudienceHTTPRequest request, AudienceHTTPServer::Respond respond) {
        std::scoped_lock lock(mutex);
        pending.emplace_back(request.path, std::move(respond));
        arrived.notify_all();
    });
    ASSERT_TRUE(served.port);
    std::thread answering([&] {
        const std::chrono::microseconds delays[] = {0us, 500us, 1900us, 2100us, 4ms};
        for (std::size_t k = 0;; ++k) {
            std::pair<std::string, AudienceHTTPServer::Respond> next;
            {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return done || !pending.empty(); });
                if (pending.empty()) return;
                next = std::move(pending.front());
                pending.erase(pending.begin());
            }
            std::this_thread::sleep_for(delays[k % std::size(delays)]);
            next.second(AudienceHTTPResponse(200, "text/plain", "for " + next.first));
        }
    });
    for (int i = 0; i < 25; ++i) {
        Client client(*served.port);
        client.send("GET /lone" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
        const auto answer = client.readAll();
        const std::string body = "for /lone" + std::to_string(i);
        ASSERT_GE(answer.size(), body.size()) << i;
        EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
    }
    {
        std::scoped_lock lock(mutex);
        done = true;
        arrived.notify_all();
    }
    answering.join();
}

// A response still being written when the deadline comes gets the grace period: the client
// that reads late still gets all of it; when the grace ends too, the connection is closed.
TEST(AudienceHTTPServer, ResponseBeingWrittenAtTheDeadlineGetsTheGrace) {
    // More than the loopback socket buffers hold, so the write waits for the client.
    const auto body = std::make_shared<const std::string>(32 << 20, 'z');
    auto answeringLarge = [body](AudienceHTTPRequest, AudienceHTTPServer::Respond respond) {
        respond(AudienceHTTPResponse(200, "application/octet-stream", body));
    };
    auto options = ephemeral();
    options.deadline = 100ms;
    options.replyGrace = std::chrono::minutes(10);
    {
        Served served(options, answeringLarge);
        ASSERT_TRUE(served.port);
        Client client(*served.port);
        client.send("GET /slides.pdf HTTP/1.1\r\n\r\n");
        // Well past the deadline; however slow the machine, the grace is far from over.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(served.server->replyingCount(), 1u);
        const auto answer = client.readAll();
        ASSERT_GT(answer.size(), body->size());
        EXPECT_EQ(answer.substr(answer.size() - body->size()), *body);
    }
    options.replyGrace = 200ms;
    {
        Served served(options, answeringLarge);
        ASSERT_TRUE(served.port);
        Client client(*served.port);
        client.send("GET /slides.pdf HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(testing::eventually([&] { return served.server->replyingCount() == 1; }));
        EXPECT_TRUE(testing::eventually([&] { return served.server->connectionCount() == 0; }));
        EXPECT_LT(client.readAll().size(), body->size());
    }
}

// Time-limit entries of finished connections are dropped as they pile up, even while an old
// connection that stays open keeps the oldest entry in place.
TEST(AudienceHTTPServer, TimeLimitEntriesStayBoundedBehindALongConnection) {
    auto options = ephemeral();
    options.maxConnections = 4;
    options.deadline = std::chrono::minutes(10);
    Served served(options, answering("x"));
    ASSERT_TRUE(served.port);
    Client idle(*served.port);
    idle.send("GET / HTTP/1.1\r\n");  // never finished
    for (int i = 0; i < 300; ++i) {
        Client client(*served.port);
        client.send("GET / HTTP/1.1\r\n\r\n");
        ASSERT_EQ(client.readAll().substr(0, 15), "HTTP/1.1 200 OK");
    }
    // Per limit: its current entries (at most one a connection) and fewer stale ones than the
    // sweep-out threshold of twice the cap plus 64.
    EXPECT_LE(served.server->limitEntryCount(), 3u * (2 * options.maxConnections + 64 + 1));
    // The last client has its answer, but the server counts that connection off only when the
    // client's close reaches it, just after.
    EXPECT_TRUE(testing::eventually([&] { return served.server->connectionCount() == 1; }))
        << served.server->connectionCount() << " connections";
}

/// Ten consecutive loopback ports held by the test (listening), from 8765 when they are free.
using testing::HeldPorts;

TEST(AudienceHTTPServer, StepsThroughTenPortsThenFailsOnce) {
    HeldPorts held;
    ASSERT_EQ(held.sockets.size(), 10u) << "no ten free consecutive loopback ports";
    AudienceHTTPServer::Options options;
    options.basePort = held.first;
    {
        Served all(options, answering("x"));
        EXPECT_FALSE(all.port);  // onFailed, not onReady
    }
    // Free the upper five: the server lands on the sixth port and serves there.
    for (int i = 5; i < 10; ++i) held.sockets[static_cast<std::size_t>(i)]->close();
    {
        Served half(options, answering("x"));
        ASSERT_TRUE(half.port);
        EXPECT_EQ(*half.port, held.first + 5);
        Client client(*half.port);
        client.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readAll().substr(0, 15), "HTTP/1.1 200 OK");
    }
    held.release(5);
    {
        Served free(options, answering("x"));
        ASSERT_TRUE(free.port);
        EXPECT_EQ(*free.port, held.first);
    }
}

TEST(AudienceHTTPServer, FailureIsReportedExactlyOnce) {
    HeldPorts held;
    ASSERT_EQ(held.sockets.size(), 10u);
    AudienceHTTPServer::Options options;
    options.basePort = held.first;
    options.bindAddress = loopback;
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    auto server = AudienceHTTPServer::create(options, answering("x"));
    server->onFailed = [&] { ++failed; };
    server->onReady = [&](std::uint16_t) { ++ready; };
    server->start();
    server->start();  // a second start has no port left either and reports nothing more
    server->queue().sync([] {});
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(ready.load(), 0);
    server->stop();
}

// The caller of `stop` (the GUI thread at quit) waits for the queue only so long: held up
// behind a step that does not end, it goes on, and the close follows once the queue is free.
TEST(AudienceHTTPServer, StopWaitsForAHeldQueueOnlyUpToItsLimit) {
    auto options = ephemeral();
    options.stopWait = 50ms;
    Served served(options, answering("x"));
    ASSERT_TRUE(served.port);
    Client client(*served.port);
    client.send("GET / HTTP/1.1\r\n");  // a connection that waits for the rest of its request
    for (int i = 0; i < 20000 && served.server->connectionCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(served.server->connectionCount(), 1u);

    std::promise<void> holding;
    std::promise<void> release;
    auto released = release.get_future();
    served.server->queue().async([&] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] { served.server->stop(); });
    // A bound against a hang only: the stop returns after its 50 ms.
    const bool returned = stopped.wait_for(10s) == std::future_status::ready;
    release.set_value();
    stopped.get();
    EXPECT_TRUE(returned) << "stop waited for the held queue";
    EXPECT_EQ(client.readAll(), "");  // closed once the queue was free
    EXPECT_EQ(served.server->connectionCount(), 0u);
}

/// A context of the test's own for the server's queue, run by a thread of its own; the test
/// can also take steps of it on its own thread.
struct TurnedContext {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread{[this] { context.run(); }};

    ~TurnedContext() {
        context.stop();
        thread.join();
    }
};

/// Opens when told, or at the latest when it goes, so nothing waits on it for ever.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool isOpen = false;

    void open() {
        if (!std::exchange(isOpen, true)) promise.set_value();
    }
    ~Gate() { open(); }
};

// Once `stop` has returned, the handler's owner may be going (the application at quit): a
// request that the held queue completes afterwards, even one whose bytes were read before the
// stop, never reaches the handler, and its client is closed without an answer.
TEST(AudienceHTTPServer, NoRequestReachesTheHandlerAfterAStopThatStoppedWaiting) {
    TurnedContext turned;
    Gate release;
    std::atomic<int> handled{0};
    auto options = ephemeral();
    options.stopWait = 50ms;
    options.executor = turned.context.get_executor();
    Served served(options, [&](AudienceHTTPRequest, AudienceHTTPServer::Respond respond) {
        ++handled;
        respond(AudienceHTTPResponse(200, "text/plain", std::string("too late")));
    });
    ASSERT_TRUE(served.port);
    Client client(*served.port);
    client.send("GET / HTTP/1.1\r\n");  // waits for the rest of its request
    for (int i = 0; i < 20000 && served.server->connectionCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(served.server->connectionCount(), 1u);

    std::promise<void> holding;
    served.server->queue().async([&holding, opened = release.opened] {
        holding.set_value();
        opened.wait();
    });
    holding.get_future().wait();
    client.send("\r\n");
    // One step of the context on this thread, while its own thread holds the queue: the read
    // takes the bytes and leaves the rest of the request to the queue, behind the hold.
    std::size_t steps = 0;
    for (int i = 0; i < 20000 && steps == 0; ++i) {
        steps = turned.context.poll_one();
        if (steps == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(steps, 1u);

    auto stopped = std::async(std::launch::async, [&] { served.server->stop(); });
    // A bound against a hang only: the stop returns after its 50 ms.
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop waited for the held queue";
    stopped.get();
    release.open();
    EXPECT_EQ(client.readAll(), "");
    EXPECT_EQ(served.server->connectionCount(), 0u);
    EXPECT_EQ(handled.load(), 0) << "a request reached the handler after stop had returned";
}

TEST(AudienceHTTPServer, RemoteAddressTextOfMappedIPv4IsDotted) {
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v6::loopback(), 0));
    tcp::socket client(context);
    // An IPv4 client of a dual-stack listener shows up as ::ffff:127.0.0.1.
    tcp::acceptor dual(context);
    dual.open(tcp::v6());
    dual.set_option(asio::ip::v6_only(false));
    dual.bind(tcp::endpoint(asio::ip::address_v6::any(), 0));
    dual.listen();
    client.connect(tcp::endpoint(loopback, dual.local_endpoint().port()));
    tcp::endpoint peer;
    auto accepted = dual.accept(peer);
    EXPECT_EQ(remoteIPString(peer), "127.0.0.1");
    tcp::socket six(context);
    six.connect(acceptor.local_endpoint());
    auto acceptedSix = acceptor.accept(peer);
    EXPECT_EQ(remoteIPString(peer), "::1");
}

}  // namespace
}  // namespace brindlecue
