// Throughput and CPU cost of the framed TLS connection on loopback with 1 MiB video frames, for
// the loopback route's suite (AES-128-GCM) and the direct route's (ChaCha20-Poly1305), each
// beside its floor measured in the same run: one core encrypting and decrypting the same bytes
// in pieces of one TLS record (16 KB) through OpenSSL's EVP interface. Rounds of the connection
// and of the floor alternate, so a busy machine disturbs both alike. Prints one JSON object.
//
// Sender and receiver run in this one process, so both TLS ends share its CPU: the framed
// figure is the speed of a pair, and framed_cpu_ms_per_mb is what the pair spent per MB, which
// is what the floor counts too (one encryption and one decryption per byte). cpu_over_floor is
// the first over the second.
//
// The receiver hands each frame's buffer back to the sender as the next frame, the way an
// encoder hands over its output, so the figures hold the transport's work and not the making
// of frames.
//
// kavri-transport-bench [--seconds N]

#include "KavriMac/wire/peer.hpp"
#include "KavriMac/wire/secure_transport.hpp"
#include "core/asio_queue.hpp"
#include "core/uptime.hpp"
#include "platform/network/network_listener.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kavri;
using Clock = std::chrono::steady_clock;

constexpr std::size_t frameBytes = 1 << 20;
constexpr std::size_t recordBytes = 16384;
constexpr int window = 8;  // frames in flight between sender and receiver
constexpr double roundSeconds = 0.25;

double threadCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

struct Totals {
    double megabytes = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;

    void add(const Totals& round) {
        megabytes += round.megabytes;
        wallSeconds += round.wallSeconds;
        cpuSeconds += round.cpuSeconds;
    }
    double megabytesPerSecond() const { return wallSeconds > 0 ? megabytes / wallSeconds : 0.0; }
    double cpuMillisecondsPerMegabyte() const { return megabytes > 0 ? cpuSeconds * 1e3 / megabytes : 0.0; }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The floor: what a TLS end must do per byte at the least, sealing and opening records with
// the suite's AEAD and a TLS 1.2 style additional-data block.
class CryptoFloor {
public:
    explicit CryptoFloor(const EVP_CIPHER* cipher)
        : cipher_(cipher), plain_(frameBytes, 0x5A), sealed_(recordBytes), opened_(recordBytes) {
        unsigned char key[32] = {1};
        if (!seal_ || !open_ || EVP_EncryptInit_ex(seal_.get(), cipher_, nullptr, key, nullptr) != 1 ||
            EVP_DecryptInit_ex(open_.get(), cipher_, nullptr, key, nullptr) != 1)
            throw std::runtime_error("cipher set-up failed");
    }

    Totals round(double seconds) {
        double startCpu = threadCpuSeconds();
        auto start = Clock::now();
        auto end = start + std::chrono::duration<double>(seconds);
        std::size_t bytes = 0;
        while (Clock::now() < end) {
            for (std::size_t offset = 0; offset < plain_.size(); offset += recordBytes) {
                sealAndOpen(plain_.data() + offset, std::min(recordBytes, plain_.size() - offset));
                ++nonce_[11];
                if (nonce_[11] == 0) ++nonce_[10];
            }
            bytes += plain_.size();
        }
        return {static_cast<double>(bytes) / 1e6, std::chrono::duration<double>(Clock::now() - start).count(),
                threadCpuSeconds() - startCpu};
    }

private:
    void sealAndOpen(const unsigned char* data, std::size_t size) {
        unsigned char aad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, static_cast<unsigned char>(size >> 8),
                                 static_cast<unsigned char>(size)};
        unsigned char tag[16];
        int length = 0;
        int total = 0;
        bool ok = EVP_EncryptInit_ex(seal_.get(), nullptr, nullptr, nullptr, nonce_) == 1 &&
                  EVP_EncryptUpdate(seal_.get(), nullptr, &length, aad, sizeof aad) == 1 &&
                  EVP_EncryptUpdate(seal_.get(), sealed_.data(), &length, data, static_cast<int>(size)) == 1 &&
                  EVP_EncryptFinal_ex(seal_.get(), sealed_.data() + length, &total) == 1 &&
                  EVP_CIPHER_CTX_ctrl(seal_.get(), EVP_CTRL_AEAD_GET_TAG, sizeof tag, tag) == 1;
        ok = ok && EVP_DecryptInit_ex(open_.get(), nullptr, nullptr, nullptr, nonce_) == 1 &&
             EVP_DecryptUpdate(open_.get(), nullptr, &length, aad, sizeof aad) == 1 &&
             EVP_DecryptUpdate(open_.get(), opened_.data(), &length, sealed_.data(), static_cast<int>(size)) == 1 &&
             EVP_CIPHER_CTX_ctrl(open_.get(), EVP_CTRL_AEAD_SET_TAG, sizeof tag, tag) == 1 &&
             EVP_DecryptFinal_ex(open_.get(), opened_.data() + length, &total) == 1;
        if (!ok) throw std::runtime_error("cipher failed");
    }

    const EVP_CIPHER* cipher_;
    CipherContext seal_{EVP_CIPHER_CTX_new()};
    CipherContext open_{EVP_CIPHER_CTX_new()};
    std::vector<unsigned char> plain_, sealed_, opened_;
    unsigned char nonce_[12] = {2};
};

// A connected pair of peers streaming video frames from client to server while running.
class FramedPair {
public:
    explicit FramedPair(const NetworkParameters& parameters) {
        auto bound = parameters;
        bound.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        listener_ = NetworkListener::make(bound, 0);
        std::promise<std::uint16_t> listening;
        std::promise<void> serverReady;
        listener_->setStateHandler([&](const ListenerState& state) {
            if (state.kind == ListenerState::Kind::ready) listening.set_value(*listener_->port());
        });
        listener_->setNewConnectionHandler([this, &serverReady](std::shared_ptr<NetworkConnection> connection) {
            server_ = Peer::make(connection, serverQueue_, false);
            server_->onReady = [&serverReady] { serverReady.set_value(); };
            server_->onFrame = [this](const WireHeader&, std::vector<std::uint8_t> frame) { arrived(std::move(frame)); };
            server_->start();
        });
        serverQueue_->post([&] { listener_->start(serverQueue_); });
        auto port = listening.get_future().get();

        std::promise<void> clientReady;
        clientQueue_->post([&] {
            client_ = Peer::make(NetworkConnection::make({"127.0.0.1", port}, parameters), clientQueue_, false);
            client_->onReady = [&clientReady] { clientReady.set_value(); };
            client_->start();
        });
        clientReady.get_future().get();
        serverReady.get_future().get();
        serverQueue_->post([this] {
            listener_->setStateHandler(nullptr);
            server_->onReady = nullptr;
        });
        for (int index = 0; index < window; ++index) parked_.emplace_back(frameBytes, 0x33);
    }

    ~FramedPair() {
        std::promise<void> clientClosed, serverClosed;
        clientQueue_->post([&] {
            client_->close();
            clientClosed.set_value();
        });
        serverQueue_->post([&] {
            server_->close();
            listener_->cancel();
            serverClosed.set_value();
        });
        clientClosed.get_future().get();
        serverClosed.get_future().get();
    }

    Totals round(double seconds) {
        auto start = Clock::now();
        double startCpu = processCpuSeconds();
        std::size_t startBytes = received_;
        serverQueue_->post([this] {
            running_ = true;
            for (auto& frame : parked_) sendBack(std::move(frame));
            parked_.clear();
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::size_t bytes = received_ - startBytes;
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = processCpuSeconds() - startCpu;
        // Collect the frames in flight before anything else is measured.
        std::promise<void> stopped;
        allParked_ = std::promise<void>();
        auto parked = allParked_.get_future();
        serverQueue_->post([this] {
            running_ = false;
            if (parked_.size() == window) allParked_.set_value();
        });
        parked.get();
        return {static_cast<double>(bytes) / 1e6, wall, cpu};
    }

private:
    // On the server queue.
    void arrived(std::vector<std::uint8_t> frame) {
        received_ += frame.size();
        if (running_) return sendBack(std::move(frame));
        parked_.push_back(std::move(frame));
        if (parked_.size() == window) allParked_.set_value();
    }

    void sendBack(std::vector<std::uint8_t> frame) {
        clientQueue_->post([this, frame = std::move(frame)]() mutable {
            WireHeader header(WireHeader::Kind::video, false, static_cast<std::int64_t>(frame.size()), sequence_++, 0,
                              VideoCodec::h264);
            client_->send(header, std::move(frame), std::nullopt);
        });
    }

    std::shared_ptr<AsioQueue> serverQueue_ = std::make_shared<AsioQueue>("orbitlane.kavri.bench.server");
    std::shared_ptr<AsioQueue> clientQueue_ = std::make_shared<AsioQueue>("orbitlane.kavri.bench.client");
    std::shared_ptr<NetworkListener> listener_;
    std::shared_ptr<Peer> server_;
    std::shared_ptr<Peer> client_;
    std::atomic<std::size_t> received_{0};
    std::uint32_t sequence_ = 0;           // client queue
    bool running_ = false;                 // server queue
    std::vector<std::vector<std::uint8_t>> parked_;  // server queue
    std::promise<void> allParked_;
};

struct Suite {
    Totals framed;
    Totals floor;
};

Suite measure(const NetworkParameters& parameters, const EVP_CIPHER* cipher, double seconds) {
    FramedPair pair(parameters);
    CryptoFloor floor(cipher);
    Suite suite;
    int rounds = std::max(2, static_cast<int>(seconds / roundSeconds));
    for (int round = 0; round < rounds; ++round) {
        suite.framed.add(pair.round(seconds / rounds));
        suite.floor.add(floor.round(seconds / rounds));
    }
    return suite;
}

void print(const char* prefix, const char* cipherName, const Suite& suite, bool last) {
    double framed = suite.framed.megabytesPerSecond();
    double crypto = suite.floor.megabytesPerSecond();
    double floorCost = suite.floor.cpuMillisecondsPerMegabyte();
    std::printf("\"%sframed_mb_s\": %.1f, \"%s_mb_s\": %.1f, \"%sratio\": %.3f, \"%sframed_cpu_ms_per_mb\": %.3f, "
                "\"%scrypto_floor_cpu_ms_per_mb\": %.3f, \"%scpu_over_floor\": %.3f%s",
                prefix, framed, cipherName, crypto, prefix, crypto > 0 ? framed / crypto : 0.0, prefix,
                suite.framed.cpuMillisecondsPerMegabyte(), prefix, floorCost, prefix,
                floorCost > 0 ? suite.framed.cpuMillisecondsPerMegabyte() / floorCost : 0.0, last ? "" : ", ");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    for (int index = 1; index + 1 < argc; ++index)
        if (std::strcmp(argv[index], "--seconds") == 0) seconds = std::max(0.5, std::atof(argv[index + 1]));
    auto key = SecureTransport::randomKey();
    auto loopback = measure(SecureTransport::parameters(key), EVP_aes_128_gcm(), seconds);
    auto direct = measure(SecureTransport::pskParameters({key}, SecureTransport::directCipherSuite, false),
                          EVP_chacha20_poly1305(), seconds);
    std::printf("{");
    print("", "aes_gcm", loopback, false);
    print("direct_", "direct_chacha20_poly1305", direct, true);
    std::printf("}\n");
    return 0;
}
