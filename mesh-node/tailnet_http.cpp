/*
 * Performs one blocking HTTP exchange with a tailnet host. tailnetRequest chains connect, write
 * and read on an io_context of its own, runs it on the calling thread until the chain ends, the
 * deadline passes or the node closes, and then turns the outcome into an answer or a MeshError.
 */
#include "mesh-node/tailnet_http.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kavri::mesh {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Other 3xx statuses, such as 304, are not counted and reach the caller as ordinary answers.
bool isRedirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string helloBase(const std::string& address) {
    // An IPv6 address contains colons, so without brackets its end could not be told from the
    // port.
    auto host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    return "http://" + host + ":" + std::to_string(HostDiscoveryConfig::helloPort);
}

TailnetAnswer tailnetRequest(Node& node, http::verb method, const std::string& address, const std::string& path,
                             MeshClock::time_point deadline, std::size_t bodyLimit) {
    auto what = std::string(http::to_string(method)) + " " + helloBase(address) + path;
    // Declared before the stream, so it is destroyed after the stream that uses it.
    asio::io_context io;
    auto dial = node.server->prepareDial(io.get_executor(), address, HostDiscoveryConfig::helloPort);
    beast::tcp_stream stream(std::move(dial.socket));
    http::request<http::empty_body> request(method, path, 11);
    request.set(http::field::host, address + ":" + std::to_string(HostDiscoveryConfig::helloPort));
    request.set(http::field::connection, "close");
    // An empty_body request states no length by itself; this tells the server that no body
    // follows.
    if (method == http::verb::post) request.content_length(0);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(bodyLimit);
    // Set when the chain ends, with or without an error. Still empty after the run, it means the
    // deadline or the node's close cut the exchange short.
    std::optional<beast::error_code> outcome;

    auto finish = [&](beast::error_code error) { outcome = error; };
    stream.async_connect(dial.endpoint, [&](beast::error_code error) {
        if (error) return finish(error);
        http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
            if (error) return finish(error);
            http::async_read(stream, buffer, parser, [&](beast::error_code error, std::size_t) { finish(error); });
        });
    });
    {
        // Ends the wait when the node closes.
        Lifetime::Hook hook(node.ctx, [&io] { io.stop(); });
        io.run_until(deadline);
    }
    if (!outcome) {
        throw MeshError(what + ": " + (node.ctx.cancelled() ? "context canceled" : "context deadline exceeded"));
    }
    if (*outcome) throw MeshError(what + ": " + outcome->message());
    const auto& response = parser.get();
    if (isRedirect(response.result_int())) throw MeshError(what + ": Redirect refused");
    return {response.result_int(), response.body()};
}

}  // namespace kavri::mesh
