// Throughput of the framed TLS connection on loopback with 1 MiB video frames, beside the raw
// AES-128-GCM speed of one core measured in the same run. Prints one JSON object.
//
// Sender and receiver run in this one process, so both TLS ends share its CPU: the framed
// figure is the speed of a pair, and framed_cpu_ms_per_mb is what the pair spent per MB (a
// figure that a busy machine disturbs less than the throughput).
//
// kavri-transport-bench [--seconds N]

#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "platform/network/network_listener.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace {

using namespace kavri;
using Clock = std::chrono::steady_clock;

constexpr std::size_t frameBytes = 1 << 20;
constexpr int window = 8;  // frames in flight between sender and receiver

// CPU time of every thread of the process so far.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Framed {
    double megabytesPerSecond = 0;
    double cpuMillisecondsPerMegabyte = 0;
};

double aesGcmMegabytesPerSecond(double seconds) {
    std::vector<unsigned char> input(frameBytes, 0x5A), output(frameBytes + 16);
    unsigned char key[16] = {1}, iv[12] = {2}, tag[16];
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::size_t total = 0;
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_128_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(context, output.data(), &length, input.data(), static_cast<int>(input.size()));
        EVP_EncryptFinal_ex(context, output.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
        total += input.size();
        ++iv[0];
    }
    EVP_CIPHER_CTX_free(context);
    return static_cast<double>(total) / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
}

Framed framedThroughput(double seconds) {
    auto key = SecureTransport::randomKey();
    auto serverQueue = std::make_shared<AsioQueue>("orbitlane.kavri.bench.server");
    auto clientQueue = std::make_shared<AsioQueue>("orbitlane.kavri.bench.client");
    auto parameters = SecureTransport::parameters(key);
    parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
    auto listener = NetworkListener::make(parameters, 0);

    std::promise<std::uint16_t> listening;
    std::promise<void> serverReady;
    std::shared_ptr<Peer> server;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> done{false};
    std::shared_ptr<Peer> client;
    std::vector<std::uint8_t> payload(frameBytes, 0x33);
    std::uint32_t sequence = 0;

    auto sendOne = [&] {
        WireHeader header(WireHeader::Kind::video, false, static_cast<std::int64_t>(payload.size()), sequence++, 0,
                          VideoCodec::h264);
        client->send(header, payload);
    };

    listener->setStateHandler([&](const ListenerState& state) {
        if (state.kind == ListenerState::Kind::ready) listening.set_value(*listener->port());
    });
    listener->setNewConnectionHandler([&](std::shared_ptr<NetworkConnection> connection) {
        server = Peer::make(connection, serverQueue, false);
        server->onReady = [&] { serverReady.set_value(); };
        server->onFrame = [&](const WireHeader&, std::vector<std::uint8_t> frame) {
            received += frame.size();
            // Each arrival lets the sender put one more frame in flight.
            if (!done) clientQueue->post([&] { sendOne(); });
        };
        server->start();
    });
    serverQueue->post([&] { listener->start(serverQueue); });
    auto port = listening.get_future().get();

    std::promise<void> clientReady;
    clientQueue->post([&] {
        client = Peer::make(NetworkConnection::make({"127.0.0.1", port}, SecureTransport::parameters(key)),
                            clientQueue, false);
        client->onReady = [&] { clientReady.set_value(); };
        client->start();
    });
    clientReady.get_future().get();
    serverReady.get_future().get();

    auto start = Clock::now();
    double startCpu = processCpuSeconds();
    std::size_t startBytes = received;
    clientQueue->post([&] {
        for (int index = 0; index < window; ++index) sendOne();
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::size_t bytes = received - startBytes;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = processCpuSeconds() - startCpu;
    done = true;

    std::promise<void> closed;
    clientQueue->post([&] { client->close(); });
    serverQueue->post([&] {
        server->close();
        listener->cancel();
        closed.set_value();
    });
    closed.get_future().get();
    // Let the queues drain before the captured locals go.
    std::promise<void> clientDrained, serverDrained;
    clientQueue->post([&] { clientDrained.set_value(); });
    serverQueue->post([&] { serverDrained.set_value(); });
    clientDrained.get_future().get();
    serverDrained.get_future().get();
    double megabytes = static_cast<double>(bytes) / 1e6;
    return {megabytes / elapsed, megabytes > 0 ? cpu * 1e3 / megabytes : 0.0};
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    for (int index = 1; index + 1 < argc; ++index)
        if (std::strcmp(argv[index], "--seconds") == 0) seconds = std::max(0.2, std::atof(argv[index + 1]));
    auto framed = framedThroughput(seconds);
    double aes = aesGcmMegabytesPerSecond(seconds);
    std::printf("{\"framed_mb_s\": %.1f, \"aes_gcm_mb_s\": %.1f, \"ratio\": %.3f, \"framed_cpu_ms_per_mb\": %.2f}\n",
                framed.megabytesPerSecond, aes, aes > 0 ? framed.megabytesPerSecond / aes : 0.0,
                framed.cpuMillisecondsPerMegabyte);
    return 0;
}
