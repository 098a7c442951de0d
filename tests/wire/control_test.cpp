/*
 * Checks the rules that validate() applies to Control messages, first those common to the kinds
 * and then those of single kinds, and after that the builders, the trace categories and the
 * conversions from raw values. The validation tests are tables of a row name, a message and the
 * expected error, which expectRows runs one by one. Rows usually sit on both sides of a limit, so
 * moving a limit means changing the pair. The exact error text is compared, so rewording a message
 * breaks these tests too.
 */
#include "KavriMac/wire/control.hpp"

#include "tests/wire/wire_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kavri {
namespace {

using test::errorOf;
using Kind = Control::Kind;

constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN makes every ordered comparison false. A check written as "refuse when x > limit" would let
// it through, so the rows using it require checks that hold only for values inside the range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Works on its own copy, so a row can start from a valid message and spoil a single field.
Control with(Control control, const std::function<void(Control&)>& change) {
    change(control);
    return control;
}

// Gives a sample with just the fields the cursor rule demands: a picture size and a sequence
// number. The area fields stay unset, which is allowed, so each row can add or remove one thing.
Control cursor(double x, double y) {
    return with(Control(Kind::cursor, x, y), [](Control& c) {
        c.cursorWidth = 2732;
        c.cursorHeight = 2048;
        c.inputSequence = 1;
    });
}

struct Row {
    const char* name;
    Control control;
    std::string error;  // "" for a valid message
};

// Messages are built before this runs, outside errorOf. A builder that threw on bad values would
// therefore stop the whole test before its first row, so builders used in these tables must leave
// refusal to validate().
void expectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        // Names the row in a failure, since the comparison below is the same line for the whole
        // table.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { row.control.validate(); }), row.error);
    }
}

TEST(ControlValidation, GlobalRules) {
    // The limit of 8192 is inclusive in both directions. The text limit counts bytes, not
    // characters. Pointer heights from 1 to 512 pass at both ends. The 120 fps hello carries 1920
    // by 1080 because a hello also needs a supported resolution.
    expectRows({
        {"x 8192", Control(Kind::move, 8192, -8192), ""},
        {"x 8192.5", Control(Kind::move, 8192.5), "Invalid control values"},
        {"y -8192.5", Control(Kind::move, 0, -8192.5), "Invalid control values"},
        {"x infinity", Control(Kind::move, infinity), "Invalid control values"},
        {"y NaN", Control(Kind::ping, 0, nan), "Invalid control values"},
        {"text 4096", Control(Kind::text, 0, 0, 0, false, std::string(4096, 'a')), ""},
        {"text 4097", Control(Kind::text, 0, 0, 0, false, std::string(4097, 'a')), "Invalid control values"},
        {"1366 three-byte characters", Control(Kind::text, 0, 0, 0, false, [] {
             std::string text;
             // This character takes three bytes in UTF-8, so 1366 of them make 4098 bytes, over
             // the 4096 limit, although the character count is far below it.
             for (int i = 0; i < 1366; ++i) text += "가";
             return text;
         }()),
         "Invalid control values"},
        {"pointer 0.5", with(Control(Kind::ping), [](Control& c) { c.pointerHeight = 0.5; }), "Invalid pointer size"},
        {"pointer 513", with(Control(Kind::ping), [](Control& c) { c.pointerHeight = 513; }), "Invalid pointer size"},
        {"pointer NaN", with(Control(Kind::ping), [](Control& c) { c.pointerHeight = nan; }), "Invalid pointer size"},
        {"pointer 1", with(Control(Kind::ping), [](Control& c) { c.pointerHeight = 1; }), ""},
        {"pointer 512", with(Control(Kind::ping), [](Control& c) { c.pointerHeight = 512; }), ""},
        {"30 fps ping", with(Control(Kind::ping), [](Control& c) { c.framesPerSecond = 30; }), "Unsupported frame rate"},
        {"120 fps hello", with(Control(Kind::hello, 1920, 1080), [](Control& c) { c.framesPerSecond = 120; }), ""},
    });
}

TEST(ControlValidation, InputKinds) {
    // For scroll, down selects which codes are legal: 3 passes only with down set, while 8 passes
    // without it and 0 and 4 are refused with it. For gesture, y of 8 passes and 3 does not. Pen
    // accepts code 2 and refuses 0 and 4, and a pressure of 0 is a valid value, not a missing one.
    // The text in a hello's features is not checked here.
    expectRows({
        {"hello", with(Control(Kind::hello, 1920, 1080), [](Control& c) { c.features = "anything at all"; }), ""},
        {"hello portrait", Control(Kind::hello, 1080, 1920), "Unsupported resolution"},
        {"button 1", Control(Kind::button, 0, 0, 1, true), ""},
        {"button 2", Control(Kind::button, 0, 0, 2), "Invalid mouse button"},
        {"scroll phase 3", Control(Kind::scroll, 0, 0, 3, false), "Invalid scroll phase"},
        {"scroll phase 8", Control(Kind::scroll, 0, 0, 8, false), ""},
        {"momentum 3", Control(Kind::scroll, 0, 0, 3, true), ""},
        {"momentum 0", Control(Kind::scroll, 0, 0, 0, true), "Invalid scroll phase"},
        {"momentum 4", Control(Kind::scroll, 0, 0, 4, true), "Invalid scroll phase"},
        {"key 127", Control(Kind::key, 0, 0, 127, true), ""},
        {"key 128", Control(Kind::key, 0, 0, 128, true), "Invalid virtual key"},
        {"gesture 2 y 8", Control(Kind::gesture, 1.5, 8, 2), ""},
        {"gesture y 3", Control(Kind::gesture, 0, 3, 2), "Invalid gesture"},
        {"gesture code 3", Control(Kind::gesture, 0, 1, 3), "Invalid gesture"},
        {"pen", with(Control(Kind::pen, 0.5, 1, 2), [](Control& c) { c.pressure = 0; }), ""},
        {"pen x above 1", Control(Kind::pen, 1.01, 0, 1), "Invalid pen sample"},
        {"pen code 0", Control(Kind::pen, 0, 0, 0), "Invalid pen sample"},
        {"pen code 4", Control(Kind::pen, 0, 0, 4), "Invalid pen sample"},
        {"pen pressure NaN", with(Control(Kind::pen, 0, 0, 1), [](Control& c) { c.pressure = nan; }), "Invalid pen sample"},
        {"system action", Control(Kind::systemAction, 0, 0, 1), ""},
        {"system action 2", Control(Kind::systemAction, 0, 0, 2), "Invalid system action"},
        {"system action down", Control(Kind::systemAction, 0, 0, 0, true), "Invalid system action"},
        {"system action text", Control(Kind::systemAction, 0, 0, 0, false, "x"), "Invalid system action"},
    });
}

TEST(ControlValidation, CursorSamples) {
    // The position must be strictly below the picture size: 2731.5 passes for a width of 2732, but
    // 2732 itself does not. The area may equal the picture, so 2732 passes there and 2733 fails.
    // Area fields are optional, but once set they must be above 0 and not NaN. Removing the
    // sequence or the width makes the sample invalid.
    expectRows({
        {"inside", cursor(2731.5, 2047), ""},
        {"x at width", cursor(2732, 0), "Invalid cursor sample"},
        {"negative y", cursor(0, -1), "Invalid cursor sample"},
        {"no sequence", with(cursor(1, 1), [](Control& c) { c.inputSequence.reset(); }), "Invalid cursor sample"},
        {"no width", with(cursor(1, 1), [](Control& c) { c.cursorWidth.reset(); }), "Invalid cursor sample"},
        {"width 8193", with(cursor(1, 1), [](Control& c) { c.cursorWidth = 8193; }), "Invalid cursor sample"},
        {"area wider than the picture", with(cursor(1, 1), [](Control& c) { c.cursorAreaWidth = 2733; }),
         "Invalid cursor sample"},
        {"area as wide as the picture", with(cursor(1, 1), [](Control& c) { c.cursorAreaWidth = 2732; }), ""},
        {"area height 0", with(cursor(1, 1), [](Control& c) { c.cursorAreaHeight = 0; }), "Invalid cursor sample"},
        {"area height NaN", with(cursor(1, 1), [](Control& c) { c.cursorAreaHeight = nan; }), "Invalid cursor sample"},
    });
}

TEST(ControlValidation, ClipboardHistoryAndBrightness) {
    // Size runs up to and including 2^30 bytes, and a negative size gets the same message as one
    // that is too large. A history message needs an inputSequence to name its item, so code 0
    // without one is refused although the code itself is fine. Brightness accepts x up to 1 and
    // codes up to 3.
    expectRows({
        {"push cancel", Control(Kind::clipboard, 0, 0, 8), ""},
        {"step 9", Control(Kind::clipboard, 0, 0, 9), "Invalid clipboard step"},
        {"1 GiB", with(Control(Kind::clipboard), [](Control& c) { c.byteCount = 1073741824; }), ""},
        {"1 GiB + 1", with(Control(Kind::clipboard), [](Control& c) { c.byteCount = 1073741825; }),
         "Clipboard item too large"},
        {"negative size", with(Control(Kind::clipboard), [](Control& c) { c.byteCount = -1; }), "Clipboard item too large"},
        {"history select", with(Control(Kind::history, 0, 0, 1), [](Control& c) { c.inputSequence = 4; }), ""},
        {"history without item", Control(Kind::history, 0, 0, 0), "Invalid clipboard history"},
        {"history code 2", with(Control(Kind::history, 0, 0, 2), [](Control& c) { c.inputSequence = 4; }),
         "Invalid clipboard history"},
        {"brightness", Control(Kind::brightness, 1, 0, 3), ""},
        {"brightness above 1", Control(Kind::brightness, 1.5, 0, 1), "Invalid brightness"},
        {"brightness code 4", Control(Kind::brightness, 0, 0, 4), "Invalid brightness"},
    });
}

TEST(ControlValidation, DisplayActions) {
    // The code decides which rule and which message apply: 1 asks for windows and needs x of 0, 2
    // is a reply, and 3 is a resize. A resize needs whole numbers and empty text. A reply needs
    // whole numbers too and a known status: "complete" and "permission-required" pass, "done" does
    // not.
    expectRows({
        {"resize 3840x2160", Control::resize(3840, 2160), ""},
        {"resize 3841x2160", Control::resize(3841, 2160), "Invalid resize request"},
        {"resize 3840x2162", Control::resize(3840, 2162), "Invalid resize request"},
        {"resize 31x32", Control::resize(31, 32), "Invalid resize request"},
        {"resize 100.5x200", Control(Kind::display, 100.5, 200, 3), "Invalid resize request"},
        {"resize with text", with(Control::resize(2732, 2048), [](Control& c) { c.text = "x"; }), "Invalid resize request"},
        {"bring windows", Control(Kind::display, 0, 0, 1), ""},
        {"bring windows x 1", Control(Kind::display, 1, 0, 1), "Invalid window recovery request"},
        {"code 4", Control(Kind::display, 0, 0, 4), "Invalid display action"},
        {"code 0", Control(Kind::display, 0, 0, 0), "Invalid display action"},
        {"reply with a fraction", Control(Kind::display, 1.5, 0, 2, false, "complete"), "Invalid display action"},
        {"reply", Control(Kind::display, 3, 1, 2, false, "permission-required"), ""},
        {"reply without a status", Control(Kind::display, 3, 1, 2, false, "done"), "Invalid window recovery status"},
    });
}

TEST(ControlValidation, NoticesAndSteps) {
    // The code also governs the text: companion code 1 takes an exact, case-sensitive device name,
    // while code 0 must come without one, and enroll code 2 must have no text. A failure message
    // is left open, so code 700 with down set and a text passes.
    expectRows({
        {"microphone unavailable", Control(Kind::microphone, 0, 0, 2), ""},
        {"microphone 3", Control(Kind::microphone, 0, 0, 3), "Invalid microphone request"},
        {"microphone x", Control(Kind::microphone, 1, 0, 0), "Invalid microphone request"},
        {"companion iPad", Control(Kind::companion, 0, 0, 1, false, "iPad"), ""},
        {"companion ipad", Control(Kind::companion, 0, 0, 1, false, "ipad"), "Invalid companion notice"},
        {"companion 2", Control(Kind::companion, 0, 0, 2), "Invalid companion notice"},
        {"companion 0 with text", Control(Kind::companion, 0, 0, 0, false, "iPad"), "Invalid companion notice"},
        {"enroll request", Control(Kind::enroll, 0, 0, 0, false, "request"), ""},
        {"enroll refusal", Control(Kind::enroll, 0, 0, 2), ""},
        {"enroll refusal with text", Control(Kind::enroll, 0, 0, 2, false, "x"), "Invalid enrollment control"},
        {"enroll code 3", Control(Kind::enroll, 0, 0, 3), "Invalid enrollment control"},
        {"enroll down", Control(Kind::enroll, 0, 0, 1, true), "Invalid enrollment control"},
        {"failure", Control(Kind::failure, 0, 0, 700, true, "x"), ""},
    });
}

TEST(Control, Builders) {
    EXPECT_EQ(Control::companion(std::nullopt, true), Control(Kind::companion, 0, 0, 1));
    EXPECT_EQ(Control::companion(DeviceKind::iPhone, true), Control(Kind::companion, 0, 0, 1, false, "iPhone"));
    // With false the device is dropped, so the result equals a bare companion message. Keeping the
    // name would break the rule that code 0 has no text.
    EXPECT_EQ(Control::companion(DeviceKind::iPad, false), Control(Kind::companion));
    // Code 1 without a device name must be valid as well. A throw here fails the test.
    Control::companion(std::nullopt, true).validate();

    EXPECT_EQ(Control::resize(2732, 2048), Control(Kind::display, 2732, 2048, Control::resizeCode));
    // The extra parentheses keep the macro from splitting the braced size at its comma.
    EXPECT_EQ(Control::requestedResize(Control::resize(2732, 2048)), (Control::VideoSize{2732, 2048}));
    // A resize is recognised by kind and code together: the first line has the right code on
    // another kind, the second the right kind with another code.
    EXPECT_FALSE(Control::requestedResize(Control(Kind::ready, 2732, 2048, 3)));
    EXPECT_FALSE(Control::requestedResize(Control(Kind::display, 2732, 2048, 1)));
    EXPECT_FALSE(Control::requestedResize(Control(Kind::display, infinity, 2048, 3)));
    // 1e300 is finite, so a test for infinity alone would not catch it. Converting a double that
    // does not fit into an integer is undefined behaviour in C++, so the range has to be checked
    // before the conversion.
    EXPECT_FALSE(Control::requestedResize(Control(Kind::display, 1e300, 2048, 3)));
    EXPECT_FALSE(Control::requestedResize(Control(Kind::display, -2732, 2048, 3)));
}

TEST(Control, TraceCategoriesOfInput) {
    // Input kinds map to the fixed numbers 1 to 9, and the other kinds listed give no category.
    // Renumbering changes what a recorded category means.
    const std::vector<std::pair<Kind, std::optional<std::int64_t>>> cases{
        {Kind::move, 1},   {Kind::button, 2},       {Kind::scroll, 3},      {Kind::key, 4},
        {Kind::text, 5},   {Kind::releaseAll, 6},   {Kind::pen, 7},         {Kind::gesture, 8},
        {Kind::systemAction, 9}, {Kind::hello, std::nullopt}, {Kind::cursor, std::nullopt},
        {Kind::display, std::nullopt},
    };
    for (const auto& [kind, category] : cases) {
        SCOPED_TRACE(toString(kind));
        // The message is built from the kind alone and never validated. A display with code 0
        // would fail validate(), yet its category can still be asked for.
        EXPECT_EQ(Control(kind).inputTraceCategory(), category);
    }
}

TEST(Control, RawValues) {
    // Names are matched exactly, including case: "releaseAll" is known, while "Hello" with a
    // capital is not.
    EXPECT_EQ(Control::kindFromString("releaseAll"), Kind::releaseAll);
    EXPECT_EQ(Control::kindFromString("enroll"), Kind::enroll);
    EXPECT_FALSE(Control::kindFromString("Hello"));
    EXPECT_EQ(toString(Kind::systemAction), "systemAction");
    // Most pairs below take the last valid number and the one after it, such as clipboard steps 8
    // and 9. Adding a step moves that edge, so the matching pair must change with it.
    EXPECT_EQ(Control::gestureFromRaw(2), Control::Gesture::smartMagnify);
    EXPECT_FALSE(Control::gestureFromRaw(3));
    EXPECT_EQ(Control::clipboardStepFromRaw(8), Control::ClipboardStep::pushCancel);
    EXPECT_FALSE(Control::clipboardStepFromRaw(9));
    EXPECT_FALSE(Control::systemActionFromRaw(2));
    EXPECT_FALSE(Control::microphoneStepFromRaw(3));
    EXPECT_EQ(Control::historyStepFromRaw(1), Control::HistoryStep::select);
    EXPECT_FALSE(Control::historyStepFromRaw(2));
}

}  // namespace
}  // namespace kavri
