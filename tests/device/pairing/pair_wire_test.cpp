/*
 * Checks the pairing frame codec: a two-byte big-endian length followed by a compact JSON body of
 * 1 to 1024 bytes. Encoding is compared byte for byte, because key order and escaping are part of
 * what the tests fix. Decoding is fed damaged frames, which split into two errors: one for the
 * framing and UTF-8, one for the JSON and its field types. The last test takes messages one step
 * further, to the identity check that each role's hello must pass.
 */
#include "KavriMac/device/pairing/pair_wire.hpp"

#include "pairing_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavri {
namespace {

using testing::bodyOf;
using testing::errorOf;
using testing::frameOf;

TEST(PairWire, EncodesSortedCompactWithSlashesAsThey) {
    // The 44 characters include a slash on purpose: an encoder that wrote it as \/ would produce a
    // different body and fail the comparison below.
    std::string mac = "ab/cdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP=";
    ASSERT_EQ(mac.size(), 44u);
    auto frame = PairWire::encode({.t = "done", .mac = mac});
    EXPECT_EQ(bodyOf(frame), "{\"mac\":\"" + mac + "\",\"t\":\"done\"}");
    // The header counts the body only. Here the body is 8 + 44 + 13 = 65 bytes, so the header
    // reads 0, 65 and the frame is 67 bytes long.
    EXPECT_EQ(frame[0] * 256 + frame[1], static_cast<int>(frame.size() - 2));

    // Sets each field that the expected body lists, in an order that is not alphabetical, so the
    // sorted output cannot come from the order of assignment. The version has to appear as a bare
    // integer, not as text.
    PairMessage all{.t = "hello", .v = 1, .id = "i", .name = "n", .kind = "k", .os = "o", .commit = "c",
                    .pub = "p", .nonce = "no", .mac = "m", .reason = "r"};
    EXPECT_EQ(bodyOf(PairWire::encode(all)),
              R"({"commit":"c","id":"i","kind":"k","mac":"m","name":"n","nonce":"no","os":"o","pub":"p","reason":"r","t":"hello","v":1})");
    EXPECT_EQ(PairWire::decode(PairWire::encode(all)), all);
}

TEST(PairWire, EncodeRefusesBodiesOverOneFrame) {
    // {"name":"...","t":"x"} is 19 bytes around the name.
    EXPECT_EQ(PairWire::encode({.t = "x", .name = std::string(1005, 'a')}).size(), 1026u);
    // One more letter makes the body 1025 bytes, so encode throws instead of cutting the name
    // short.
    EXPECT_EQ(errorOf([] { PairWire::encode({.t = "x", .name = std::string(1006, 'a')}); }),
              "Invalid pairing message length");
    // Escaping counts: a quote is written as two bytes.
    EXPECT_EQ(errorOf([] { PairWire::encode({.t = "x", .name = std::string(503, '"')}); }),
              "Invalid pairing message length");
}

TEST(PairWire, AbortFramesAreTheEncodersBytes) {
    struct Row {
        DirectPairingFailure failure;
        std::size_t length;
    };
    // The body is 25 bytes around the reason, so "busy" gives 29 and "mismatch" gives 33. Renaming
    // a reason changes both its length here and the text the other side has to parse.
    for (auto row : {Row{DirectPairingFailure::busy, 29}, Row{DirectPairingFailure::denied, 31},
                     Row{DirectPairingFailure::timeout, 32}, Row{DirectPairingFailure::version, 32},
                     Row{DirectPairingFailure::mismatch, 33}}) {
        std::string reason(toString(row.failure));
        SCOPED_TRACE(reason);
        auto frame = PairWire::abort(row.failure);
        // Bodies this short fit in the low length byte, so the high byte stays 0.
        EXPECT_EQ(frame[0], 0);
        EXPECT_EQ(frame[1], row.length);
        EXPECT_EQ(frame, PairWire::encode({.t = "abort", .reason = reason}));
        EXPECT_EQ(directPairingFailureFromString(reason), row.failure);
    }
    EXPECT_EQ(bodyOf(PairWire::abort(DirectPairingFailure::busy)), R"({"reason":"busy","t":"abort"})");
    // An unknown reason yields no value rather than an error or a default failure.
    EXPECT_EQ(directPairingFailureFromString("later"), std::nullopt);
}

TEST(PairWire, DecodeRefusesBadFrames) {
    std::string body = R"({"t":"done"})";
    auto good = frameOf(body);
    // The length field still says 12 in both copies below, while 13 or 11 body bytes follow.
    // Decode needs an exact match, so surplus bytes are refused just like missing ones.
    Bytes longer = good;
    longer.push_back('x');
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes zero{0, 0};
    // 0x0401 is 1025. The frame is then filled to 1027 bytes so that the length agrees with the
    // content and only the size limit can refuse it.
    Bytes over{0x04, 0x01};
    over.resize(2 + 1025, ' ');
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
    Bytes notUtf8 = frameOf("{\"t\":\"\xC3\x28\"}");
    struct Row {
        const char* name;
        Bytes frame;
        const char* error;
    };
    // The rows with a NUL pass an explicit size, since a std::string built from a plain literal
    // would end at the NUL. A version of 1.0 is refused although it equals 1, because only an
    // integer token counts. The 40 nested arrays sit under an unknown key, which shows that the
    // depth limit also covers content that would otherwise be ignored.
    for (const auto& row : {Row{"empty", {}, "Invalid pairing frame"}, Row{"one byte", {0}, "Invalid pairing frame"},
                            Row{"length 0", zero, "Invalid pairing frame"}, Row{"length 1025", over, "Invalid pairing frame"},
                            Row{"one byte more", longer, "Invalid pairing frame"},
                            Row{"one byte less", shorter, "Invalid pairing frame"},
                            Row{"not UTF-8", notUtf8, "Invalid pairing frame"},
                            Row{"not JSON", frameOf("{\"t\":"), "Invalid pairing message"},
                            Row{"NUL after the object", frameOf(std::string("{\"t\":\"a\"}\0{", 11)), "Invalid pairing message"},
                            Row{"NUL in a text", frameOf(std::string("{\"t\":\"a\0\"}", 10)), "Invalid pairing message"},
                            Row{"array", frameOf("[\"t\"]"), "Invalid pairing message"},
                            Row{"no t", frameOf(R"({"v":1})"), "Invalid pairing message"},
                            Row{"t null", frameOf(R"({"t":null})"), "Invalid pairing message"},
                            Row{"v as text", frameOf(R"({"t":"hello","v":"1"})"), "Invalid pairing message"},
                            Row{"v as float", frameOf(R"({"t":"hello","v":1.0})"), "Invalid pairing message"},
                            Row{"v as Boolean", frameOf(R"({"t":"hello","v":true})"), "Invalid pairing message"},
                            Row{"name as number", frameOf(R"({"t":"hello","name":3})"), "Invalid pairing message"},
                            Row{"deep", frameOf(R"({"t":"x","a":)" + std::string(40, '[') + std::string(40, ']') + "}"),
                                "Invalid pairing message"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { PairWire::decode(row.frame); }), row.error);
    }
}

TEST(PairWire, DecodeIgnoresUnknownKeysAndNulls) {
    // A null for an optional field reads as an absent field, so the result equals a message that
    // never set the mac. The same null for "t" is an error, because that field is required.
    auto message = PairWire::decode(frameOf(R"({"t":"done","extra":[1,2],"mac":null,"v":2})"));
    EXPECT_EQ(message, (PairMessage{.t = "done", .v = 2}));
    // {"t":""} takes 8 bytes, which leaves 1016 letters to fill the body to exactly 1024.
    Bytes full = frameOf(R"({"t":")" + std::string(1024 - 8, 'a') + R"("})");
    ASSERT_EQ(full.size(), 1026u);
    EXPECT_EQ(PairWire::decode(full).t.size(), 1016u);
}

TEST(PairWire, IdentityChecksEachField) {
    // The id is in upper case and must still equal the lower-case fixture id, so comparison works
    // on the parsed UUID. The 200-byte name is the longest one accepted; a row below tries 201.
    PairMessage device{.t = "hello", .v = 1, .id = "1B2C3D4E-5F60-4718-89AB-CDEF01234567", .name = std::string(200, 'n'),
                       .kind = "iPad"};
    // The flag selects the role: false takes the value from kind, true takes it from os.
    auto identity = PairWire::identity(device, false);
    EXPECT_EQ(identity.id, testing::deviceID);
    EXPECT_EQ(identity.value, "iPad");
    PairMessage host{.t = "hello", .v = 1, .id = "6f1c2a30-8d44-4b1e-9a3f-0c7d5e2b9a11", .name = "M", .os = "linux"};
    EXPECT_EQ(PairWire::identity(host, true).value, "linux");

    struct Row {
        const char* name;
        PairMessage message;
        bool host;
    };
    // Takes the message by value, so each row changes its own copy and the valid originals stay
    // intact for the next row.
    auto with = [](PairMessage message, auto change) {
        change(message);
        return message;
    };
    // Each row breaks one rule of a message that passed above, so the error can be put down to
    // that rule. Kind and os values are matched by case, and a value in the other role's field
    // does not stand in for the missing one.
    for (const auto& row : {
             Row{"no id", with(device, [](auto& m) { m.id.reset(); }), false},
             Row{"bad id", with(device, [](auto& m) { m.id = "not-a-uuid"; }), false},
             Row{"no name", with(device, [](auto& m) { m.name.reset(); }), false},
             Row{"empty name", with(device, [](auto& m) { m.name = ""; }), false},
             Row{"201-byte name", with(device, [](auto& m) { m.name = std::string(201, 'n'); }), false},
             Row{"kind ipad", with(device, [](auto& m) { m.kind = "ipad"; }), false},
             Row{"device with os", with(device, [](auto& m) { m.kind.reset(); m.os = "mac"; }), false},
             Row{"os macOS", with(host, [](auto& m) { m.os = "macOS"; }), true},
             Row{"host with kind", with(host, [](auto& m) { m.os.reset(); m.kind = "iPad"; }), true},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { PairWire::identity(row.message, row.host); }), "Invalid pairing identity");
    }
}

}  // namespace
}  // namespace kavri
