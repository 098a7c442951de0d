/*
 * Pins the JSON form of Control messages: the exact bytes that encoded() writes, what decode()
 * accepts, and the error text for what it refuses. Tables pair a message with its text, and both
 * directions are compared, so a change in key order, number format or defaults shows up as a
 * failure. Other tests give decode() altered text and compare the message that errorOf returns,
 * which also tells the stages apart: size check, JSON reading, then the rules of validate(). One
 * test runs decode() on a thread with a small stack to show that deep nesting is refused rather
 * than followed.
 */
#include "KavriMac/wire/control.hpp"

#include "core/strict_json.hpp"
#include "tests/wire/wire_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <limits>

namespace kavri {
namespace {

using test::bytesOf;
using test::errorOf;
using test::textOf;
using Kind = Control::Kind;

// Takes the message by value, changes that copy and returns it, so optional fields without a
// constructor argument can be set inside a single table entry.
Control with(Control control, const std::function<void(Control&)>& change) {
    change(control);
    return control;
}

struct Fixture {
    Control control;
    std::string json;
};

// One message of every kind that has a rule of its own, with its exact wire text.
const std::vector<Fixture>& fixtures() {
    // The texts fix the key order: kind first, then the optional fields that are set, then x, y,
    // code, down and text. A new optional field must not move the existing ones, or these strings
    // stop matching. The table is built once on first use, so the returned reference stays valid.
    static const std::vector<Fixture> all{
        {with(Control(Kind::hello, 1920, 1080, 0, false, "cursor-v1"),
              [](Control& c) {
                  c.framesPerSecond = 120;
                  c.features = "pen-v1;resolution-v3=2732x2048";
              }),
         R"({"kind":"hello","framesPerSecond":120,"features":"pen-v1;resolution-v3=2732x2048","x":1920,"y":1080,"code":0,"down":false,"text":"cursor-v1"})"},
        {Control(Kind::button, 0, 0, 1, true), R"({"kind":"button","x":0,"y":0,"code":1,"down":true,"text":""})"},
        {Control(Kind::scroll, -2.5, 14, 3, true), R"({"kind":"scroll","x":-2.5,"y":14,"code":3,"down":true,"text":""})"},
        {with(Control(Kind::key, 0, 0, 51, true, "direct"), [](Control& c) { c.capsLock = false; }),
         R"({"kind":"key","capsLock":false,"x":0,"y":0,"code":51,"down":true,"text":"direct"})"},
        {with(Control(Kind::cursor, 1366.25, 1024, 0, true),
              [](Control& c) {
                  // The cursor rule compares these fields with each other, so the values have to
                  // agree: 1366.25 by 1024 lies inside 2732 by 2048, and the 2560 by 1600 area is
                  // no larger than that picture.
                  c.pointerHeight = 32;
                  c.inputSequence = std::numeric_limits<std::uint64_t>::max();
                  c.cursorWidth = 2732;
                  c.cursorHeight = 2048;
                  c.cursorAreaWidth = 2560;
                  c.cursorAreaHeight = 1600;
              }),
         R"({"kind":"cursor","pointerHeight":32,"inputSequence":18446744073709551615,"cursorWidth":2732,"cursorHeight":2048,"cursorAreaWidth":2560,"cursorAreaHeight":1600,"x":1366.25,"y":1024,"code":0,"down":true,"text":""})"},
        {Control(Kind::gesture, 1.125, 4, 0), R"({"kind":"gesture","x":1.125,"y":4,"code":0,"down":false,"text":""})"},
        {with(Control(Kind::clipboard, 0, 0, 0, false, "image:public.png"),
              [](Control& c) {
                  // This is 2^53 + 1, the first whole number a double cannot hold. A reader that
                  // went through double would return 9007199254740992 and the comparison would
                  // fail.
                  c.inputSequence = 9007199254740993ULL;
                  // Exactly 1 GiB (2^30), the largest size the clipboard rule accepts.
                  c.byteCount = 1073741824;
              }),
         R"({"kind":"clipboard","inputSequence":9007199254740993,"byteCount":1073741824,"x":0,"y":0,"code":0,"down":false,"text":"image:public.png"})"},
        {Control(Kind::brightness, 0.75, 0, 1), R"({"kind":"brightness","x":0.75,"y":0,"code":1,"down":false,"text":""})"},
        {with(Control(Kind::history, 1, 0, 0, true, "첫 줄"),
              [](Control& c) {
                  c.inputSequence = 12;
                  // One below the largest 64-bit value. Rounded to a double it would become 2^64,
                  // which no longer fits the field.
                  c.epoch = 18446744073709551614ULL;
              }),
         R"({"kind":"history","inputSequence":12,"epoch":18446744073709551614,"x":1,"y":0,"code":0,"down":true,"text":"첫 줄"})"},
        {with(Control(Kind::pen, 0.5, 0.25, 2), [](Control& c) { c.pressure = 0.5; }),
         R"({"kind":"pen","pressure":0.5,"x":0.5,"y":0.25,"code":2,"down":false,"text":""})"},
        {Control::resize(3840, 2160), R"({"kind":"display","x":3840,"y":2160,"code":3,"down":false,"text":""})"},
        {Control(Kind::display, 0, 0, 1), R"({"kind":"display","x":0,"y":0,"code":1,"down":false,"text":""})"},
        {Control(Kind::display, 4, 2, 2, false, "complete"),
         R"({"kind":"display","x":4,"y":2,"code":2,"down":false,"text":"complete"})"},
        {Control(Kind::systemAction, 0, 0, 1), R"({"kind":"systemAction","x":0,"y":0,"code":1,"down":false,"text":""})"},
        {Control(Kind::microphone, 0, 0, 2), R"({"kind":"microphone","x":0,"y":0,"code":2,"down":false,"text":""})"},
        {Control::companion(DeviceKind::iPad, true),
         R"({"kind":"companion","x":0,"y":0,"code":1,"down":false,"text":"iPad"})"},
        {Control(Kind::enroll, 0, 0, 1, false, "reply \"quoted\"\n"),
         R"({"kind":"enroll","x":0,"y":0,"code":1,"down":false,"text":"reply \"quoted\"\n"})"},
    };
    return all;
}

TEST(ControlJson, FixturesEncodeAndDecodeExactly) {
    // Each row is checked in both directions separately, so an encoder and a decoder that share
    // the same mistake cannot cancel each other out.
    for (const auto& [control, json] : fixtures()) {
        SCOPED_TRACE(json);
        EXPECT_EQ(textOf(control.encoded()), json);
        // Equality covers the optional fields too, so a key missing from the text has to come back
        // as unset and not as zero.
        EXPECT_EQ(Control::decode(bytesOf(json)), control);
    }
}

TEST(ControlJson, BuildersWriteTheFieldsTheirKindUses) {
    // Rows compare text only, but encoded() validates first, so each builder call must also give a
    // valid message. An empty string and an unset optional differ: hello(60, "", false) still
    // writes "features":"", while ready with std::nullopt writes no epoch key at all. The last
    // argument of hello decides whether text is "cursor-v1" or empty.
    const std::vector<Fixture> rows{
        {Control::move(-3.5, 2), R"({"kind":"move","x":-3.5,"y":2,"code":0,"down":false,"text":""})"},
        {Control::button(1, true), R"({"kind":"button","x":0,"y":0,"code":1,"down":true,"text":""})"},
        {Control::scroll(1, -2, 4), R"({"kind":"scroll","x":1,"y":-2,"code":4,"down":false,"text":""})"},
        {Control::scroll(0, 5, 3, true), R"({"kind":"scroll","x":0,"y":5,"code":3,"down":true,"text":""})"},
        {Control::gesture(Control::Gesture::rotate, 1.5, 2),
         R"({"kind":"gesture","x":1.5,"y":2,"code":1,"down":false,"text":""})"},
        {Control::key(36, false), R"({"kind":"key","x":0,"y":0,"code":36,"down":false,"text":""})"},
        {Control::typed("가a"), R"({"kind":"text","x":0,"y":0,"code":0,"down":false,"text":"가a"})"},
        {Control::systemAction(Control::SystemAction::notificationCenter),
         R"({"kind":"systemAction","x":0,"y":0,"code":1,"down":false,"text":""})"},
        {Control::bringWindows(), R"({"kind":"display","x":0,"y":0,"code":1,"down":false,"text":""})"},
        {Control::failure(Control::removedCode), R"({"kind":"failure","x":0,"y":0,"code":6,"down":false,"text":""})"},
        {Control::failure(0, "why"), R"({"kind":"failure","x":0,"y":0,"code":0,"down":false,"text":"why"})"},
        {Control::microphone(Control::MicrophoneStep::unavailable),
         R"({"kind":"microphone","x":0,"y":0,"code":2,"down":false,"text":""})"},
        {Control::clipboardStep(Control::ClipboardStep::pushEnd),
         R"({"kind":"clipboard","x":0,"y":0,"code":7,"down":false,"text":""})"},
        {Control::enroll(2), R"({"kind":"enroll","x":0,"y":0,"code":2,"down":false,"text":""})"},
        {Control::enroll(0, "request"), R"({"kind":"enroll","x":0,"y":0,"code":0,"down":false,"text":"request"})"},
        {Control::historyItem(7, 3, true, true, "첫"),
         R"({"kind":"history","inputSequence":7,"epoch":3,"x":1,"y":0,"code":0,"down":true,"text":"첫"})"},
        {Control::historyItem(8, std::nullopt, false, false, "a"),
         R"({"kind":"history","inputSequence":8,"x":0,"y":0,"code":0,"down":false,"text":"a"})"},
        {Control::hello(120, "pen-v1", true),
         R"({"kind":"hello","framesPerSecond":120,"features":"pen-v1","x":1920,"y":1080,"code":0,"down":false,"text":"cursor-v1"})"},
        {Control::hello(60, "", false),
         R"({"kind":"hello","framesPerSecond":60,"features":"","x":1920,"y":1080,"code":0,"down":false,"text":""})"},
        {Control::ready(2066, 1548, 60, 5, "hevc-v1"),
         R"({"kind":"ready","framesPerSecond":60,"epoch":5,"x":2066,"y":1548,"code":0,"down":false,"text":"hevc-v1"})"},
        {Control::ready(1920, 1080, 120, std::nullopt, ""),
         R"({"kind":"ready","framesPerSecond":120,"x":1920,"y":1080,"code":0,"down":false,"text":""})"},
        {Control::windowRecoveryReply(3, 1, "complete"),
         R"({"kind":"display","x":3,"y":1,"code":2,"down":false,"text":"complete"})"},
        {Control::brightnessReply(0.5, 2), R"({"kind":"brightness","x":0.5,"y":0,"code":2,"down":false,"text":""})"},
        {Control::historySelect(4, 2),
         R"({"kind":"history","inputSequence":4,"epoch":2,"x":0,"y":0,"code":1,"down":false,"text":""})"},
    };
    for (const auto& [control, json] : rows) {
        SCOPED_TRACE(json);
        EXPECT_EQ(textOf(control.encoded()), json);
    }
}

TEST(ControlJson, AbsentOptionalsAreLeftOut) {
    // The six plain fields are written even when they hold their defaults. That matters because
    // the reader refuses a message that lacks one of them.
    EXPECT_EQ(textOf(Control(Kind::ping).encoded()), R"({"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":""})");
}

TEST(ControlJson, ReaderTakesAnyOrderNullsAndUnknownKeys) {
    // The keys come in a different order from the encoder's, and "extra" holds nested data that
    // must be skipped whole. A null counts as absent for optional fields such as pressure and
    // epoch; for a required field such as x it is an error, as a later test shows.
    auto control = Control::decode(bytesOf(
        R"({"text":"","down":false,"code":2,"y":0.5,"x":1,"kind":"move","extra":[1,{"a":null}],"inputSequence":7,"pressure":null,"epoch":null})"));
    EXPECT_EQ(control.kind, Kind::move);
    EXPECT_EQ(control.x, 1);
    EXPECT_EQ(control.y, 0.5);
    EXPECT_EQ(control.code, 2);
    EXPECT_EQ(control.inputSequence, 7U);
    EXPECT_FALSE(control.pressure);
    EXPECT_FALSE(control.epoch);
}

// Runs `action` on a thread whose stack is `bytes` long, like a small worker's.
void onStackOf(std::size_t bytes, const std::function<void()>& action) {
    // A failed ASSERT here returns from this helper only, not from the calling test. The caller's
    // string then stays empty, so its own comparison fails as well.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // pthread_create needs a plain function pointer, so this lambda captures nothing and receives
    // the action through its void pointer argument.
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    // Only the address of the caller's function object is handed over. It stays alive because this
    // helper joins the thread before returning. The const_cast merely fits the void pointer
    // parameter; the thread casts back to const.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&action)), 0);
    // The attributes are read when the thread is created, so they can be released while it is
    // still running.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Builds balanced empty arrays: nested(3) gives [[[]]], which is valid JSON at any depth, so only
// the depth can be the reason for a refusal.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ControlJson, UnknownValuesAreSkippedUpToTheNestingLimit) {
    // The text stops right after the unknown key, so each case adds a value and the closing brace.
    const std::string head = R"({"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":"","extra":)";
    // The message object takes one level itself, so maximumDepth - 1 arrays inside it reach the
    // limit exactly and one more goes over it.
    const auto inside = static_cast<std::size_t>(StrictJson::maximumDepth - 1);  // under the message's object
    EXPECT_EQ(Control::decode(bytesOf(head + nested(inside) + "}")).kind, Kind::ping);
    EXPECT_EQ(errorOf([&] { Control::decode(bytesOf(head + nested(inside + 1) + "}")); }), "Invalid control JSON");
}

// An unknown key first makes every later key grow the object around a deep value.
TEST(ControlJson, DeepNestingIsRefusedOnASmallStack) {
    // 5000 levels take 10,000 bytes of brackets, far deeper than the nesting limit yet still small
    // enough for the size check.
    const auto json = R"({"extra":)" + nested(5000) + R"(,"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":""})";
    // Without this guard an oversized text would be refused earlier, with the size message, and
    // the nesting would never be reached.
    ASSERT_LE(json.size(), Control::maximumBytes);
    std::string error;
    // errorOf runs inside the new thread, because an exception that left the thread function would
    // end the process instead of reaching the test. Reading error afterwards needs no lock, since
    // the join comes first.
    onStackOf(512 * 1024, [&] { error = errorOf([&] { Control::decode(bytesOf(json)); }); });
    EXPECT_EQ(error, "Invalid control JSON");
}

TEST(ControlJson, DoubleFieldsTakeIntegersAndExponents) {
    // The numbers must also satisfy the cursor rule: 1e2 is 100, below the width of 200, and -0.0
    // compares equal to 0, so it is not a negative y. A sequence of 0 counts as present.
    auto control = Control::decode(
        bytesOf(R"({"kind":"cursor","x":1e2,"y":-0.0,"code":0,"down":false,"text":"","cursorWidth":200,"cursorHeight":1.5e1,"inputSequence":0})"));
    EXPECT_EQ(control.x, 100);
    EXPECT_EQ(control.cursorWidth, 200);
    EXPECT_EQ(control.cursorHeight, 15);
}

TEST(ControlJson, RefusesWrongTypesAndMissingFields) {
    // The outer braces are left out so that rows can append one more field, wrap the fields in an
    // array, drop the closing brace or add text after it.
    const std::string base = R"("kind":"move","x":0,"y":0,"code":0,"down":false,"text":"")";
    // Each row breaks one thing. Several sit just past a limit: 65536 for code, 2^64 for
    // inputSequence and 2^63 for framesPerSecond. Integer fields refuse 1.0 and 1e3 even though
    // the values are whole, while double fields accept integers. The last row is an ordinary
    // string literal because a raw one would keep \xC3 as four characters; byte C3 needs a
    // continuation byte after it, and 28 is not one.
    const std::vector<std::string> refused{
        R"({"x":0,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":0,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":0,"down":false})",
        R"({"kind":"move","x":null,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"Move","x":0,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":3,"x":0,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":0,"down":1,"text":""})",
        R"({"kind":"move","x":true,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":"0","y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":1e400,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":NaN,"y":0,"code":0,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":65536,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":-1,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":1.0,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":true,"down":false,"text":""})",
        R"({"kind":"move","x":0,"y":0,"code":0,"down":false,"text":7})",
        "{" + base + R"(,"capsLock":0})",
        "{" + base + R"(,"pointerHeight":true})",
        "{" + base + R"(,"inputSequence":-1})",
        "{" + base + R"(,"inputSequence":18446744073709551616})",
        "{" + base + R"(,"inputSequence":1.5})",
        "{" + base + R"(,"epoch":"1"})",
        "{" + base + R"(,"framesPerSecond":9223372036854775808})",
        "{" + base + R"(,"byteCount":1e3})",
        "{" + base + R"(,"features":["pen-v1"]})",
        "[" + base + "]",
        R"("move")",
        "{" + base,
        "{" + base + "} x",
        "{\"kind\":\"text\",\"x\":0,\"y\":0,\"code\":0,\"down\":false,\"text\":\"\xC3\x28\"}",
    };
    for (const auto& json : refused) {
        SCOPED_TRACE(json);
        EXPECT_EQ(errorOf([&] { Control::decode(bytesOf(json)); }), "Invalid control JSON");
    }
    // A negative size is read and then refused by the kind's rule.
    EXPECT_EQ(errorOf([] {
                  // The value is -2^63, the lowest a signed 64-bit field can hold, so reading
                  // succeeds and the different error text shows that the clipboard rule made the
                  // refusal.
                  Control::decode(bytesOf(R"({"kind":"clipboard","x":0,"y":0,"code":0,"down":false,"text":"","byteCount":-9223372036854775808})"));
              }),
              "Clipboard item too large");
}

TEST(ControlJson, DecodeBoundsAndValidates) {
    // An empty payload gets the same message as an oversized one, so the text alone does not tell
    // the two apart.
    EXPECT_EQ(errorOf([] { Control::decode(std::vector<std::uint8_t>{}); }), "Control payload too large");

    // Valid JSON of 16,385 bytes is refused before it is parsed.
    std::string json = R"({"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":"")";
    // The spaces go before the closing brace, where JSON allows them. The text so far is 58 bytes,
    // so 16326 spaces and one brace make 16385.
    json += std::string(16385 - json.size() - 1, ' ') + "}";
    ASSERT_EQ(json.size(), 16385U);
    EXPECT_EQ(errorOf([&] { Control::decode(bytesOf(json)); }), "Control payload too large");
    // Removes one space from just before the brace. The remaining 16384 bytes are the longest
    // payload accepted, which puts the limit exactly between the two checks.
    json.erase(json.size() - 2, 1);
    EXPECT_EQ(Control::decode(bytesOf(json)).kind, Kind::ping);

    // Both texts are well-formed, so these errors come from validate(), which decode() applies
    // after reading. The second one shows that the frame rate is checked even on a ping.
    EXPECT_EQ(errorOf([] { Control::decode(bytesOf(R"({"kind":"hello","x":1080,"y":1920,"code":0,"down":false,"text":""})")); }),
              "Unsupported resolution");
    EXPECT_EQ(errorOf([] { Control::decode(bytesOf(R"({"kind":"ping","x":0,"y":0,"code":0,"down":false,"text":"","framesPerSecond":30})")); }),
              "Unsupported frame rate");
}

TEST(ControlJson, EncodeValidatesFirstAndRefusesWhatJsonCannotCarry) {
    EXPECT_EQ(errorOf([] { Control(Kind::button, 0, 0, 2).encoded(); }), "Invalid mouse button");
    // A field the kind's rule does not look at may still hold a value JSON has no number for.
    auto move = with(Control(Kind::move), [](Control& c) { c.cursorWidth = std::numeric_limits<double>::infinity(); });
    // Passing validation here proves that the error on the next line comes from writing the JSON.
    // If this call throws, the test fails.
    move.validate();
    EXPECT_EQ(errorOf([&] { move.encoded(); }), "Invalid control JSON");
    // Byte FF never occurs in UTF-8, so the text cannot be written as a JSON string. The error is
    // the JSON one, not "Invalid control values".
    EXPECT_EQ(errorOf([] { Control(Kind::text, 0, 0, 0, false, "\xFF").encoded(); }), "Invalid control JSON");
}

TEST(ControlJson, KeepsLargeIntegersAndFractionsExact) {
    // 0.1 has no exact binary form, so the writer must print enough digits to read back the same
    // double, without printing a long tail.
    auto control = with(Control(Kind::move, 0.1, -1e-7), [](Control& c) {
        c.inputSequence = 18446744073709551615ULL;
        c.framesPerSecond = 60;
    });
    auto read = Control::decode(control.encoded());
    EXPECT_EQ(read, control);
    // The exponent is written with two digits, as -1e-07, and optional fields appear whenever they
    // are set, even on a move.
    EXPECT_EQ(textOf(control.encoded()),
              R"({"kind":"move","framesPerSecond":60,"inputSequence":18446744073709551615,"x":0.1,"y":-1e-07,"code":0,"down":false,"text":""})");
}

}  // namespace
}  // namespace kavri
