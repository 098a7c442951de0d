/*
 * Exercises the host half of pairing and the window that limits attempts. A host takes a hello,
 * answers with its key and nonce, checks the reveal against the commitment, waits for the code
 * typed by the user, sends its MAC and pairs once the device's MAC arrives. Failures in receive()
 * leave it terminal, so the tests build a new host or copy one for each bad input. The window is
 * separate from the messages: callers pass it the time, and it admits one attempt until that is
 * finished.
 */
#include "KavriMac/device/pairing/direct_pairing_host.hpp"

#include "KavriMac/device/pairing/pair_labels.hpp"
#include "core/base64.hpp"
#include "pairing_fixture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using testing::errorOf;
using testing::filled;
using testing::frameOf;
using testing::makeClient;
using testing::makeHost;
using testing::PairedMachines;
using Out = DirectPairingOutput;
using State = DirectPairingHost::State;

Bytes deviceHello(PairMessage message = {}) {
    auto client = makeClient();
    auto hello = PairWire::decode(client.start().at(0).bytes());
    // An empty t stands for no message given, and the fixture client's real hello is used.
    if (!message.t.empty()) hello = message;
    return PairWire::encode(hello);
}

DirectPairingOutputs abortOutputs(DirectPairingFailure failure) {
    return {Out::send(PairWire::abort(failure)), Out::failed(failure)};
}

TEST(DirectPairingHost, InputIsChecked) {
    struct Row {
        const char* name;
        std::string hostName;
        std::string os;
        std::size_t key;
        std::size_t nonce;
    };
    // Each row breaks one limit and keeps the other values within theirs, so the error can be
    // traced to that value.
    for (const auto& row : {Row{"empty name", "", "mac", 32, 16}, Row{"201-byte name", std::string(201, 'a'), "mac", 32, 16},
                            Row{"os macOS", "M", "macOS", 32, 16}, Row{"31-byte key", "M", "mac", 31, 16},
                            Row{"17-byte nonce", "M", "linux", 32, 17}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] {
                      DirectPairingHost(testing::hostID, row.hostName, row.os, filled(row.key, 1), filled(row.nonce, 2),
                                        testing::pairedAt);
                  }),
                  "Invalid host pairing input");
    }
    // A name of 200 bytes is the longest accepted; the row above fails at 201.
    EXPECT_NO_THROW(DirectPairingHost(testing::hostID, std::string(200, 'a'), "windows", filled(32, 1), filled(16, 2),
                                      testing::pairedAt));
}

TEST(DirectPairingHost, AnswersAHelloWithItsOwnKeyAndNonce) {
    auto host = makeHost();
    auto outputs = host.receive(deviceHello());
    ASSERT_EQ(outputs.size(), 1u);
    auto reply = PairWire::decode(outputs[0].bytes());
    // The host sends its public key and nonce in the open at once. The device has already
    // committed to its own, so it can no longer choose them to suit these.
    EXPECT_EQ(reply, (PairMessage{.t = "hello", .v = 1, .id = "6f1c2a30-8d44-4b1e-9a3f-0c7d5e2b9a11", .name = "Studio Mac",
                                  .os = "mac", .pub = Base64::encode(PairSecrets::publicKey(filled(32, 0x40))),
                                  .nonce = Base64::encode(filled(16, 0x90))}));
    EXPECT_EQ(host.state(), State::reveal);
}

TEST(DirectPairingHost, BadHellosEndTheAttempt) {
    auto hello = PairWire::decode(deviceHello());
    // Works on a copy, so a change made for one row does not reach the next.
    auto with = [&](auto change) {
        auto message = hello;
        change(message);
        return PairWire::encode(message);
    };
    auto commit = *hello.commit;
    // The last character before "=" carries two unused bits; setting one keeps the length.
    std::string stray = commit;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 32 bytes are 256 bits: 42 characters carry 252 and this one the last 4, followed by two zero
    // bits. Its index is therefore a multiple of 4, at most 60, and adding 1 stays inside the
    // alphabet, as in A to B. A lax decoder would still read the same 32 bytes.
    stray[42] = alphabet[alphabet.find(stray[42]) + 1];
    struct Row {
        const char* name;
        Bytes frame;
        const char* error;
    };
    // The host's own id is written in upper case here, so it has to be recognised by value and not
    // by spelling.
    for (const auto& row : {
             Row{"no v", with([](auto& m) { m.v.reset(); }), "Unexpected pairing message"},
             Row{"reveal first", with([](auto& m) { m.t = "reveal"; }), "Unexpected pairing message"},
             Row{"host's own id", with([](auto& m) { m.id = "6F1C2A30-8D44-4B1E-9A3F-0C7D5E2B9A11"; }), "Invalid pairing identity"},
             Row{"os in place of kind", with([](auto& m) { m.kind.reset(); m.os = "mac"; }), "Invalid pairing identity"},
             Row{"no commit", with([](auto& m) { m.commit.reset(); }), "Invalid pairing field"},
             Row{"stray bits", with([&](auto& m) { m.commit = stray; }), "Invalid pairing field"},
             Row{"31 bytes", with([](auto& m) { m.commit = Base64::encode(filled(31, 1)); }), "Invalid pairing field"},
             Row{"33 bytes", with([](auto& m) { m.commit = Base64::encode(filled(33, 1)); }), "Invalid pairing field"},
             Row{"bad frame", Bytes{0, 0}, "Invalid pairing frame"},
             Row{"abort without reason", PairWire::encode({.t = "abort"}), "Invalid pairing abort"},
             Row{"abort later", PairWire::encode({.t = "abort", .reason = "later"}), "Invalid pairing abort"},
         }) {
        SCOPED_TRACE(row.name);
        auto host = makeHost();
        EXPECT_EQ(errorOf([&] { host.receive(row.frame); }), row.error);
        EXPECT_EQ(host.state(), State::terminal);
        // Even a good hello is refused afterwards; a new attempt needs a new host.
        EXPECT_EQ(errorOf([&] { host.receive(deviceHello()); }), "Pairing is not receiving");
    }
}

TEST(DirectPairingHost, OtherVersionsAreAbortedWithVersion) {
    // Version 1 is the one accepted. Other numbers, lower or higher, get an abort reply, unlike a
    // missing v, which throws without one.
    for (std::int64_t version : {0, 2, -1}) {
        SCOPED_TRACE(version);
        auto host = makeHost();
        auto hello = PairWire::decode(deviceHello());
        hello.v = version;
        EXPECT_EQ(host.receive(PairWire::encode(hello)), abortOutputs(DirectPairingFailure::version));
        EXPECT_EQ(host.state(), State::terminal);
    }
}

TEST(DirectPairingHost, ARevealThatBreaksTheCommitmentIsAMismatch) {
    auto client = makeClient();
    auto host = makeHost();
    auto hostHello = host.receive(client.start().at(0).bytes());
    // Runs a real exchange up to the reveal, so the rows below start from a message that is right
    // in all its fields.
    auto reveal = PairWire::decode(client.receive(hostHello.at(0).bytes()).at(0).bytes());
    struct Row {
        const char* name;
        PairMessage message;
    };
    auto tampered = reveal;
    tampered.nonce = Base64::encode(filled(16, 0x71));
    auto otherKey = reveal;
    // This is a usable public key, so the mismatch comes from the commitment and not from the key
    // agreement.
    otherKey.pub = Base64::encode(PairSecrets::publicKey(filled(32, 0x11)));
    for (const auto& row : {Row{"nonce", tampered}, Row{"key", otherKey}}) {
        SCOPED_TRACE(row.name);
        auto attempt = makeHost();
        // Brings the new host to the reveal state, holding the commitment that the altered message
        // has to break.
        attempt.receive(makeClient().start().at(0).bytes());
        EXPECT_EQ(attempt.receive(PairWire::encode(row.message)), abortOutputs(DirectPairingFailure::mismatch));
        EXPECT_EQ(attempt.state(), State::terminal);
        EXPECT_EQ(errorOf([&] { attempt.userEntered("000000"); }), "Pairing is not awaiting a code");
    }
}

TEST(DirectPairingHost, ACommittedLowOrderKeyIsAMismatch) {
    auto host = makeHost();
    Bytes zero(32, 0);
    auto nonce = filled(16, 5);
    auto hello = PairWire::decode(deviceHello());
    // The commitment is made over the low-order key itself, so the reveal matches it and the
    // attempt gets as far as the key agreement before failing.
    hello.commit = Base64::encode(PairSecrets::commitment(zero, nonce));
    host.receive(PairWire::encode(hello));
    EXPECT_EQ(host.receive(PairWire::encode({.t = "reveal", .pub = Base64::encode(zero), .nonce = Base64::encode(nonce)})),
              abortOutputs(DirectPairingFailure::mismatch));
}

TEST(DirectPairingHost, MessagesOutOfTurn) {
    PairedMachines machines;
    // The host is waiting for the user's code, and the state is checked before the content: the
    // malformed mac is not what gets reported.
    EXPECT_EQ(errorOf([&] { machines.host.receive(PairWire::encode({.t = "done", .mac = "x"})); }),
              "Unexpected pairing state");
    EXPECT_EQ(machines.host.state(), State::terminal);

    auto host = makeHost();
    host.receive(deviceHello());
    EXPECT_EQ(errorOf([&] { host.receive(deviceHello()); }), "Unexpected pairing message");

    auto early = makeHost();
    EXPECT_EQ(errorOf([&] { early.userEntered("123456"); }), "Pairing is not awaiting a code");
    // A code entered too early throws but changes nothing, unlike a message out of turn, which
    // ends the attempt.
    EXPECT_EQ(early.state(), State::hello);
}

TEST(DirectPairingHost, AbortMessagesEndEveryState) {
    PairedMachines inCode;
    // The device already knows that it gave up, so the output has no abort to send back.
    EXPECT_EQ(inCode.host.receive(PairWire::abort(DirectPairingFailure::denied)),
              DirectPairingOutputs{Out::failed(DirectPairingFailure::denied)});
    auto inHello = makeHost();
    EXPECT_EQ(inHello.receive(PairWire::abort(DirectPairingFailure::timeout)),
              DirectPairingOutputs{Out::failed(DirectPairingFailure::timeout)});
    EXPECT_EQ(inHello.state(), State::terminal);
}

TEST(DirectPairingHost, WrongCodesAskAgainThenMismatch) {
    PairedMachines machines;
    // Keeps the guess wrong even if the fixture's code happens to be 123456.
    auto wrong = machines.code == "123456" ? std::string("654321") : std::string("123456");
    EXPECT_EQ(machines.host.userEntered(wrong), DirectPairingOutputs{Out::askCode()});
    EXPECT_EQ(machines.host.userEntered(wrong), DirectPairingOutputs{Out::askCode()});
    // Two wrong codes ask again; the third ends the attempt and tells the device.
    EXPECT_EQ(machines.host.userEntered(wrong), abortOutputs(DirectPairingFailure::mismatch));
    EXPECT_EQ(machines.host.state(), State::terminal);

    PairedMachines again;
    EXPECT_EQ(again.host.userEntered(wrong), DirectPairingOutputs{Out::askCode()});
    auto right = again.host.userEntered(again.code);
    ASSERT_EQ(right.size(), 1u);
    // The right code does not pair yet. The host sends its MAC and waits in done for the device's.
    EXPECT_EQ(PairWire::decode(right[0].bytes()).t, "done");
    EXPECT_EQ(again.host.state(), State::done);
}

TEST(DirectPairingHost, OnlyTheSixDigitsAsTypedMatch) {
    PairedMachines probe;
    const std::string code = probe.code;
    std::string fullWidth;
    // Builds the full-width digits U+FF10 to U+FF19 in UTF-8. For 3 the last byte is 0x90 + 3,
    // giving EF BC 93. They look like the code but are other bytes.
    for (char digit : code) fullWidth += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (digit - '0')));
    // Covers input that trimming, prefix matching or C string handling might let through. The
    // reversed code is swapped for letters when it reads the same both ways, as it would then be
    // right.
    for (const auto& typed : {code.substr(0, 5) + " ", " " + code.substr(0, 5), code + " ", code + "0",
                              code.substr(0, 5), std::string(), fullWidth, code.substr(0, 5) + '\0',
                              std::string(code.rbegin(), code.rend()) == code ? std::string("abcdef")
                                                                               : std::string(code.rbegin(), code.rend())}) {
        SCOPED_TRACE(typed);
        PairedMachines machines;
        // The typed variants come from the probe's code, so they are near misses only if this pair
        // has the same one.
        ASSERT_EQ(machines.code, code);
        EXPECT_EQ(machines.host.userEntered(typed), DirectPairingOutputs{Out::askCode()});
        // Empty or badly formed input uses up one of the tries just like six wrong digits.
        EXPECT_EQ(machines.host.wrongCodes(), 1);
    }
}

TEST(DirectPairingHost, ADeviceMacUnderTheWrongLabelIsAMismatch) {
    PairedMachines machines;
    auto done = machines.host.userEntered(machines.code);
    auto answer = machines.client.receive(done.at(0).bytes());
    ASSERT_EQ(answer.size(), 2u);
    // The right answer would pair; one under the host's label must not.
    auto secrets = testing::fixtureSecrets();
    auto forged = PairWire::encode({.t = "done", .mac = Base64::encode(secrets.mac(PairLabels::host))});
    // The forged answer ends the host that receives it, so a copy takes it and the original can
    // still pair below.
    auto copy = machines.host;
    EXPECT_EQ(copy.receive(forged), abortOutputs(DirectPairingFailure::mismatch));

    // The device's MAC is the last message: the host reports the peer and has nothing more to
    // send.
    auto paired = machines.host.receive(answer[0].bytes());
    ASSERT_EQ(paired.size(), 1u);
    ASSERT_EQ(paired[0].kind(), Out::Kind::paired);
    EXPECT_EQ(paired[0].peer(), (DirectPeer{testing::deviceID, "iPad Pro", "iPad", secrets.key, testing::pairedAt, {}}));
    EXPECT_EQ(answer[1].peer().key, secrets.key);
    EXPECT_EQ(machines.host.state(), State::terminal);
}

TEST(DirectPairingHost, AbortIsGivenOnce) {
    auto host = makeHost();
    EXPECT_EQ(host.abort(DirectPairingFailure::timeout), abortOutputs(DirectPairingFailure::timeout));
    EXPECT_EQ(host.abort(DirectPairingFailure::timeout), DirectPairingOutputs{});
    // Called on the type, so a device can be told busy without creating an attempt for it.
    EXPECT_EQ(DirectPairingHost::busyReply(), PairWire::abort(DirectPairingFailure::busy));
}

TEST(DirectPairingWindow, AdmitsOneAttemptAtATime) {
    DirectPairingWindow window(0);
    EXPECT_EQ(window.admit(0), DirectPairingWindow::Admission::accepted);
    EXPECT_EQ(window.admit(1), DirectPairingWindow::Admission::busy);
    // A failed attempt frees the place for the next one, while the successful one below closes the
    // window well before its deadline.
    window.finish(false, 2);
    EXPECT_TRUE(window.isOpen(2));
    EXPECT_EQ(window.admit(3), DirectPairingWindow::Admission::accepted);
    window.finish(true, 4);
    EXPECT_FALSE(window.isOpen(4));
    EXPECT_EQ(window.admit(5), DirectPairingWindow::Admission::closed);
}

TEST(DirectPairingWindow, TheFifthFailureCloses) {
    DirectPairingWindow window(0);
    // Four failures leave the window open, and the fifth closes it.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_EQ(window.admit(attempt), DirectPairingWindow::Admission::accepted);
        window.finish(false, attempt);
        EXPECT_TRUE(window.isOpen(attempt)) << attempt;
    }
    ASSERT_EQ(window.admit(5), DirectPairingWindow::Admission::accepted);
    window.finish(false, 5);
    EXPECT_FALSE(window.isOpen(5));
    EXPECT_EQ(window.aborted(), 5);
    // A finish without an attempt counts nothing.
    window.finish(false, 6);
    EXPECT_EQ(window.aborted(), 5);
}

TEST(DirectPairingWindow, TheDeadlineCloses) {
    DirectPairingWindow late(0);
    EXPECT_EQ(late.admit(119.9), DirectPairingWindow::Admission::accepted);
    late.finish(false, 120);
    // Finishing at the deadline closed the window for good: asking about the earlier time 100 does
    // not open it again.
    EXPECT_FALSE(late.isOpen(100));

    DirectPairingWindow atDeadline(10);
    EXPECT_TRUE(atDeadline.isOpen(129.99));
    // The window lasts 120 from its opening time, so one opened at 10 ends at 130, and the
    // deadline itself is already outside.
    EXPECT_FALSE(atDeadline.isOpen(130));

    DirectPairingWindow edge(10);
    EXPECT_TRUE(edge.isOpen(129.99));
    EXPECT_EQ(edge.admit(130), DirectPairingWindow::Admission::closed);
    // The refused admit also closed the window for good, so an earlier time no longer counts as
    // open.
    EXPECT_FALSE(edge.isOpen(0));
}

}  // namespace
}  // namespace kavri
