#pragma once

#include "mesh-node/node.hpp"

#include <boost/beast/http/verb.hpp>

#include <string>

namespace kavri::mesh {

struct TailnetAnswer {
    unsigned status = 0;
    std::string body;
};

// One HTTP request to a tailnet address, dialled through the node's mesh node, on the calling
// thread: no keep-alive, redirects refused ("Redirect refused"), at most `bodyLimit` bytes of body,
// done by `deadline` and ended early by the node's lifetime. Throws MeshError.
TailnetAnswer tailnetRequest(Node& node, boost::beast::http::verb method, const std::string& address,
                             const std::string& path, MeshClock::time_point deadline, std::size_t bodyLimit);

// "http://" + address (bracketed when it holds a colon) + ":" + the hello port.
std::string helloBase(const std::string& address);

}  // namespace kavri::mesh
