#include "platform/network/network_listener.hpp"

#include "core/io_pool.hpp"
#include "platform/network/tls_connection.hpp"
#include "platform/network/tls_context.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

namespace kavri {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

// Same two halves as TlsConnection: the acceptor on a strand of its own, handlers and the
// bound port on the owner's queue.
class TlsListener : public NetworkListener, public std::enable_shared_from_this<TlsListener> {
public:
    TlsListener(asio::io_context& io, NetworkParameters parameters, std::uint16_t port)
        : io_(io),
          executor_(asio::make_strand(io)),
          acceptor_(executor_),
          retry_(executor_),
          parameters_(std::move(parameters)),
          requestedPort_(port),
          context_(TlsContext::make(parameters_.tls, TlsContext::Role::server)) {}

    void setStateHandler(StateHandler handler) override {
        assertOnOwnerQueue();
        stateHandler_ = std::move(handler);
    }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        assertOnOwnerQueue();
        connectionHandler_ = std::move(handler);
    }

    void start(std::shared_ptr<Queue> queue) override {
        if (queue) assertOnQueue(*queue);
        if (started_ || !queue) return;
        started_ = true;
        queue_ = queue;
        asio::post(executor_, [self = shared_from_this()] { self->open(); });
    }

    void cancel() override {
        assertOnOwnerQueue();
        asio::post(executor_, [self = shared_from_this()] {
            if (self->cancelled_) return;
            self->cancelled_ = true;
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
            self->retry_.cancel();
            if (self->started_) self->deliverState({ListenerState::Kind::cancelled, std::nullopt});
        });
    }

    std::optional<std::uint16_t> port() const override { return boundPort_; }

private:
    // Before start any thread may set the listener up; from then on only the owner's queue.
    void assertOnOwnerQueue() const {
        if (auto queue = queue_.lock()) assertOnQueue(*queue);
    }

    void open() {
        if (cancelled_) return;
        boost::system::error_code error;
        tcp::endpoint local;
        std::uint16_t port = requestedPort_;
        if (parameters_.requiredLocalEndpoint) {
            if (parameters_.requiredLocalEndpoint->port != 0) port = parameters_.requiredLocalEndpoint->port;
            local = tcp::endpoint(asio::ip::make_address(parameters_.requiredLocalEndpoint->host, error), port);
            if (!error) acceptor_.open(local.protocol(), error);
        } else {
            // Every address: IPv6 with mapped IPv4 where the system has IPv6, else IPv4.
            local = tcp::endpoint(tcp::v6(), port);
            acceptor_.open(tcp::v6(), error);
            if (!error) acceptor_.set_option(asio::ip::v6_only(false), error);
            if (error) {
                boost::system::error_code ignored;
                acceptor_.close(ignored);
                local = tcp::endpoint(tcp::v4(), port);
                error.clear();
                acceptor_.open(tcp::v4(), error);
            }
        }
        if (!error && parameters_.allowLocalEndpointReuse) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor_.bind(local, error);
        if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            deliverState({ListenerState::Kind::failed, NetworkError::fromErrorCode(error)});
            return;
        }
        auto bound = acceptor_.local_endpoint(error).port();
        deliverState({ListenerState::Kind::ready, std::nullopt}, bound);
        accept();
    }

    void accept() {
        if (cancelled_) return;
        acceptor_.async_accept(
            asio::make_strand(io_),
            asio::bind_executor(executor_, [self = shared_from_this()](const boost::system::error_code& error,
                                                                       tcp::socket socket) {
                if (self->cancelled_) return;
                if (error) {
                    // A connection that vanished before it was taken is no reason to stop; a
                    // shortage of descriptors is waited out.
                    if (error == asio::error::connection_aborted) return self->accept();
                    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                        error == asio::error::no_memory) {
                        self->retry_.expires_after(std::chrono::milliseconds(100));
                        self->retry_.async_wait(asio::bind_executor(
                            self->executor_, [self](const boost::system::error_code& waitError) {
                                if (!waitError) self->accept();
                            }));
                        return;
                    }
                    boost::system::error_code ignored;
                    self->acceptor_.close(ignored);
                    self->deliverState({ListenerState::Kind::failed, NetworkError::fromErrorCode(error)});
                    return;
                }
                boost::system::error_code ignored;
                if (self->parameters_.tcp.noDelay) socket.set_option(tcp::no_delay(true), ignored);
                auto connection = std::make_shared<TlsConnection>(std::move(socket), self->context_);
                if (auto queue = self->queue_.lock())
                    queue->post([self, connection] {
                        auto handler = self->connectionHandler_;
                        if (handler) handler(connection);
                    });
                self->accept();
            }));
    }

    void deliverState(ListenerState state, std::optional<std::uint16_t> bound = std::nullopt) {
        auto queue = queue_.lock();
        if (!queue) return;
        queue->post([self = shared_from_this(), state = std::move(state), bound] {
            if (bound) self->boundPort_ = bound;
            auto handler = self->stateHandler_;
            if (handler) handler(state);
        });
    }

    asio::io_context& io_;
    asio::any_io_executor executor_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    NetworkParameters parameters_;
    std::uint16_t requestedPort_;
    std::shared_ptr<TlsContext> context_;
    bool cancelled_ = false;
    // Set by start() before any socket work; weak for the reason TlsConnection gives.
    std::weak_ptr<Queue> queue_;
    bool started_ = false;

    // Owner side.
    StateHandler stateHandler_;
    NewConnectionHandler connectionHandler_;
    std::optional<std::uint16_t> boundPort_;
};

}  // namespace

std::shared_ptr<NetworkListener> NetworkListener::make(const NetworkParameters& parameters, std::uint16_t port) {
    return make(parameters, port, IoPool::shared().context());
}

std::shared_ptr<NetworkListener> NetworkListener::make(const NetworkParameters& parameters, std::uint16_t port,
                                                       boost::asio::io_context& io) {
    return std::make_shared<TlsListener>(io, parameters, port);
}

}  // namespace kavri
