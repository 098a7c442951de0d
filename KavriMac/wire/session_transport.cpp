#include "KavriMac/wire/session_transport.hpp"

#include <stdexcept>

namespace kavri {

std::string errorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace kavri
