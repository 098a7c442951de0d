/*
 * Wraps control messages in frames and turns carried exceptions into text. The frame is built
 * completely before the virtual send runs, so a message that fails to encode never reaches the
 * transport.
 */
#include "KavriMac/wire/session_transport.hpp"

#include <stdexcept>

namespace kavri {

std::pair<WireHeader, std::vector<std::uint8_t>> SessionTransport::controlFrame(const Control& control) {
    auto payload = control.encoded();  // validates first
    WireHeader header(WireHeader::Kind::control, false, static_cast<std::int64_t>(payload.size()), 0, 0,
                      VideoCodec::h264);
    return {header, std::move(payload)};
}

void SessionTransport::send(const Control& control) {
    auto [header, payload] = controlFrame(control);
    send(header, payload, std::nullopt);
}

std::string errorText(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so an orderly close is handled first.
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
