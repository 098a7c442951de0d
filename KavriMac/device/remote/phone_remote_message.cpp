#include "KavriMac/device/remote/phone_remote_message.hpp"

#include "core/kavri_error.hpp"
#include "core/strict_json.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace kavri {
namespace {

using Json = StrictJson::Json;

const StrictJson reader(PhoneRemoteProtocol::invalidJson.data());

KavriError failure(std::string_view text) { return KavriError::invalid(std::string(text)); }

// Raw positions of move, button, scroll, key, text, releaseAll, gesture, pen and systemAction.
constexpr std::uint32_t allowedKinds = 0x510FC;

bool allowed(Control::Kind kind) { return (allowedKinds >> static_cast<unsigned>(kind)) & 1u; }

// The checks both ends run, before the control's own rules.
void checkFraming(Control::Kind kind, double x, double y, std::uint64_t epoch) {
    if (!allowed(kind)) throw failure(PhoneRemoteProtocol::kindNotAllowed);
    if (!std::isfinite(x) || !std::isfinite(y)) throw failure(PhoneRemoteProtocol::invalidMotion);
    // A receiver starts epoch + 1 after this message; the last value has no successor.
    if (epoch == std::numeric_limits<std::uint64_t>::max()) throw failure(PhoneRemoteProtocol::invalidMotion);
}

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool PhoneRemoteProtocol::accepts(const Control& control) { return allowed(control.kind); }

std::vector<std::uint8_t> PhoneRemoteProtocol::encode(const PhoneRemoteMessage& message) {
    checkFraming(message.control.kind, message.x, message.y, message.epoch);
    auto control = message.control.encoded();  // validates
    Json object;
    object["control"] = StrictJson::parseDocument(
        std::string_view(reinterpret_cast<const char*>(control.data()), control.size()));
    object["epoch"] = message.epoch;
    object["sequence"] = message.sequence;
    object["x"] = message.x;
    object["y"] = message.y;
    auto text = object.dump();
    if (text.size() > maximumBytes) throw failure(tooLarge);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

PhoneRemoteMessage PhoneRemoteProtocol::decode(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > maximumBytes) throw failure(tooLarge);
    const auto& r = reader;
    auto document = r.parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    r.object(document);
    const Json& control = r.object(r.need(document, "control"));
    auto epoch = r.unsignedInteger(r.need(document, "epoch"));
    auto sequence = r.unsignedInteger(r.need(document, "sequence"));
    auto x = r.number(r.need(document, "x"));
    auto y = r.number(r.need(document, "y"));
    // The kind is checked before the control's own rules, so a session control is refused as such.
    const Json* kindText = r.find(control, "kind");
    auto kind = kindText != nullptr && kindText->is_string() ? Control::kindFromString(kindText->get<std::string>())
                                                              : std::nullopt;
    if (kind) checkFraming(*kind, x, y, epoch);
    // A missing or unknown kind fails here, with the control's own decoding error.
    return PhoneRemoteMessage(Control::decode(bytes(control.dump())), epoch, sequence, x, y);
}

}  // namespace kavri
