#pragma once

#include "core/queue.hpp"
#include "platform/network/network_connection.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kavri {

struct ListenerState {
    enum class Kind { setup, waiting, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error;  // with failed
};

// A TLS-over-TCP listener in the server role. Started once on its owner's queue; states and new
// connections are delivered there. A bind failure arrives as the failed state. New connections
// are not started: their owner starts them on its queue. Members are called on the owner's
// queue (handlers may be set before `start`).
class NetworkListener {
public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<NetworkConnection>)>;

    // Listens on `port` (0: any port) of the parameters' required local endpoint, or of every
    // address when there is none; a required endpoint's own port wins when it is not 0.
    // Throws NetworkError for TLS options this layer cannot honour.
    static std::shared_ptr<NetworkListener> make(const NetworkParameters& parameters, std::uint16_t port = 0);
    // `io` must outlive the listener and the connections it hands out.
    static std::shared_ptr<NetworkListener> make(const NetworkParameters& parameters, std::uint16_t port,
                                                 boost::asio::io_context& io);

    virtual ~NetworkListener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Without a handler, new connections are closed at once.
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    virtual void start(std::shared_ptr<Queue> queue) = 0;
    virtual void cancel() = 0;
    // The bound port once ready.
    virtual std::optional<std::uint16_t> port() const = 0;
};

}  // namespace kavri
