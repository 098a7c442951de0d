#pragma once

#include "mesh-node/node.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kavri::mesh {

struct HelloRequest {
    std::string method;
    std::string path;  // without the query
    bool hasOrigin = false;
    std::string remote;  // "ip:port", IPv6 in brackets
};

struct HelloResponse {
    unsigned status = 200;
    std::string contentType;
    bool noStore = false;
    std::string body;

    static HelloResponse notFound();
    static HelloResponse forbidden();
};

// What a role serves on the hello port; both run on the node's io thread.
struct HelloService {
    // Whether the role serves the request at all; any other is answered 404 unauthorised.
    std::function<bool(const HelloRequest&)> serves;
    // The answer to a served request of an authorised peer (others get 403).
    std::function<HelloResponse(const HelloRequest&)> answer;
};

// Serves HTTP on `listener` (on the node's io thread) until the node closes: read 5 s, request
// headers within 3 s and 4096 bytes, write 5 s, idle connections kept 10 s.
void serveHello(const std::shared_ptr<Node>& node, std::shared_ptr<tcp::acceptor> listener, HelloService service);

// A tailnet listener of the node at `port` on its io thread; on failure the error is reported
// and the result is empty.
std::shared_ptr<tcp::acceptor> listenOrReport(Node& node, std::uint16_t port);

// "ip:port" of an endpoint, IPv6 in brackets.
std::string addressText(const tcp::endpoint& endpoint);

}  // namespace kavri::mesh
