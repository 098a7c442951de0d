/*
 * Serves small HTTP requests on a listener of the node. serveHello ties the listener to the node's
 * closing and starts acceptNext, which gives each socket its own HelloSession and then accepts
 * again. A session cycles through read, respond and write until an error, a timeout or a request
 * without keep-alive ends it. The service first says whether it serves the request, authorizeThen
 * then decides on the peer, and only after that is the answer built.
 */
#include "mesh-node/hello_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kavri::mesh {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto readLimit = std::chrono::seconds(5);
constexpr auto headerLimit = std::chrono::seconds(3);
constexpr auto writeLimit = std::chrono::seconds(5);
// On a kept connection this covers both the wait for the next request and its headers; headerLimit
// applies only to the first request.
constexpr auto idleLimit = std::chrono::seconds(10);
constexpr std::uint32_t headerBytes = 4096;
constexpr std::uint64_t bodyBytes = 64 * 1024;

// One connection, owned by its pending operations: their handlers capture shared_from_this(), so
// the session is destroyed once none is left. It must therefore be created through make_shared.
class HelloSession : public std::enable_shared_from_this<HelloSession> {
public:
    HelloSession(std::shared_ptr<Node> node, tcp::socket socket, std::shared_ptr<const HelloService> service)
        : node_(std::move(node)), stream_(std::move(socket)), service_(std::move(service)) {}

    void run() {
        // The node gets a weak pointer, so its list of closers does not keep a finished session
        // alive.
        closer_ = node_->onClose([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->stop();
        });
        // With a zero id nothing is read; no handler then holds the session, and its socket closes
        // as it is destroyed.
        if (closer_ != 0) read(headerLimit);
    }

private:
    void read(std::chrono::seconds headerTime) {
        // A parser handles a single message, so each request gets a new one. `buffer_` is kept,
        // because it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(headerBytes);
        parser_->body_limit(bodyBytes);
        stream_.expires_after(headerTime);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return self->finish();
            // The timer starts afresh for the body, so time spent on the headers is not taken from
            // it.
            self->stream_.expires_after(readLimit);
            http::async_read(self->stream_, self->buffer_, *self->parser_,
                             [self](beast::error_code error, std::size_t) {
                                 if (error) return self->finish();
                                 self->respond();
                             });
        });
    }

    void respond() {
        const auto& request = parser_->get();
        HelloRequest asked;
        asked.method = std::string(request.method_string());
        auto target = std::string(request.target());
        // "/a?b=1" gives "/a". Without a '?' find returns npos and substr keeps the whole target.
        asked.path = target.substr(0, target.find('?'));
        auto origin = request.find(http::field::origin);
        // An Origin header with an empty value counts as none.
        asked.hasOrigin = origin != request.end() && !origin->value().empty();
        boost::system::error_code error;
        auto remote = stream_.socket().remote_endpoint(error);
        asked.remote = error ? std::string() : addressText(remote);
        // Decided before authorizeThen, so a request the role does not serve costs no
        // authorisation.
        if (!service_->serves(asked)) return write(HelloResponse::notFound());
        // The callback holds the session and its own copy of `asked`, since it may run after this
        // method has returned.
        authorizeThen(node_, asked.remote, [self = shared_from_this(), asked](bool allowed) {
            self->write(allowed ? self->service_->answer(asked) : HelloResponse::forbidden());
        });
    }

    void write(HelloResponse answer) {
        const auto& request = parser_->get();
        // The response is a member because async_write reads it until its handler runs; a local
        // would be gone by then.
        response_ = {};
        response_.version(request.version());
        response_.result(answer.status);
        if (!answer.contentType.empty()) response_.set(http::field::content_type, answer.contentType);
        if (answer.noStore) response_.set(http::field::cache_control, "no-store");
        response_.body() = std::move(answer.body);
        response_.keep_alive(request.keep_alive());
        // Sets the length header from the body, so it must come after the body is in place.
        response_.prepare_payload();
        stream_.expires_after(writeLimit);
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            // Without keep-alive the connection ends once the answer is written; otherwise the
            // next read begins under the idle limit.
            if (error || !self->response_.keep_alive()) return self->finish();
            self->read(idleLimit);
        });
    }

    void stop() {
        boost::system::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void finish() {
        // The closer is given back to the node, as there is nothing left for it to stop.
        node_->forget(closer_);
        stop();
    }

    std::shared_ptr<Node> node_;
    beast::tcp_stream stream_;
    std::shared_ptr<const HelloService> service_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::uint64_t closer_ = 0;
};

void acceptNext(std::shared_ptr<Node> node, std::shared_ptr<tcp::acceptor> listener, std::shared_ptr<const HelloService> service) {
    listener->async_accept([node, listener, service](boost::system::error_code error, tcp::socket socket) {
        if (error) {
            // A closed listener is the end of serving; anything else is a serving error.
            if (error != asio::error::operation_aborted && listener->is_open()) {
                node->report("hello server: " + error.message());
                boost::system::error_code ignored;
                listener->close(ignored);
            }
            return;
        }
        // The local pointer is dropped at once; from here the session lives through the handlers
        // that run() starts.
        std::make_shared<HelloSession>(node, std::move(socket), service)->run();
        acceptNext(node, listener, service);
    });
}

}  // namespace

HelloResponse HelloResponse::notFound() { return {404, "text/plain; charset=utf-8", false, "404 page not found"}; }

HelloResponse HelloResponse::forbidden() { return {403, "text/plain; charset=utf-8", false, "Not authorized"}; }

std::string addressText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address().to_string();
    // The brackets keep the port apart from the colons of an IPv6 address: ::1 at port 80 becomes
    // "[::1]:80".
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

std::shared_ptr<tcp::acceptor> listenOrReport(Node& node, std::uint16_t port) {
    try {
        return std::make_shared<tcp::acceptor>(node.server->listen(node.io.get_executor(), port));
    } catch (const std::exception& error) {
        node.report(error.what());
        return nullptr;
    }
}

void serveHello(const std::shared_ptr<Node>& node, std::shared_ptr<tcp::acceptor> listener, HelloService service) {
    node->onClose([listener] {
        boost::system::error_code ignored;
        listener->close(ignored);
    });
    // The service is moved into one const object that the sessions share.
    acceptNext(node, std::move(listener), std::make_shared<const HelloService>(std::move(service)));
}

}  // namespace kavri::mesh
