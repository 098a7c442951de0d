// The host role: the discovery hello on the hello port and the session relay to the loopback
// session listener, both for the own user's untagged devices only.

#include "mesh-node/hello_server.hpp"
#include "mesh-node/node.hpp"
#include "mesh-node/node_json.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <thread>

namespace kavri::mesh {
namespace {

constexpr int relaySlots = 4;
constexpr auto loopbackDialLimit = std::chrono::seconds(3);
constexpr std::size_t copyBytes = 32 * 1024;

// The hello body: keys sorted, the pairing record embedded as it was given, without its white
// space. None when the pairing text is not JSON.
std::optional<std::string> hostHelloBody(const Node& node) {
    auto pairing = compactJSON(node.pairing);
    if (!pairing) return std::nullopt;
    // The literal keys stand in sorted order by hand. The name goes through jsonText, so a quote
    // in it cannot break the object; the pairing can be joined in raw because compactJSON has
    // already accepted it as one JSON value.
    return "{\"host_os\":\"mac\",\"name\":" + jsonText(nlohmann::json(node.name)) + ",\"pairing\":" + *pairing +
           ",\"product\":\"Trelmox\",\"protocol\":1}\n";
}

HelloService hostHello(std::optional<std::string> body) {
    return {[](const HelloRequest& request) {
                return request.method == "GET" && request.path == HostDiscoveryConfig::servedPath;
            },
            [body = std::move(body)](const HelloRequest&) -> HelloResponse {
                // A pairing text that is no JSON must not read as a served hello.
                if (!body) return {500, "text/plain; charset=utf-8", true, "Internal Server Error"};
                return {200, "application/json", true, *body};
            }};
}

// The relay's admission: slots are taken and given back on the io thread only.
struct RelaySlots {
    int free = relaySlots;
};

// Called with a slot already taken. Each way out must run release exactly once, or hand it to
// dialAndRelay as its done callback: a missed call would lower the relay's capacity and a second
// one would raise it above relaySlots.
void relay(const std::shared_ptr<Node>& node, const std::shared_ptr<RelaySlots>& slots, tcp::socket accepted) {
    auto device = std::make_shared<Channel>(std::move(accepted));
    auto release = [slots] { slots->free += 1; };
    boost::system::error_code error;
    auto remote = device->socket.remote_endpoint(error);
    // TRXClose also ends a connection that still waits for its authorisation.
    auto closer = error ? 0 : node->onClose([device] {
        boost::system::error_code ignored;
        device->socket.close(ignored);
    });
    // Zero has two sources: the remote address could not be read, for instance because the device
    // has already gone, or closing has begun and the closer has already run.
    if (closer == 0) {
        device->socket.close(error);
        return release();
    }
    authorizeThen(node, addressText(remote), [node, device, closer, release](bool allowed) {
        // This closer can go because dialAndRelay registers its own for both sockets. The is_open
        // test catches a close that came while the authorisation was running.
        node->forget(closer);
        if (!allowed || !device->socket.is_open()) {
            boost::system::error_code ignored;
            device->socket.close(ignored);
            return release();
        }
        auto local = std::make_shared<Channel>(tcp::socket(node->io));
        dialAndRelay(node, "host", device, local, tcp::endpoint(asio::ip::make_address_v4(relayTarget), relayPort),
                     loopbackDialLimit, release);
    });
}

// Keeps one accept pending and starts the next from its handler. Closing the listener makes the
// pending accept fail, which ends the chain.
void acceptRelay(std::shared_ptr<Node> node, std::shared_ptr<tcp::acceptor> listener, std::shared_ptr<RelaySlots> slots) {
    listener->async_accept([node, listener, slots](boost::system::error_code error, tcp::socket socket) {
        if (error) {
            boost::system::error_code ignored;
            listener->close(ignored);
            return;
        }
        // With all 4 slots taken, a fifth device is accepted and closed at once instead of waiting
        // in the backlog. Otherwise the slot is taken before relay runs, since relay may give it
        // back before it returns.
        if (slots->free == 0) {
            socket.close(error);
        } else {
            slots->free -= 1;
            relay(node, slots, std::move(socket));
        }
        acceptRelay(node, listener, slots);
    });
}

// One direction of a pair; `closeAfter` is closed when it ends.
struct Pump : std::enable_shared_from_this<Pump> {
    Pump(std::shared_ptr<Channel> from, std::shared_ptr<Channel> to, std::function<void()> ended)
        : from(std::move(from)), to(std::move(to)), ended(std::move(ended)), buffer(copyBytes) {}

    // Reads again only after the whole chunk is written, so a slow receiver holds back the sender
    // and one direction buffers at most 32 KiB. The handlers' self reference keeps the pump alive.
    void run() {
        from->socket.async_read_some(asio::buffer(buffer), [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
            if (error) return self->end();
            asio::async_write(self->to->socket, asio::buffer(self->buffer.data(), size),
                              [self](boost::system::error_code error, std::size_t) {
                                  if (error) return self->end();
                                  self->run();
                              });
        });
    }

    // Closing the destination also fails the opposite pump's read, since that pump reads from the
    // same socket. When a stops sending, b is closed, then the b-to-a pump fails and closes a, so
    // both directions end.
    void end() {
        boost::system::error_code ignored;
        to->socket.shutdown(tcp::socket::shutdown_both, ignored);
        to->socket.close(ignored);
        ended();
    }

    std::shared_ptr<Channel> from;
    std::shared_ptr<Channel> to;
    std::function<void()> ended;
    std::vector<char> buffer;
};

}  // namespace

void dialAndRelay(const std::shared_ptr<Node>& node, const std::string& tag, std::shared_ptr<Channel> from,
                  std::shared_ptr<Channel> to, const tcp::endpoint& endpoint, std::chrono::seconds limit,
                  std::function<void()> done) {
    auto timer = std::make_shared<asio::steady_timer>(node->io, limit);
    auto closer = node->onClose([from, to] {
        boost::system::error_code ignored;
        from->socket.close(ignored);
        to->socket.close(ignored);
    });
    // Expiry closes the dialling socket, which makes the connect complete with an error. A
    // cancelled timer arrives here with an error set and leaves the socket alone.
    timer->async_wait([to](boost::system::error_code error) {
        if (!error) to->socket.close(error);
    });
    to->socket.async_connect(endpoint, [node, tag, from, to, timer, closer, done](boost::system::error_code error) {
        timer->cancel();
        node->forget(closer);
        // A connect can succeed and still find its socket closed by the timer or a closer before
        // this handler ran, so both sockets are tested as well as the error.
        if (error || !to->socket.is_open() || !from->socket.is_open()) {
            boost::system::error_code ignored;
            from->socket.close(ignored);
            to->socket.close(ignored);
            if (done) done();
            return;
        }
        copyPair(node, tag, from, to, done);
    });
}

void copyPair(const std::shared_ptr<Node>& node, const std::string& tag, std::shared_ptr<Channel> a,
              std::shared_ptr<Channel> b, std::function<void()> done) {
    if (!node->track(tag, a, b)) {
        // The dial completed after TRXClose began: nothing would end this session.
        boost::system::error_code ignored;
        a->socket.close(ignored);
        b->socket.close(ignored);
        if (done) done();
        return;
    }
    // Counts the directions still running: the first to end returns early, the second cleans up. A
    // plain int is enough because both pumps run on the io thread.
    auto remaining = std::make_shared<int>(2);
    auto ended = [node, a, b, remaining, done = std::move(done)] {
        if (--*remaining > 0) return;
        boost::system::error_code ignored;
        a->socket.close(ignored);
        b->socket.close(ignored);
        node->untrack(a, b);
        if (done) done();
    };
    std::make_shared<Pump>(b, a, ended)->run();
    std::make_shared<Pump>(a, b, ended)->run();
}

bool authorize(Node& node, const std::string& address) {
    try {
        if (!node.server->start().empty() || node.ctx.cancelled()) return false;
        // One deadline spans both lookups, so they share the 3 seconds rather than getting 3 each.
        auto deadline = node.deadline(statusLimit);
        auto& client = node.server->localClient();
        auto who = client.whoIs(address, deadline);
        if (!who.profile || !who.node || !who.node->tags.empty()) return false;
        auto status = client.status(deadline);
        // A user id of 0 is refused, or two unset ids would compare equal and pass.
        if (!status.self || !status.self->tags.empty() || status.self->userID == 0) return false;
        return status.self->userID == who.profile->id;
    } catch (const std::exception&) {
        return false;
    }
}

void authorizeThen(const std::shared_ptr<Node>& node, std::string address, std::function<void(bool allowed)> then) {
    std::thread([node, address = std::move(address), then = std::move(then)]() mutable {
        bool allowed = authorize(*node, address);
        node->postFromTask([allowed, then = std::move(then)] { then(allowed); });
    }).detach();
}

// The hello port comes first: without it no relay is opened, whereas a failed relay port leaves
// the hello being served.
void serveHost(const std::shared_ptr<Node>& node) {
    auto hello = listenOrReport(*node, HostDiscoveryConfig::helloPort);
    if (!hello) return;
    serveHello(node, hello, hostHello(hostHelloBody(*node)));

    auto relayListener = listenOrReport(*node, relayPort);
    if (!relayListener) return;
    // If closing has already begun, this closes the listener at once and the accept below fails
    // instead of serving.
    node->onClose([relayListener] {
        boost::system::error_code ignored;
        relayListener->close(ignored);
    });
    acceptRelay(node, relayListener, std::make_shared<RelaySlots>());
}

}  // namespace kavri::mesh
