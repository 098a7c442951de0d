/*
 * Checks how key and text controls become keyboard events: which flags, characters and key codes
 * they carry, and in what order they are posted. The sink remembers held keys, the caps-lock state
 * and whether text was the last thing typed, so the result of a control depends on those before
 * it. Hangul replacement is not switched on here, so a software backspace is posted at once.
 */
#include <gtest/gtest.h>

#include "sink_fixture.hpp"

namespace kavri::testing {
namespace {

using KeysTest = SinkTest;

// Shift and Command add a bit for their side, while Option and Control give the same flags on both
// sides. The five events are modifier down, key down, key up, modifier up and key down again, the
// last to show that the flag is gone.
TEST_F(KeysTest, ModifierFlagsAndSideBits) {
    struct Row {
        std::uint16_t modifier;
        std::uint64_t flags;
    };
    for (const Row& row : {Row{56, EventFlags::shift | EventFlags::leftShift},
                           Row{60, EventFlags::shift | EventFlags::rightShift},
                           Row{55, EventFlags::command | EventFlags::leftCommand},
                           Row{54, EventFlags::command | EventFlags::rightCommand},
                           Row{58, EventFlags::option}, Row{61, EventFlags::option},
                           Row{59, EventFlags::control}, Row{62, EventFlags::control}}) {
        SCOPED_TRACE(row.modifier);
        clearPosted();
        sink->apply(key(row.modifier, true));
        sink->apply(key(0, true));
        sink->apply(key(0, false));
        sink->apply(key(row.modifier, false));
        sink->apply(key(0, true));
        auto events = posted();
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(events[0].flags(), row.flags);  // a modifier's own press carries its flag
        EXPECT_EQ(events[1].flags(), row.flags);
        EXPECT_EQ(events[1].type(), EventType::keyDown);
        EXPECT_EQ(events[1].keyCode(), 0);
        EXPECT_EQ(events[3].flags(), 0u);
        EXPECT_EQ(events[4].flags(), 0u);
        // Leaves no key held for the next row; clearPosted there discards this event.
        sink->apply(key(0, false));
    }
}

// The key's last argument is the caps-lock state it was typed under. The sink starts with caps
// lock off, so it posts a change first and the key then carries the new flag. The state is
// remembered, so the release needs no further change.
TEST_F(KeysTest, DifferingCapsLockIsSyncedBeforeTheKey) {
    sink->apply(key(4, true, {}, true));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), EventType::flagsChanged);
    EXPECT_EQ(events[0].keyCode(), 57);
    EXPECT_EQ(events[0].flags(), EventFlags::capsLock);
    EXPECT_EQ(events[1].type(), EventType::keyDown);
    EXPECT_EQ(events[1].flags(), EventFlags::capsLock);

    clearPosted();
    sink->apply(key(4, false, {}, true));  // agrees: no sync
    EXPECT_EQ(posted().size(), 1u);
}

// Presses turn caps lock on and then off; the release between them posts nothing.
TEST_F(KeysTest, CapsLockKeyTogglesOnPressAndIgnoresRelease) {
    sink->apply(key(57, true));
    sink->apply(key(57, false));
    sink->apply(key(57, true));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].flags(), EventFlags::capsLock);
    EXPECT_EQ(events[1].flags(), 0u);
    EXPECT_EQ(observed.size(), 3u);  // the release is still observed
    // Caps lock is off at this point, so toggling would turn it on, but the explicit false keeps
    // it off.
    sink->apply(key(57, true, {}, false));  // an explicit state wins over toggling
    EXPECT_EQ(posted().back().flags(), 0u);
    // The last press had no release, yet caps lock does not count as a held key.
    EXPECT_FALSE(sink->isHolding());
}

// A repeat without a press before it is ignored completely and not even observed.
TEST_F(KeysTest, AutorepeatOnlyForHeldKeys) {
    sink->apply(key(12, true, "repeat"));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(observed.empty());

    sink->apply(key(12, true));
    sink->apply(key(12, true, "repeat"));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    // A first press lacks the field altogether, which is different from carrying a zero.
    EXPECT_FALSE(events[0].hasIntegerValueField(EventField::keyboardEventAutorepeat));
    EXPECT_EQ(events[1].integerValueField(EventField::keyboardEventAutorepeat), 1);
}

// The third event is the Command press, so the second Delete is found at 3 and 4. Command is still
// held there, and both halves lose the character.
TEST_F(KeysTest, SoftwareBackspaceCarriesTheDeleteCharacter) {
    sink->apply(text("a"));
    clearPosted();
    sink->apply(key(51, true, "direct"));
    sink->apply(key(51, false, "direct"));
    sink->apply(key(55, true));
    sink->apply(key(51, true, "direct"));
    sink->apply(key(51, false, "direct"));
    auto events = posted();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].unicodeString(), std::vector<std::uint16_t>{0x7F});
    EXPECT_EQ(events[1].unicodeString(), std::vector<std::uint16_t>{0x7F});
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_TRUE(events[3].unicodeString().empty());  // with Command: a plain Delete
    EXPECT_TRUE(events[4].unicodeString().empty());
    EXPECT_EQ(events[3].flags(), EventFlags::command | EventFlags::leftCommand);
}

// A Delete without a source is judged by what came just before it. Text makes it a software one; a
// button, another key or a physical Delete ends that. The character string on the event shows
// which was chosen.
TEST_F(KeysTest, UnmarkedDeleteCountsAsSoftwareOnlyRightAfterText) {
    struct Row {
        const char* name;
        std::vector<Control> before;
        bool direct;
    };
    const Row rows[] = {
        {"after text", {text("a")}, true},
        {"after a button press", {text("a"), button(0, true), button(0, false)}, false},
        {"after another key", {text("a"), key(4, true), key(4, false)}, false},
        {"after a hardware delete", {text("a"), key(51, true, "physical"), key(51, false, "physical")}, false},
        {"nothing typed", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        for (const auto& control : row.before) sink->apply(control);
        clearPosted();
        sink->apply(key(51, true));
        EXPECT_EQ(!posted().back().unicodeString().empty(), row.direct);
        TearDown();
    }
}

// Only a text that consists of one line break or one tab becomes a key, and "\r\n" counts as one
// break. "a\n" and "\n\n" give no key and are typed as text.
TEST_F(KeysTest, LineBreaksAndTabsArePostedAsKeys) {
    struct Row {
        std::string text;
        std::optional<std::uint16_t> key;
    };
    for (const Row& row : {Row{"\r\n", 36}, Row{"\n", 36}, Row{"\r", 36}, Row{"\t", 48}, Row{"a\n", std::nullopt},
                           Row{"\n\n", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(InputSink::typedKey(row.text), row.key);
    }
    // Shift is held to show that a break posted as a key takes the flags of the held modifiers,
    // which typed text does not set.
    sink->apply(key(56, true));
    clearPosted();
    sink->apply(text("\r\n"));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode(), 36);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_EQ(events[0].flags(), EventFlags::shift | EventFlags::leftShift);
    EXPECT_TRUE(events[0].unicodeString().empty());
}

// A chunk holds up to 20 UTF-16 units and is posted as a press and a release: 45 characters give
// 20, 20 and 5, so six events, with i / 2 as the chunk index.
TEST_F(KeysTest, TextIsPostedInChunksThatNeverSplitAScalar) {
    sink->apply(text(std::string(45, 'x')));
    auto events = posted();
    ASSERT_EQ(events.size(), 6u);
    const std::size_t sizes[] = {20, 20, 5};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].keyCode(), 0);
        EXPECT_EQ(events[i].type(), i % 2 == 0 ? EventType::keyDown : EventType::keyUp);
        EXPECT_EQ(events[i].unicodeString().size(), sizes[i / 2]);
        EXPECT_EQ(events[i].explicitFlags(), std::nullopt);
    }

    // The last character needs two units, which would make 21. The cut therefore falls before it,
    // leaving chunks of 19 and 2 and keeping the surrogate pair together.
    auto chunks = InputSink::unicodeChunks(std::string(19, 'a') + "\xF0\x9F\x98\x80");  // U+1F600
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 19u);
    EXPECT_EQ(chunks[1], (std::vector<std::uint16_t>{0xD83D, 0xDE00}));
    EXPECT_TRUE(InputSink::unicodeChunks("").empty());
    EXPECT_EQ(InputSink::unicodeChunks("가각").front(), (std::vector<std::uint16_t>{0xAC00, 0xAC01}));
}

// Even an empty text marks the next Delete without a source as a software one.
TEST_F(KeysTest, EmptyTextPostsNothingButStartsSoftwareTyping) {
    sink->apply(text(""));
    EXPECT_TRUE(posted().empty());
    sink->apply(key(51, true));
    EXPECT_EQ(posted().back().unicodeString(), std::vector<std::uint16_t>{0x7F});
}

// Unlike a stray mouse button release, this one is passed on and observed.
TEST_F(KeysTest, ReleaseOfAKeyNotHeldIsStillPosted) {
    sink->apply(key(9, false));
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0].type(), EventType::keyUp);
    EXPECT_EQ(observed.size(), 1u);
}

// The callback given to makeSink runs before Hangul text but not before Latin text. The backspace
// after 가 runs it too, and 나, 10 ms later, is covered by that run. 다 comes 60 ms after it, too
// late to be covered, so it runs again.
TEST_F(KeysTest, HangulTextFinishesCompositionFirst) {
    int prepared = 0;
    sink = makeSink([&] { ++prepared; });
    sink->apply(text("a"));
    EXPECT_EQ(prepared, 0);
    sink->apply(text("가"));
    EXPECT_EQ(prepared, 1);
    // A software backspace after Hangul prepares once; the text right after does not again.
    sink->apply(key(51, true, "direct"));
    EXPECT_EQ(prepared, 2);
    sink->apply(key(51, false, "direct"));
    queue.advance(0.01);
    sink->apply(text("나"));
    EXPECT_EQ(prepared, 2);
    queue.advance(0.05);
    sink->apply(text("다"));
    EXPECT_EQ(prepared, 3);
}

}  // namespace
}  // namespace kavri::testing
