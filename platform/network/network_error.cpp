/*
 * Sorts Asio and OpenSSL error codes into TLS failures and everything else, and gives endpoints
 * their printed form.
 */
#include "platform/network/network_error.hpp"

#include "platform/network/network_parameters.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>

namespace kavri {

NetworkError NetworkError::fromErrorCode(const boost::system::error_code& error) {
    if (error.category() == boost::asio::error::get_ssl_category() ||
        error.category() == boost::asio::ssl::error::get_stream_category()) {
        // Only a code of the SSL category is one ERR_error_string_n can name; a stream category
        // code keeps its own message.
        char text[256] = {};
        ERR_error_string_n(static_cast<unsigned long>(error.value()), text, sizeof text);
        return tls(std::string("TLS error: ") + (error.category() == boost::asio::error::get_ssl_category()
                                                      ? text
                                                      : error.message()),
                   error.value());
    }
    return {Domain::posix, error.value(), error.message()};
}

// This code is in neither TLS category, so cancellation lands in the posix domain.
NetworkError NetworkError::cancelled() { return fromErrorCode(boost::asio::error::operation_aborted); }

std::string NetworkEndpoint::description() const {
    // Only an IPv6 literal holds a colon: ::1 with port 443 gives [::1]:443.
    bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace kavri
