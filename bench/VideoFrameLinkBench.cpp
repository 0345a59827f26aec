// Pictures through the whole link, against raw TCP moving the same bytes, in the same run:
//   RawTcpSealedFrames          blocking sockets, one thread each side, moving frames as long
//                               as the sealed pictures (length header and payload): the floor;
//   VideoFrameThroughSecureLink a 500 KB or 700 KB `videoFrame` encoded and sealed by the phone's secure
//                               channel, carried by two framed TCP connections on 127.0.0.1,
//                               opened and decoded by the computer's channel.
// Both move `batch` pictures per iteration with sender and receiver running at once, as a stream
// of pictures does; "pictures" per second are the figures to compare.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "TetherKit/Link/FrameCipher.hpp"
#include "TetherKit/Link/SecureChannel.hpp"
#include "TetherKit/Protocol/TetherMessage.hpp"
#include "TetherKit/Support/Json.hpp"
#include "TetherKit/Support/Log.hpp"
#include "TetherKit/Support/Runtime.hpp"
#include "TetherKit/Transport/FrameReader.hpp"
#include "TetherKit/Transport/FramedConnection.hpp"
#include "TetherKit/Support/FrameMemory.hpp"

using namespace tetherkit;
using tcp = asio::ip::tcp;

namespace {

// The application keeps picture-sized blocks in the heap from its first line; so does this run,
// for both sides of every comparison.
const bool frameMemory = (keepFrameBuffersInHeap(), true);

constexpr int batch = 16;
constexpr std::size_t poolThreads = 2;
// The picture's size in KB is the benchmark's argument: 500 KB, a typical busy 1080p key frame,
// and 700 KB, close to the picture cap.
std::size_t pictureSize(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * 1024; }

// An H.264 key frame of `size` bytes.
TetherMessage videoFrame(std::size_t size) {
    Bytes frame(size);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::byte>(i * 131 + (i >> 9));
    return message::VideoFrame{std::move(frame), 1920, 1080, true, 0.5, 0.25};
}

std::size_t sealedSize(const TetherMessage& message) {
    return json::dump(encodeMessage(message)).size() + crypto::aead::tagSize;
}

void reportPictures(benchmark::State& state) {
    const auto pictures = static_cast<std::int64_t>(state.iterations()) * batch;
    state.SetItemsProcessed(pictures);
    state.SetBytesProcessed(pictures * static_cast<std::int64_t>(pictureSize(state)));
    state.counters["pictures"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

crypto::SecretBytes key(std::byte fill) {
    crypto::SecretBytes out(crypto::aead::keySize);
    for (auto& b : out.mutableView()) b = fill;
    return out;
}

void RawTcpSealedFrames(benchmark::State& state) {
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket sender(context);
    sender.connect(acceptor.local_endpoint());
    tcp::socket receiver = acceptor.accept();
    const std::size_t frameSize = 4 + sealedSize(videoFrame(pictureSize(state)));
    const Bytes frame(frameSize, std::byte{1});
    for (auto _ : state) {
        std::thread reading([&] {
            Bytes in(frameSize);
            for (int i = 0; i < batch; ++i) asio::read(receiver, asio::buffer(in));
        });
        for (int i = 0; i < batch; ++i) asio::write(sender, asio::buffer(frame));
        reading.join();
    }
    reportPictures(state);
}
BENCHMARK(RawTcpSealedFrames)->Arg(500)->Arg(700)->UseRealTime()->Unit(benchmark::kMillisecond);

void VideoFrameThroughSecureLink(benchmark::State& state) {
    // The channels log the end of their streams when the run is over; keep the figures clean.
    struct Quiet {
        Quiet() : previous(setLogSink([](LogLevel, std::string_view) {})) {}
        ~Quiet() { setLogSink(std::move(previous)); }
        LogSink previous;
    } quiet;
    Runtime runtime(poolThreads);
    tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto phoneSide = std::make_shared<FramedConnection>(
        FramedConnection::Endpoint{"127.0.0.1", acceptor.local_endpoint().port()}, runtime.executor());
    auto started = asio::co_spawn(runtime.executor(), phoneSide->start(), asio::use_future);
    auto macSide = std::make_shared<FramedConnection>(acceptor.accept());
    asio::co_spawn(runtime.executor(), macSide->start(), asio::use_future).get();
    started.get();
    auto phone = SecureChannel::create(phoneSide, std::make_shared<FrameCipher>(key(std::byte{1}), key(std::byte{2})),
                                       FrameReader(phoneSide->frames()), {}, std::nullopt);
    auto mac = SecureChannel::create(macSide, std::make_shared<FrameCipher>(key(std::byte{2}), key(std::byte{1})),
                                     FrameReader(macSide->frames()), {}, "bench");
    const TetherMessage picture = videoFrame(pictureSize(state));
    for (auto _ : state) {
        auto received = asio::co_spawn(runtime.executor(), [mac]() -> asio::awaitable<int> {
            int count = 0;
            while (count < batch) {
                auto message = co_await mac->next();
                if (!message || !message->is<message::VideoFrame>()) break;
                ++count;
            }
            co_return count;
        }, asio::use_future);
        for (int i = 0; i < batch; ++i) phone->send(picture);
        if (received.get() != batch) {
            state.SkipWithError("the link ended");
            break;
        }
    }
    reportPictures(state);
    phoneSide->close();
    macSide->close();
}
BENCHMARK(VideoFrameThroughSecureLink)->Arg(500)->Arg(700)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
