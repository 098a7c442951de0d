#pragma once

#include "KavriMac/device/pairing/pair_wire.hpp"
#include "tests/platform/network/loopback.hpp"
#include "platform/network/tcp_listener.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kavri::testing {

// The network layer's loopback (real sockets on the test thread, virtual time) with virtual time
// moved on in steps, the sockets working in between.
struct PairingLoopback : Loopback {
    void advance(double seconds) {
        for (double done = 0; done < seconds; done += 0.5) {
            queue->advance(std::min(0.5, seconds - done));
            settle(3);
        }
    }
};

// The far end as a plain blocking socket: it writes what the test says and reads what arrived.
struct RawPeer {
    boost::asio::ip::tcp::socket socket;

    RawPeer(PairingLoopback& loopback, std::uint16_t port) : socket(loopback.io) {
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    void write(const std::vector<std::uint8_t>& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }
    void write(const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }
    // One whole frame, or none when the other side closed first.
    std::optional<std::vector<std::uint8_t>> readFrame(PairingLoopback& loopback) {
        std::vector<std::uint8_t> header(2);
        if (!readExactly(loopback, header)) return std::nullopt;
        std::vector<std::uint8_t> body((std::size_t{header[0]} << 8) | header[1]);
        if (!readExactly(loopback, body)) return std::nullopt;
        header.insert(header.end(), body.begin(), body.end());
        return header;
    }
    // True once the other side closed the stream.
    bool sawEnd(PairingLoopback& loopback) {
        bool ended = false;
        loopback.runUntil([&] {
            socket.non_blocking(true);
            std::uint8_t byte;
            boost::system::error_code error;
            auto count = socket.read_some(boost::asio::buffer(&byte, 1), error);
            socket.non_blocking(false);
            if (error == boost::asio::error::would_block) return false;
            ended = count == 0;
            return true;
        });
        return ended;
    }

private:
    bool readExactly(PairingLoopback& loopback, std::vector<std::uint8_t>& out) {
        std::size_t filled = 0;
        bool ended = false;
        loopback.runUntil([&] {
            socket.non_blocking(true);
            boost::system::error_code error;
            auto count = socket.read_some(boost::asio::buffer(out.data() + filled, out.size() - filled), error);
            socket.non_blocking(false);
            if (error == boost::asio::error::would_block) return false;
            if (error) {
                ended = true;
                return true;
            }
            filled += count;
            return filled == out.size();
        });
        return !ended && filled == out.size();
    }
};

// A listener on 127.0.0.1 that hands its connections to the test.
struct LoopbackListener {
    std::shared_ptr<NetworkListener> listener;
    std::vector<std::shared_ptr<NetworkConnection>> accepted;
    std::uint16_t port = 0;

    explicit LoopbackListener(PairingLoopback& loopback) {
        NetworkParameters parameters;
        parameters.requiredLocalEndpoint = NetworkEndpoint{"127.0.0.1", 0};
        listener = TcpListener::make(parameters, 0, loopback.io);
        listener->setStateHandler([this](const ListenerState& state) {
            if (state.kind == ListenerState::Kind::ready) port = *listener->port();
        });
        listener->setNewConnectionHandler([this](std::shared_ptr<NetworkConnection> connection) {
            accepted.push_back(std::move(connection));
        });
        listener->start(loopback.queue);
        EXPECT_TRUE(loopback.runUntil([&] { return port != 0; }));
    }
    ~LoopbackListener() { listener->cancel(); }
};

}  // namespace kavri::testing
