/*
 * Checks the JSON messages that carry remote input: a control plus an epoch, a sequence number and
 * two running totals. Valid messages must survive encoding and decoding unchanged, including
 * integers too large for a double to hold exactly. The refusal tables then pin down which error
 * wins when a message breaks more than one rule: size comes first, then the JSON shape, the
 * control kind, the motion values and finally the control's own rules. Both directions enforce the
 * limits, so a sender cannot produce what the receiver would reject.
 */
#include "KavriMac/device/remote/phone_remote_message.hpp"

#include "core/strict_json.hpp"
#include "tests/wire/wire_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kavri {
namespace {

using test::bytesOf;
using test::errorOf;
using test::textOf;
using Kind = Control::Kind;

constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();

// Takes the values as raw JSON text instead of numbers, so that a case can insert tokens such as
// null, -1, 1.0 or 1e400 that typed arguments could not express.
std::string message(const std::string& control, const std::string& epoch = "0", const std::string& sequence = "0",
                    const std::string& x = "0", const std::string& y = "0") {
    return R"({"control":)" + control + R"(,"epoch":)" + epoch + R"(,"sequence":)" + sequence + R"(,"x":)" + x +
           R"(,"y":)" + y + "}";
}

const std::string move = R"({"kind":"move","x":0,"y":0,"code":0,"down":false,"text":""})";

TEST(PhoneRemoteProtocol, ServiceTypeAndLimit) {
    EXPECT_EQ(PhoneRemoteProtocol::serviceType, "kavri-remote");
    EXPECT_EQ(PhoneRemoteProtocol::maximumBytes, 8192u);
}

TEST(PhoneRemoteProtocol, AcceptsOnlyInputKinds) {
    // The complete set of kinds that may travel this way; session kinds such as hello and ping are
    // refused even when well formed.
    const std::set<Kind> allowed{Kind::move, Kind::button, Kind::scroll, Kind::key, Kind::text,
                                 Kind::releaseAll, Kind::gesture, Kind::pen, Kind::systemAction};
    // Walks the kinds by number and relies on enroll being the last. A kind added after it would
    // not be reached until this bound is moved.
    for (int raw = 0; raw <= static_cast<int>(Kind::enroll); ++raw) {
        auto kind = static_cast<Kind>(raw);
        SCOPED_TRACE(std::string(toString(kind)));
        EXPECT_EQ(PhoneRemoteProtocol::accepts(Control(kind)), allowed.contains(kind));
    }
}

TEST(PhoneRemoteProtocol, RoundTripsEveryField) {
    Control key(Kind::key, 0, 0, 36, true, "repeat");
    // Fields outside the constructor are set separately, so that the round trip covers them too.
    key.capsLock = true;
    key.inputSequence = 77;
    Control pen(Kind::pen, 0.25, 0.75, 2);
    pen.pressure = 0.5;
    // The third case holds the largest epoch allowed, one below the maximum, while its sequence
    // may use the maximum itself. A double cannot represent either number exactly, so a parser
    // that went through floating point would fail here. The totals include a fraction, a negative
    // value and 1e300.
    const std::vector<PhoneRemoteMessage> cases{
        {Control(Kind::move), 0, 1, 3.5, -2},
        {Control(Kind::button, 0, 0, 1, true), 4, 3, 5, 5},
        {key, uint64Max - 1, uint64Max, -8192.5, 1e300},
        {pen, 9, 0, 0, 0},
        {Control(Kind::systemAction, 0, 0, 1), 2, 2, 0.1, 0.2},
    };
    for (const auto& original : cases) {
        SCOPED_TRACE(std::string(toString(original.control.kind)));
        auto encoded = PhoneRemoteProtocol::encode(original);
        auto object = StrictJson::parseDocument(textOf(encoded));
        std::set<std::string> keys;
        for (const auto& item : object.items()) keys.insert(item.key());
        // Comparing the whole set catches an extra key as well as a missing one.
        EXPECT_EQ(keys, (std::set<std::string>{"control", "epoch", "sequence", "x", "y"}));
        // The control travels in its own wire form.
        EXPECT_EQ(object["control"].dump(), textOf(original.control.encoded()));
        EXPECT_EQ(PhoneRemoteProtocol::decode(encoded), original);
    }
    // A key event is marked reliable and a move is not.
    EXPECT_TRUE(PhoneRemoteMessage(Control(Kind::key), 0, 0, 0, 0).reliable());
    EXPECT_FALSE(PhoneRemoteMessage(Control(Kind::move), 0, 0, 0, 0).reliable());
}

TEST(PhoneRemoteProtocol, DecodeRefusals) {
    const std::string tooLarge(PhoneRemoteProtocol::tooLarge);
    const std::string notAllowed(PhoneRemoteProtocol::kindNotAllowed);
    const std::string motion(PhoneRemoteProtocol::invalidMotion);
    const std::string json(PhoneRemoteProtocol::invalidJson);
    const std::string hello = R"({"kind":"hello","x":0,"y":0,"code":0,"down":false,"text":""})";
    const std::string ping = R"({"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":""})";
    // Button 5 breaks the control's own rules. It serves both as a plain error and, paired with
    // the last epoch, to show that the motion check runs earlier.
    const std::string badButton = R"({"kind":"button","x":0,"y":0,"code":5,"down":true,"text":""})";
    const std::string unknown = R"({"kind":"wave","x":0,"y":0,"code":0,"down":false,"text":""})";
    // Only 80 bytes, so the size limit cannot be what refuses it.
    std::string deep(40, '[');
    deep += std::string(40, ']');
    struct Case {
        const char* name;
        std::string data;
        std::string error;
    };
    // Spaces pad a valid message to 8192 or 8193 bytes, which keeps the JSON correct and leaves
    // size as the only difference. Empty input shares the size error. The hello row reports the
    // kind as not allowed, since that check comes before the control's rules. An unknown kind or
    // one that is not text fails while the control is read, so it gives the control's JSON error
    // instead.
    const std::vector<Case> cases{
        {"empty", "", tooLarge},
        {"one byte over", message(move) + std::string(8193 - message(move).size(), ' '), tooLarge},
        {"exactly the limit", message(move) + std::string(8192 - message(move).size(), ' '), ""},
        {"session kind, before its own rules", message(hello), notAllowed},
        {"ping", message(ping), notAllowed},
        {"total beyond a Double", message(move, "0", "1", "1e400"), json},
        {"last epoch", message(move, std::to_string(uint64Max)), motion},
        {"last epoch, reliable", message(badButton, std::to_string(uint64Max)), motion},
        {"epoch before the last", message(move, std::to_string(uint64Max - 1)), ""},
        {"control rules", message(badButton), "Invalid mouse button"},
        {"unknown control kind", message(unknown), "Invalid control JSON"},
        {"control not an object", message("[]"), json},
        {"control without a kind", message(R"({"x":0,"y":0,"code":0,"down":false,"text":""})"), "Invalid control JSON"},
        {"kind not a text", message(R"({"kind":2,"x":0,"y":0,"code":0,"down":false,"text":""})"), "Invalid control JSON"},
        {"missing key", R"({"control":)" + move + R"(,"epoch":0,"sequence":0,"x":0})", json},
        {"null key", message(move, "null"), json},
        {"negative epoch", message(move, "-1"), json},
        {"fractional sequence", message(move, "0", "1.0"), json},
        {"text total", message(move, "0", "1", "\"1\""), json},
        {"not an object", "[1,2]", json},
        {"not JSON", "{\"control\":", json},
        {"nested too deeply", deep, json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected error means that decoding has to succeed.
        EXPECT_EQ(errorOf([&] { PhoneRemoteProtocol::decode(bytesOf(c.data)); }), c.error);
    }
}

TEST(PhoneRemoteProtocol, EncodedSizeLimit) {
    // A quote takes two bytes once escaped, a letter one: the text stays within its own 4096-byte
    // bound while the message reaches the limit exactly.
    auto sized = [](std::size_t quotes, std::size_t letters) {
        std::string text(quotes, '"');
        text.append(letters, 'a');
        return PhoneRemoteMessage(Control(Kind::text, 0, 0, 0, false, text), 0, 0, 0, 0);
    };
    // Measures the message with an empty text, so the test does not depend on how many bytes the
    // surrounding JSON takes.
    std::size_t need = PhoneRemoteProtocol::maximumBytes - PhoneRemoteProtocol::encode(sized(0, 0)).size();
    // Half the remaining bytes become quotes at two bytes each, and an odd byte is filled by one
    // letter. With 8101 bytes left, that is 4050 quotes and 1 letter: 2 * 4050 + 1 = 8101.
    EXPECT_EQ(PhoneRemoteProtocol::encode(sized(need / 2, need % 2)).size(), PhoneRemoteProtocol::maximumBytes);
    // One extra letter adds a single byte and takes the message just past the limit.
    EXPECT_EQ(errorOf([&] { PhoneRemoteProtocol::encode(sized(need / 2, need % 2 + 1)); }), PhoneRemoteProtocol::tooLarge);
}

TEST(PhoneRemoteProtocol, EncodeRefusals) {
    // JSON has no token for NaN, so a total like this has to be stopped before it is written.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        PhoneRemoteMessage message;
        std::string error;
    };
    // Both long texts respect the 4096-byte bound on the text itself. 4096 quotes escape to 8192
    // bytes, which leaves no room for the rest of the message; 4000 escape to 8000 and leave 192.
    // The last epoch is refused here just as it is on decoding.
    const std::vector<Case> cases{
        {"session kind", {Control(Kind::ping), 0, 0, 0, 0}, std::string(PhoneRemoteProtocol::kindNotAllowed)},
        {"clipboard", {Control(Kind::clipboard), 0, 0, 0, 0}, std::string(PhoneRemoteProtocol::kindNotAllowed)},
        {"NaN total", {Control(Kind::move), 0, 1, nan, 0}, std::string(PhoneRemoteProtocol::invalidMotion)},
        {"last epoch", {Control(Kind::move), uint64Max, 1, 0, 0}, std::string(PhoneRemoteProtocol::invalidMotion)},
        {"control rules", {Control(Kind::key, 0, 0, 200), 0, 0, 0, 0}, "Invalid virtual key"},
        // Each quote doubles when escaped.
        {"too large", {Control(Kind::text, 0, 0, 0, false, std::string(4096, '"')), 0, 0, 0, 0},
         std::string(PhoneRemoteProtocol::tooLarge)},
        {"a long escaped text that fits", {Control(Kind::text, 0, 0, 0, false, std::string(4000, '"')), 0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { PhoneRemoteProtocol::encode(c.message); }), c.error);
    }
}

}  // namespace
}  // namespace kavri
