#pragma once

#include <stdexcept>
#include <string>

#include <boost/system/error_code.hpp>

namespace kavri {

// An error of the network layer: a socket error (POSIX domain) or a TLS failure.
class NetworkError : public std::runtime_error {
public:
    enum class Domain { posix, tls };

    NetworkError(Domain domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(domain), code_(code) {}

    static NetworkError fromErrorCode(const boost::system::error_code& error);
    static NetworkError tls(const std::string& message, int code = 0) { return {Domain::tls, code, message}; }
    // What work ended by cancelling its connection or listener completes with.
    static NetworkError cancelled();

    Domain domain() const { return domain_; }
    int code() const { return code_; }

private:
    Domain domain_;
    int code_;
};

}  // namespace kavri
