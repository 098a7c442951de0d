/*
 * Drives an input sink through the way a software keyboard composes Korean: a syllable, a
 * backspace, then the revised syllable. The sink holds the backspace back, compares the focused
 * field with what it typed, and then either selects the old syllable and types over it, replays
 * the input as it came, or drops it. The frontmost application, its field and the clock are
 * simulated, so a test puts the field in the state it wants and steps the queue across a time
 * limit. The closing tests call the selection helper and the default fallback rule directly,
 * without the fixture.
 */
#include <gtest/gtest.h>

#include "sink_fixture.hpp"

namespace kavri::testing {
namespace {

constexpr std::int32_t notesPid = 501;
// Gets no accessibility element in these tests, so a check against this application finds no field
// to read.
constexpr std::int32_t otherPid = 502;
constexpr std::int32_t terminalPid = 503;

// Korean typing into a text field of the frontmost application, with replacement switched on.
class HangulTest : public SinkTest {
protected:
    // The base SetUp runs first and the replacements are switched on last, when the frontmost
    // application already has a focused, empty field. Table tests call this again to start each
    // row afresh.
    void SetUp() override {
        SinkTest::SetUp();
        SimulatedWorkspace::shared().setApplications(
            {{notesPid, "com.example.notes", RunningApplication::ActivationPolicy::regular},
             {otherPid, "com.example.mail", RunningApplication::ActivationPolicy::regular},
             {terminalPid, "com.apple.Terminal", RunningApplication::ActivationPolicy::regular}});
        SimulatedWorkspace::shared().setFrontmost(notesPid);
        auto& ax = SimulatedAccessibility::shared();
        app = ax.addApplication(notesPid);
        field = ax.addElement(notesPid);
        ax.setAttribute(app, "AXFocusedUIElement", field);
        showField("", {0, 0});
        sink->enableHangulReplacements(queue);
    }

    // A range is a location and a length: {1, 0} is a caret behind 가, while {0, 1} has the
    // syllable selected. The final true makes the range settable, so a test that wants it
    // unsettable must say so after its last call of this method.
    void showField(const std::string& value, AXRange selected) {
        auto& ax = SimulatedAccessibility::shared();
        ax.setAttribute(field, "AXValue", value);
        ax.setAttribute(field, "AXSelectedTextRange", selected, true);
    }

    // Types 가 and lets the field show it, as the Mac would.
    void typeGa() {
        sink->apply(text("가"));
        showField("가", {1, 0});
        // Clears the observed controls along with the posted events, so counts start after this
        // syllable: a backspace and its revision then give key, key, text.
        clearPosted();
    }

    // Both halves carry "direct", the source of a software keyboard, and leave the caps-lock state
    // unset, so it cannot differ from the sink's and prevent the holding back.
    void softBackspace() {
        sink->apply(key(51, true, "direct"));
        sink->apply(key(51, false, "direct"));
    }

    AXElement app;
    AXElement field;
};

// Matches press and release alike, so a complete Delete counts as two events.
bool isDelete(const Event& event) { return event.keyCode() == 51 && event.type() != EventType::flagsChanged; }

// Expects key 123 with Shift, which selects the syllable before the caret, and then the text as a
// press and a release. More events may follow, as when input was waiting behind the check. A
// failed ASSERT leaves only this helper, not the calling test.
void expectReplacement(const std::vector<Event>& events, std::u16string_view typed) {
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].keyCode(), 123);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[0].flags(), EventFlags::shift);
    EXPECT_EQ(events[0].unicodeString(), std::vector<std::uint16_t>{0xF702});
    // The release no longer carries Shift, so the selection leaves no modifier behind for the text
    // that follows.
    EXPECT_EQ(events[1].keyCode(), 123);
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_EQ(events[1].flags(), 0u);
    EXPECT_EQ(events[1].unicodeString(), std::vector<std::uint16_t>{0xF702});
    EXPECT_EQ(events[2].unicodeString(), units(typed));
    EXPECT_EQ(events[3].unicodeString(), units(typed));
}

// The field reads 가 with the caret behind it, just what the sink typed, so the check succeeds
// inside apply and the queue need not advance. The result is two selection events and two text
// events, with no Delete.
TEST_F(HangulTest, ConfirmedRevisionSelectsTheSyllableAndTypesOverIt) {
    typeGa();
    softBackspace();
    EXPECT_TRUE(posted().empty());  // held back
    EXPECT_FALSE(sink->isHolding());
    sink->apply(text("각"));

    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    expectReplacement(events, u"각");
    for (const auto& event : events) EXPECT_FALSE(isDelete(event));
    // The backspace is observed although it is not posted.
    EXPECT_EQ(observed, (std::vector<Control::Kind>{Control::Kind::key, Control::Kind::key, Control::Kind::text}));
    // Nothing is left on the queue that could still deliver the held Delete.
    EXPECT_EQ(queue.pending(), 0u);
}

// Press and release wait together and leave together: nothing at 11 ms, both at 12 ms.
TEST_F(HangulTest, UnansweredBackspaceArrivesTwelveMillisecondsLate) {
    typeGa();
    softBackspace();
    queue.advance(0.011);
    EXPECT_TRUE(posted().empty());
    queue.advance(0.001);
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode(), 51);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_EQ(events[0].unicodeString(), std::vector<std::uint16_t>{0x7F});
    EXPECT_EQ(observed.size(), 2u);
}

// Only the press is sent and the clock stands still, so a Delete that is already posted was not
// held back. The loop runs SetUp and TearDown around each row in addition to the framework's own
// calls, so both must bear being repeated.
TEST_F(HangulTest, BackspacesThatAreNotHeldBack) {
    struct Row {
        const char* name;
        std::vector<Control> before;
        std::size_t deletesPosted;
    };
    const Row rows[] = {
        {"with Command held", {text("가"), key(55, true)}, 1},
        {"after Latin text", {text("a")}, 1},
        {"with another caps-lock state", {text("가")}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        for (const auto& control : row.before) sink->apply(control);
        clearPosted();
        // The key claims caps lock is on while the sink has it off. That also posts a caps-lock
        // change, which isDelete leaves out of the count.
        const bool capsDiffers = std::string_view(row.name) == "with another caps-lock state";
        sink->apply(key(51, true, "direct", capsDiffers ? std::optional<bool>(true) : std::nullopt));
        std::size_t deletes = 0;
        for (const auto& event : posted()) deletes += isDelete(event) ? 1 : 0;
        EXPECT_EQ(deletes, row.deletesPosted);
        TearDown();
    }
}

// The second press is not held in its turn: both are out before any time has passed, and no timer
// remains. It is not marked as an autorepeat either, although no release came in between.
TEST_F(HangulTest, SecondBackspaceFlushesTheFirst) {
    typeGa();
    sink->apply(key(51, true, "direct"));
    sink->apply(key(51, true, "direct"));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[1].type(), EventType::keyDown);
    EXPECT_EQ(events[1].integerValueField(EventField::keyboardEventAutorepeat), 0);
    EXPECT_EQ(queue.pending(), 0u);
}

// Text that is not Hangul cannot be a revision of 가, so the held press and release go out first
// and "k" follows as a pair, four events in the order they came.
TEST_F(HangulTest, LatinRevisionFlushesTheDeleteAndIsTypedPlainly) {
    typeGa();
    softBackspace();
    sink->apply(text("k"));
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].keyCode(), 51);
    EXPECT_EQ(events[1].keyCode(), 51);
    EXPECT_EQ(events[2].unicodeString(), units(u"k"));
}

// The prompt would confirm the revision and the keyboard fallback is allowed, so neither explains
// the replay: the terminal is left out because of which application it is.
TEST_F(HangulTest, TerminalGetsTheRevisionAsItCame) {
    auto& ax = SimulatedAccessibility::shared();
    AXElement terminal = ax.addApplication(terminalPid);
    AXElement prompt = ax.addElement(terminalPid);
    ax.setAttribute(terminal, "AXFocusedUIElement", prompt);
    ax.setAttribute(prompt, "AXValue", std::string("가"));
    ax.setAttribute(prompt, "AXSelectedTextRange", AXRange{1, 0}, true);
    SimulatedWorkspace::shared().setFrontmost(terminalPid);
    fallback = true;

    sink->apply(text("가"));
    clearPosted();
    softBackspace();
    sink->apply(text("각"));
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].keyCode(), 51);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[1].keyCode(), 51);
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_EQ(events[2].unicodeString(), units(u"각"));
    EXPECT_EQ(observed.size(), 3u);
}

// The syllable went to one application and its backspace comes with another in front. Replaying
// would delete a character the sink did not type there, so backspace and text are both dropped,
// though still observed.
TEST_F(HangulTest, ChangedApplicationDropsTheRevision) {
    typeGa();
    SimulatedWorkspace::shared().setFrontmost(otherPid);
    softBackspace();
    sink->apply(text("각"));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(observed.size(), 3u);

    // The device goes on revising what it believes it typed: no Delete reaches the other
    // application for that either.
    softBackspace();
    sink->apply(text("갂"));
    EXPECT_TRUE(posted().empty());
    // Three more controls observed, six in all, and still nothing posted.
    EXPECT_EQ(observed.size(), 6u);

    // A backspace with no revision behind it arrives 12 ms late and ends the dropping.
    softBackspace();
    EXPECT_TRUE(posted().empty());
    queue.advance(0.012);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_EQ(posted()[0].keyCode(), 51);
    sink->apply(text("갃"));
    // The two Delete events are still in the list; 갃 adds its press and release because dropping
    // has ended.
    EXPECT_EQ(posted().size(), 4u);
}

// 나 comes without a backspace before it, so it is new text and not a revision. It is posted, and
// it becomes the syllable that the next backspace can revise.
TEST_F(HangulTest, PlainTextEndsTheDroppingOfRevisions) {
    typeGa();
    SimulatedWorkspace::shared().setFrontmost(otherPid);
    softBackspace();
    sink->apply(text("각"));
    sink->apply(text("나"));
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].unicodeString(), units(u"나"));

    // 나 went to the other application, whose field cannot be read: the revision replays once
    // the check gives up.
    clearPosted();
    softBackspace();
    sink->apply(text("낙"));
    EXPECT_TRUE(posted().empty());
    // A field that cannot be read is given about 0.1 s before the input is replayed, twice the
    // time an unsettled caret gets.
    queue.advance(0.102);
    events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].keyCode(), 51);
    EXPECT_EQ(events[2].unicodeString(), units(u"낙"));
}

// While the check waits, the field is read again every few milliseconds from the queue. Input that
// arrives meanwhile is stored and applied afterwards in its order, so the move and the "a" cannot
// overtake the revision.
TEST_F(HangulTest, CheckWaitsOnTheQueueAndLaterInputKeepsItsPlace) {
    typeGa();
    showField("가", {0, 1});  // the field has not settled yet
    softBackspace();
    sink->apply(text("각"));
    EXPECT_TRUE(posted().empty());
    // A running check counts as holding, whereas a backspace that is merely held back does not.
    EXPECT_TRUE(sink->isHolding());

    sink->apply(move(4, 0));
    sink->apply(text("a"));
    bool otherWorkRan = false;
    queue.post([&] { otherWorkRan = true; });
    queue.run();
    EXPECT_TRUE(otherWorkRan);  // the queue is not blocked by the check
    EXPECT_TRUE(posted().empty());

    queue.advance(0.002);
    EXPECT_TRUE(posted().empty());
    showField("가", {1, 0});
    queue.advance(0.002);

    auto events = posted();
    // Four events for the replacement, one for the move and two for "a".
    ASSERT_EQ(events.size(), 7u);
    expectReplacement(events, u"각");
    EXPECT_EQ(events[4].type(), EventType::mouseMoved);
    EXPECT_EQ(events[5].unicodeString(), units(u"a"));
    EXPECT_EQ(observed, (std::vector<Control::Kind>{Control::Kind::key, Control::Kind::key, Control::Kind::text,
                                                    Control::Kind::move, Control::Kind::text}));
    EXPECT_FALSE(sink->isHolding());
}

// The limit lies near 50 ms: nothing at 46 ms, finished by 51 ms. A selection that stays in place
// means the caret is not where it was expected, so the revision is dropped and not replayed.
TEST_F(HangulTest, CaretThatNeverSettlesRejectsAtTheDeadline) {
    typeGa();
    showField("가", {0, 1});
    softBackspace();
    sink->apply(text("각"));
    sink->apply(key(4, true));
    queue.advance(0.046);
    EXPECT_TRUE(posted().empty());
    queue.advance(0.005);
    auto events = posted();
    ASSERT_EQ(events.size(), 1u);  // the revision is dropped; the waiting key follows
    EXPECT_EQ(events[0].keyCode(), 4);
    // Two backspace halves, the dropped text and the waiting key.
    EXPECT_EQ(observed.size(), 4u);
}

// The caret is settled but 른 stands before it, not 가. The sink cannot tell what it would select,
// so it replays Delete and 각 as they came.
TEST_F(HangulTest, UnconfirmedCheckReplaysAndPausesTheNextAttempt) {
    typeGa();
    showField("다른", {2, 0});  // another text before the caret
    softBackspace();
    sink->apply(text("각"));
    queue.advance(0.05);
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].keyCode(), 51);
    EXPECT_EQ(events[2].unicodeString(), units(u"각"));

    // Within 0.1 s the next revision is not checked: it replays at once.
    showField("다른각", {3, 0});
    // The field now agrees with the text just replayed, so only the pause keeps the next revision
    // from being checked.
    clearPosted();
    softBackspace();
    sink->apply(text("갂"));
    EXPECT_EQ(posted().size(), 4u);
}

TEST_F(HangulTest, UnknownFieldFallsBackToKeyboardSelectionForTheHarness) {
    fallback = true;
    typeGa();
    // Has to come after typeGa, whose showField makes the range settable again. With the range not
    // settable the field does not qualify, and the fallback selects by keyboard.
    SimulatedAccessibility::shared().setSettable(field, "AXSelectedTextRange", false);
    softBackspace();
    sink->apply(text("각"));
    auto events = posted();
    ASSERT_EQ(events.size(), 4u);
    expectReplacement(events, u"각");
}

// The application needs 0.05 s to answer but each read allows 0.02 s, so the check gets no value
// and gives up between 98 and 102 ms.
TEST_F(HangulTest, SlowApplicationTimesOutAndReplays) {
    SimulatedAccessibility::shared().setAnswerTime(notesPid, 0.05);
    sink->apply(text("가"));
    clearPosted();
    softBackspace();
    sink->apply(text("각"));
    queue.advance(0.098);
    EXPECT_TRUE(posted().empty());
    queue.advance(0.004);
    EXPECT_EQ(posted().size(), 4u);
    for (const auto& request : SimulatedAccessibility::shared().requests()) {
        if (request.kind == SimulatedAccessibility::Request::Kind::read) {
            EXPECT_FLOAT_EQ(request.timeout, 0.02f);
        }
    }
}

// A caps-lock press lengthens the check: it is still waiting after 100 ms, where an unsettled
// caret would otherwise have been rejected near 50 ms. It then succeeds as soon as the caret
// settles.
TEST_F(HangulTest, CapsLockChangeIsWaitedOut) {
    typeGa();
    showField("가", {0, 1});
    sink->apply(key(57, true));
    clearPosted();
    softBackspace();  // carries no caps-lock state, so it is held
    sink->apply(text("각"));
    queue.advance(0.1);
    EXPECT_TRUE(posted().empty());  // the check lasts as long as the caps-lock window
    showField("가", {1, 0});
    queue.advance(0.002);
    EXPECT_EQ(posted().size(), 4u);
}

// The check is ended at once with the field unsettled, so the revision is dropped. The waiting key
// press must then be applied before the release; in the other order it would be posted afterwards
// and stay down.
TEST_F(HangulTest, ReleaseAllFinishesTheCheckBeforeReleasing) {
    typeGa();
    showField("가", {0, 1});
    softBackspace();
    sink->apply(text("각"));
    sink->apply(key(4, true));
    sink->releaseAll();
    auto events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keyCode(), 4);
    EXPECT_EQ(events[0].type(), EventType::keyDown);
    EXPECT_EQ(events[1].type(), EventType::keyUp);
    EXPECT_FALSE(sink->isHolding());
    // No timer of the ended check may post anything later.
    queue.advance(1);
    EXPECT_EQ(posted().size(), 2u);
}

// The backspace is discarded, neither posted by releaseAll nor delivered when its 12 ms have
// passed.
TEST_F(HangulTest, ReleaseAllDropsAHeldBackspace) {
    typeGa();
    softBackspace();
    sink->releaseAll();
    queue.advance(0.1);
    EXPECT_TRUE(posted().empty());
}

// The queue outlives the sink and still has the check's timer, which must do nothing once the sink
// is destroyed.
TEST_F(HangulTest, SinkGoneBeforeItsTimersFire) {
    typeGa();
    showField("가", {0, 1});
    softBackspace();
    sink->apply(text("각"));
    sink.reset();
    queue.advance(1);
    EXPECT_TRUE(posted().empty());
}

// The marked text {5, 2} ends at 7. A caret at 7 is written to 5 and then back to 7. A caret at 8
// lies outside the marked text and {7, 1} is a selection, so neither is written.
TEST(HangulSelectionTest, FinishCompositionMovesTheCaretOutOfTheMarkedTextAndBack) {
    auto& ax = SimulatedAccessibility::shared();
    struct Row {
        AXRange caret;
        std::vector<AXRange> writes;
    };
    for (const Row& row : {Row{{7, 0}, {{5, 0}, {7, 0}}}, Row{{8, 0}, {}}, Row{{7, 1}, {}}}) {
        SCOPED_TRACE(row.caret.location);
        // Drops the elements and recorded requests of the previous row, which used the same
        // process id.
        ax.reset();
        AXElement root = ax.addApplication(700);
        AXElement field = ax.addElement(700);
        ax.setAttribute(root, "AXFocusedUIElement", field);
        ax.setAttribute(field, "AXTextInputMarkedRange", AXRange{5, 2});
        ax.setAttribute(field, "AXSelectedTextRange", row.caret, true);
        HangulSelection::finishComposition(700);
        std::vector<AXRange> writes;
        for (const auto& request : ax.requests()) {
            if (request.kind == SimulatedAccessibility::Request::Kind::write) {
                writes.push_back(std::get<AXRange>(*request.value));
            }
            if (request.kind == SimulatedAccessibility::Request::Kind::read && request.element == root) {
                EXPECT_FLOAT_EQ(request.timeout, 0.05f);
            }
        }
        EXPECT_EQ(writes, row.writes);
    }
    ax.reset();
}

// The first write, to 5, is recorded even though it fails. The caret has not moved, so there is
// nothing to bring back and the write to 7 must not follow.
TEST(HangulSelectionTest, FinishCompositionStopsWhenTheFirstWriteFails) {
    auto& ax = SimulatedAccessibility::shared();
    ax.reset();
    AXElement field = ax.addElement(ax.addApplication(701).pid());
    ax.setAttribute(field, "AXTextInputMarkedRange", AXRange{5, 2});
    ax.setAttribute(field, "AXSelectedTextRange", AXRange{7, 0}, true);
    ax.failWrite(field, "AXSelectedTextRange", AXErrorCode::failure);
    HangulSelection::finishComposition(field);
    int writes = 0;
    for (const auto& request : ax.requests()) writes += request.kind == SimulatedAccessibility::Request::Kind::write;
    EXPECT_EQ(writes, 1);
    ax.reset();
}

// Process id and policy are the same in all three cases, so the bundle identifier alone decides,
// and a missing one means no fallback.
TEST(HangulSelectionTest, DefaultFallbackIsOnlyForTheHarness) {
    using Policy = RunningApplication::ActivationPolicy;
    EXPECT_TRUE(InputSink::defaultKeyboardSelectionFallback({1, "dev.orbitlane.harness", Policy::regular}));
    EXPECT_FALSE(InputSink::defaultKeyboardSelectionFallback({1, "com.example.notes", Policy::regular}));
    EXPECT_FALSE(InputSink::defaultKeyboardSelectionFallback({1, std::nullopt, Policy::regular}));
}

}  // namespace
}  // namespace kavri::testing
