/*
 * Tests the connection state of the phone remote as a pure value: after() takes an event and
 * returns the next state. One table crosses eight states with seven events, so a changed
 * transition shows up as a single named cell. The other tests check what the screen reads from a
 * state, namely the controller's name, a retry target and whether input is accepted, and how the
 * chrome is chosen and converted to text.
 */
#include "KavriMac/device/remote/phone_remote_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavri {
namespace {

using Link = PhoneRemoteLink;
using Event = PhoneRemoteLink::Event;
using Failure = PhoneRemoteLink::Failure;

// Turns a state into readable text for failure messages, such as "connected(A)" or
// "failed(notAccepted A)".
std::string describe(const Link& link) {
    // Indexed by the numeric value of the kind, so the order must match the enumeration, and a new
    // kind needs an entry here.
    static const char* names[] = {"connecting", "connected", "dropped", "reconnecting", "failed", "idle", "searching"};
    std::string text = names[static_cast<int>(link.kind())];
    // The failure is examined first because its name is held in the failure itself, and one of the
    // two failure kinds has no name to print.
    if (link.failure()) {
        text += link.failure()->kind == Failure::Kind::notAccepted ? "(notAccepted " + link.failure()->name + ")"
                                                                   : "(cannotSearch)";
    } else if (!link.name().empty()) {
        text += "(" + link.name() + ")";
    }
    return text;
}

// The whole transition table: every state, named "A" where it has a name, under every event.
TEST(PhoneRemoteLink, StateTable) {
    const Link connectingA = Link::connecting("A");
    const Link connectedA = Link::connected("A");
    const Link droppedA = Link::dropped("A");
    const Link reconnectingA = Link::reconnecting("A");
    const Link notAcceptedA = Link::failed(Failure::notAccepted("A"));
    const Link cannotSearch = Link::failed(Failure::cannotSearch());
    const Link idle = Link::idle();
    const Link searching = Link::searching();
    // The position in this list is the column in the table below. Inserting a state means adding a
    // cell at the same position in each row.
    const std::vector<Link> states{connectingA, connectedA, droppedA, reconnectingA,
                                   notAcceptedA, cannotSearch, idle, searching};

    struct Row {
        Event event;
        std::vector<Link> next;  // in the order of `states`
    };
    // The events carry "B" while the states hold "A", so a result shows whether the name was
    // replaced or kept.
    const Link connectingB = Link::connecting("B");
    const Link reconnectingB = Link::reconnecting("B");
    const Link connectedB = Link::connected("B");
    // An invitation leads to reconnecting only from dropped or reconnecting, and otherwise to
    // connecting. Starting moves idle to searching and leaves the rest alone. Losing the session
    // depends most on the state: while connecting it means the host did not accept, once connected
    // or reconnecting it becomes dropped, and the states without a session stay as they are.
    const std::vector<Row> table{
        {Event::invited("B"), {connectingB, connectingB, reconnectingB, reconnectingB, connectingB, connectingB, connectingB, connectingB}},
        {Event::sessionConnected("B"), {connectedB, connectedB, connectedB, connectedB, connectedB, connectedB, connectedB, connectedB}},
        {Event::started(), {connectingA, connectedA, droppedA, reconnectingA, notAcceptedA, cannotSearch, searching, searching}},
        {Event::stopped(), {idle, idle, idle, idle, idle, idle, idle, idle}},
        {Event::browseFailed(), {cannotSearch, cannotSearch, cannotSearch, cannotSearch, cannotSearch, cannotSearch, cannotSearch, cannotSearch}},
        {Event::disconnected(), {searching, searching, searching, searching, searching, searching, searching, searching}},
        {Event::sessionLost(), {notAcceptedA, droppedA, droppedA, droppedA, notAcceptedA, cannotSearch, idle, searching}},
    };
    for (const auto& row : table) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            // Names the starting state and the event number, since 56 combinations share the two
            // checks below.
            SCOPED_TRACE(describe(states[i]) + " event " + std::to_string(static_cast<int>(row.event.kind)));
            // The text comparison gives a readable failure; the one after it compares the values
            // themselves.
            EXPECT_EQ(describe(states[i].after(row.event)), describe(row.next[i]));
            EXPECT_EQ(states[i].after(row.event), row.next[i]);
        }
    }
}

TEST(PhoneRemoteLink, NamesAndInput) {
    struct Case {
        Link link;
        std::optional<std::string> controller;
        std::optional<std::string> retry;
        bool input;
    };
    // The controller's name remains available through dropped and reconnecting, so it can still be
    // shown while the link is down. A retry target exists only where a named attempt has ended, in
    // dropped and notAccepted. Input is accepted in connected alone, so a remembered name is no
    // sign that events can be sent.
    const std::vector<Case> cases{
        {Link::connecting("A"), std::nullopt, std::nullopt, false},
        {Link::connected("A"), "A", std::nullopt, true},
        {Link::dropped("A"), "A", "A", false},
        {Link::reconnecting("A"), "A", std::nullopt, false},
        {Link::failed(Failure::notAccepted("A")), std::nullopt, "A", false},
        {Link::failed(Failure::cannotSearch()), std::nullopt, std::nullopt, false},
        {Link::idle(), std::nullopt, std::nullopt, false},
        {Link::searching(), std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.link));
        EXPECT_EQ(c.link.controllerName(), c.controller);
        EXPECT_EQ(c.link.retryTarget(), c.retry);
        EXPECT_EQ(c.link.acceptsInput(), c.input);
    }
    // Equality includes the name, also inside a failure and an event. If it compared kinds only,
    // the second check in the table could not tell "A" from "B".
    EXPECT_NE(Link::connected("A"), Link::connected("B"));
    EXPECT_NE(Link::failed(Failure::notAccepted("A")), Link::failed(Failure::notAccepted("B")));
    EXPECT_NE(Event::invited("A"), Event::invited("B"));
}

TEST(PhoneRemoteChrome, ChoiceAndTexts) {
    // With the first argument false the second has no effect. With it true, the second decides
    // between the trackpad alone and the keyboard with it.
    EXPECT_EQ(phoneRemoteChrome(false, false), PhoneRemoteChrome::pairing);
    EXPECT_EQ(phoneRemoteChrome(false, true), PhoneRemoteChrome::pairing);
    EXPECT_EQ(phoneRemoteChrome(true, true), PhoneRemoteChrome::trackpadOnly);
    EXPECT_EQ(phoneRemoteChrome(true, false), PhoneRemoteChrome::keyboardAndTrackpad);
    // Off is covered only here, since none of the four argument combinations above yields it.
    const std::vector<std::pair<PhoneRemoteChrome, std::string>> texts{
        {PhoneRemoteChrome::off, "off"},
        {PhoneRemoteChrome::pairing, "pairing"},
        {PhoneRemoteChrome::keyboardAndTrackpad, "keyboardAndTrackpad"},
        {PhoneRemoteChrome::trackpadOnly, "trackpadOnly"},
    };
    for (const auto& [chrome, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toString(chrome), text);
        // Text and value convert both ways, so a renamed text has to be changed on both sides of
        // the conversion.
        EXPECT_EQ(phoneRemoteChromeFromString(text), chrome);
    }
    // Matching is by case, and an unknown or empty text gives no value instead of falling back to
    // off.
    EXPECT_FALSE(phoneRemoteChromeFromString("Off"));
    EXPECT_FALSE(phoneRemoteChromeFromString(""));
}

}  // namespace
}  // namespace kavri
