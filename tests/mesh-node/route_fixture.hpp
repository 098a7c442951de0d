#pragma once

// Sessions over the tailnet: what the route tests share. Every test with it listens on the relay's
// fixed loopback target.

#include "tests/mesh-node/trx_fixture.hpp"

#include <boost/asio/write.hpp>

#include <array>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>

namespace kavri::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What arrives on `socket` within a few seconds; none once the other side has closed.
inline std::optional<std::string> receive(tcp::socket& socket, std::size_t size) {
    std::string data;
    while (data.size() < size) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) {
            ADD_FAILURE() << "nothing arrived";
            return std::nullopt;
        }
        char buffer[256];
        auto count = ::recv(socket.native_handle(), buffer, std::min(sizeof buffer, size - data.size()), 0);
        if (count <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(count));
    }
    return data;
}

// Whether the other side closed `socket` (it sent nothing before).
inline bool closedByPeer(tcp::socket& socket) { return !receive(socket, 1).has_value(); }

// An echo listener where the host session's listener would be.
class LoopbackEcho {
public:
    // Another test of the machine may hold the session listener's port for a moment: wait for it.
    LoopbackEcho() : acceptor_(io_) {
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 49521);
        EXPECT_TRUE(eventually([&] {
            boost::system::error_code error;
            acceptor_.close(error);
            acceptor_.open(endpoint.protocol(), error);
            if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
            if (!error) acceptor_.bind(endpoint, error);
            if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
            return !error;
        })) << "127.0.0.1:49521 stayed taken";
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~LoopbackEcho() {
        io_.stop();
        thread_.join();
    }

private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket socket) : socket(std::move(socket)) {}
        void run() {
            socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                if (error) return;
                asio::async_write(self->socket, asio::buffer(self->buffer.data(), size),
                                  [self](boost::system::error_code error, std::size_t) {
                                      if (!error) self->run();
                                  });
            });
        }
        tcp::socket socket;
        std::array<char, 1024> buffer{};
    };
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) return;
            std::make_shared<Session>(std::move(socket))->run();
            accept();
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

class RouteTest : public MeshNodeTest {
protected:
    // A tailnet connection from `from` to the host's relay port.
    tcp::socket relayed(MeshNode& from, const std::string& hostName) {
        auto dial = from.prepareDial(io.get_executor(), addressOf(hostName), 49521);
        dial.socket.connect(dial.endpoint);
        return std::move(dial.socket);
    }
    static bool echoes(tcp::socket& socket, const std::string& text) {
        asio::write(socket, asio::buffer(text));
        return receive(socket, text.size()) == text;
    }
    // A relayed session from `from` that echoes, once the host's relay serves.
    tcp::socket established(MeshNode& from, const std::string& hostName) {
        std::optional<tcp::socket> session;
        EXPECT_TRUE(eventually([&] {
            try {
                auto socket = relayed(from, hostName);
                if (!echoes(socket, "hello")) return false;
                session = std::move(socket);
                return true;
            } catch (const std::exception&) {
                return false;  // the relay is not listening yet
            }
        }));
        return session ? std::move(*session) : tcp::socket(io);
    }
    // The status of a hello-port request from `from`, once the node at `address` serves.
    static unsigned answered(MeshNode& from, const std::string& address, boost::beast::http::verb method,
                             const std::string& path) {
        unsigned status = 0;
        EXPECT_TRUE(eventually([&] {
            try {
                status = tailnetHttp(from, address, 49520, method, path).status;
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }));
        return status;
    }

    asio::io_context io;
};

}  // namespace kavri::testing
