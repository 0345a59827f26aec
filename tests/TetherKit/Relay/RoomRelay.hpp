#pragma once

// A relay that joins sockets, for the tests of the relay link and of the phone's relay
// connection. On top of `FakeRelay` (127.0.0.1, port 0, one thread):
// - "/host?room=R": the computer's control socket. The relay greets it with one text message,
//   then keeps every text the computer sends (its "auths") as the room's list of digests.
// - "/phone?room=R&token=T": a phone. Refused with {"error":"offline"} when no computer holds
//   the room, {"error":"denied"} when the SHA-256 of T is not in the room's latest "auths".
//   Otherwise the relay announces {"incoming":<id>} on the room's control socket and waits for
//   the computer's "/session" socket with that id.
// - "/session?room=R&id=X": joins the waiting phone X: both get {"ready":true}, then every
//   binary message of one socket goes unchanged to the other. When one side leaves, the other is
//   closed.
// All of it runs on the relay's one thread, so the shared state needs no lock of its own; what
// the tests read is copied out under `mutex`. One phone joins at a time per room (the control
// socket has one writer at a time).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TetherKit/Relay/FakeRelay.hpp"
#include "TetherKit/Support/Crypto.hpp"
#include "TetherKit/Support/Json.hpp"

namespace relaytest {

class RoomRelay {
public:
    RoomRelay() : state_(std::make_shared<State>()), relay_(script(state_)) {}

    /// The relay's base address: "ws://127.0.0.1:<port>".
    std::string baseURL() const { return "ws://127.0.0.1:" + std::to_string(relay_.port()); }
    FakeRelay& relay() { return relay_; }

    /// Every text the computer of `room` sent on its control sockets, in order.
    std::vector<std::string> hostTexts(const std::string& room) const {
        std::scoped_lock lock(state_->mutex);
        auto found = state_->texts.find(room);
        return found == state_->texts.end() ? std::vector<std::string>{} : found->second;
    }
    /// The session ids announced so far, in order.
    std::vector<std::string> announced() const {
        std::scoped_lock lock(state_->mutex);
        return state_->announced;
    }

private:
    struct Pair {
        explicit Pair(const asio::any_io_executor& executor) : joined(executor), phoneDone(executor), sessionDone(executor) {}
        ServerSocket* phone = nullptr;
        ServerSocket* session = nullptr;
        bool joinedUp = false;
        bool phoneGone = false;
        bool sessionGone = false;
        // Timers that never expire on their own: cancelling one wakes its waiter.
        asio::steady_timer joined;
        asio::steady_timer phoneDone;
        asio::steady_timer sessionDone;
    };

    struct State {
        std::map<std::string, ServerSocket*> hosts;
        std::map<std::string, std::vector<std::string>> auths;  // room -> digests of the latest "auths"
        std::map<std::string, std::shared_ptr<Pair>> waiting;   // session id -> phone waiting
        int counter = 0;

        mutable std::mutex mutex;
        std::map<std::string, std::vector<std::string>> texts;
        std::vector<std::string> announced;
    };

    static std::map<std::string, std::string> query(const std::string& target) {
        std::map<std::string, std::string> items;
        auto parsed = boost::urls::parse_origin_form(target);
        if (!parsed) return items;
        for (auto param : parsed->params()) items[std::string(param.key)] = std::string(param.value);
        return items;
    }
    static std::string path(const std::string& target) { return target.substr(0, target.find('?')); }

    static asio::awaitable<void> waitUntil(asio::steady_timer& timer, const bool& flag) {
        while (!flag) {
            timer.expires_after(std::chrono::seconds(10));
            auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!error) co_return;  // a guard against a hang, not a time limit of the system
        }
    }

    static FakeRelay::Script script(std::shared_ptr<State> state) {
        return [state](ServerSocket& socket) -> asio::awaitable<void> {
            // Named values only: GCC 12 mishandles temporaries inside a co_await expression.
            auto items = query(socket.target());
            std::string room = items["room"];
            std::string token = items["token"];
            std::string id = items["id"];
            std::string where = path(socket.target());
            if (where == "/host") co_await host(*state, socket, room);
            if (where == "/phone") co_await phone(*state, socket, room, token);
            if (where == "/session") co_await session(*state, socket, id);
        };
    }

    static asio::awaitable<void> host(State& state, ServerSocket& socket, const std::string& room) {
        state.hosts[room] = &socket;
        co_await socket.sendText(R"({"welcome":true})");
        for (;;) {
            auto message = co_await socket.receive();
            if (!message) break;
            if (message->kind != Message::Kind::text) continue;
            const auto text = tetherkit::toString(message->data);
            {
                std::scoped_lock lock(state.mutex);
                state.texts[room].push_back(text);
            }
            try {
                auto value = tetherkit::json::parse(text);
                std::vector<std::string> digests;
                for (const auto& digest : value.at("auths")) digests.push_back(digest.get<std::string>());
                state.auths[room] = std::move(digests);
            } catch (const std::exception&) {
            }
        }
        if (state.hosts[room] == &socket) state.hosts.erase(room);
    }

    static asio::awaitable<void> phone(State& state, ServerSocket& socket, const std::string& room,
                                       const std::string& token) {
        auto host = state.hosts.find(room);
        if (host == state.hosts.end()) {
            co_await socket.sendText(R"({"error":"offline"})");
            co_return;
        }
        const auto digest = tetherkit::hexLower(tetherkit::crypto::sha256(tetherkit::asBytes(token)));
        const auto& allowed = state.auths[room];
        if (std::find(allowed.begin(), allowed.end(), digest) == allowed.end()) {
            co_await socket.sendText(R"({"error":"denied"})");
            co_return;
        }
        char id[33];
        std::snprintf(id, sizeof id, "%032x", ++state.counter);
        auto pair = std::make_shared<Pair>(co_await asio::this_coro::executor);
        pair->phone = &socket;
        state.waiting[id] = pair;
        {
            std::scoped_lock lock(state.mutex);
            state.announced.push_back(id);
        }
        std::string announcement = std::string(R"({"incoming":")") + id + "\"}";
        co_await host->second->sendText(std::move(announcement));

        co_await waitUntil(pair->joined, pair->joinedUp);
        state.waiting.erase(id);
        if (!pair->session) {
            co_await socket.sendText(R"({"error":"host-timeout"})");
            co_return;
        }
        for (;;) {
            auto message = co_await socket.receive();
            if (!message) break;
            if (message->kind == Message::Kind::binary && !pair->sessionGone)
                co_await pair->session->sendBinary(std::move(message->data));
        }
        pair->phoneGone = true;
        pair->phoneDone.cancel();
        if (!pair->sessionGone) co_await pair->session->close();
        co_await waitUntil(pair->sessionDone, pair->sessionGone);
    }

    static asio::awaitable<void> session(State& state, ServerSocket& socket, const std::string& id) {
        auto found = state.waiting.find(id);
        if (found == state.waiting.end()) {
            co_await socket.sendText(R"({"error":"denied"})");
            co_return;
        }
        auto pair = found->second;
        state.waiting.erase(found);
        pair->session = &socket;
        co_await pair->phone->sendText(R"({"ready":true})");
        co_await socket.sendText(R"({"ready":true})");
        pair->joinedUp = true;
        pair->joined.cancel();  // the phone's side starts forwarding now
        for (;;) {
            auto message = co_await socket.receive();
            if (!message) break;
            if (message->kind == Message::Kind::binary && !pair->phoneGone)
                co_await pair->phone->sendBinary(std::move(message->data));
        }
        pair->sessionGone = true;
        pair->sessionDone.cancel();
        if (!pair->phoneGone) co_await pair->phone->close();
        co_await waitUntil(pair->phoneDone, pair->phoneGone);
    }

    std::shared_ptr<State> state_;
    FakeRelay relay_;
};

}  // namespace relaytest
