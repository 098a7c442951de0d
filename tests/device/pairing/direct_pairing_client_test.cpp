/*
 * Drives the client half of the pairing exchange in memory, feeding it frames from a real host
 * object and checking its outputs and state. The order is start(), which yields a hello with a
 * commitment, then the host's hello, answered with the reveal and a code to show, then the host's
 * done, answered with the client's own MAC and the paired peer. A malformed frame throws and ends
 * the attempt, while a readable one that cannot lead to a pairing returns abort outputs.
 */
#include "KavriMac/device/pairing/direct_pairing_client.hpp"

#include "KavriMac/device/pairing/pair_labels.hpp"
#include "core/base64.hpp"
#include "pairing_fixture.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using testing::errorOf;
using testing::filled;
using testing::makeClient;
using testing::makeHost;
using testing::PairedMachines;
using Out = DirectPairingOutput;
using State = DirectPairingClient::State;

// A failure found on this side tells the peer first and the caller second. One that the peer
// reports gives only the second part.
DirectPairingOutputs abortOutputs(DirectPairingFailure failure) {
    return {Out::send(PairWire::abort(failure)), Out::failed(failure)};
}

// A client that has sent its hello, and the host hello it would get.
struct Started {
    DirectPairingClient client = makeClient();
    PairMessage hostHello;

    Started() {
        // The host is needed for this one reply, which is kept decoded so that a test can change a
        // field and encode it again.
        auto host = makeHost();
        hostHello = PairWire::decode(host.receive(client.start().at(0).bytes()).at(0).bytes());
    }
};

TEST(DirectPairingClient, InputIsChecked) {
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"", "iPad"}, {std::string(201, 'x'), "iPad"}, {"D", "ipad"}, {"D", "mac"}}) {
        SCOPED_TRACE(kind);
        // The init-captures give the lambda ordinary names, as some compilers reject a plain
        // capture of a structured binding.
        EXPECT_EQ(errorOf([&name = name, &kind = kind] { DirectPairingClient(testing::deviceID, name, kind, filled(32, 1), filled(16, 2), {}); }),
                  "Invalid client pairing input");
    }
    EXPECT_EQ(errorOf([] { DirectPairingClient(testing::deviceID, "D", "desktop", filled(33, 1), filled(16, 2), {}); }),
              "Invalid client pairing input");
    EXPECT_EQ(errorOf([] { DirectPairingClient(testing::deviceID, "D", "iPhone", filled(32, 1), filled(15, 2), {}); }),
              "Invalid client pairing input");
}

TEST(DirectPairingClient, HelloCommitsAndTheRevealKeepsTheCommitment) {
    auto client = makeClient();
    // Receiving before start() throws but does not use up the client: the start() below still
    // works.
    EXPECT_EQ(errorOf([&] { client.receive(PairWire::abort(DirectPairingFailure::busy)); }), "Pairing is not receiving");
    auto hello = PairWire::decode(client.start().at(0).bytes());
    EXPECT_EQ(errorOf([&] { client.start(); }), "Pairing already started");
    EXPECT_EQ(client.state(), State::hello);
    EXPECT_EQ(hello.t, "hello");
    EXPECT_EQ(hello.v, 1);
    EXPECT_EQ(hello.id, "1b2c3d4e-5f60-4718-89ab-cdef01234567");
    EXPECT_EQ(hello.kind, "iPad");
    // The key and nonce are held back until the host has sent its own, so up to then the host has
    // only their commitment.
    EXPECT_FALSE(hello.pub || hello.nonce || hello.os);

    auto host = makeHost();
    auto outputs = client.receive(host.receive(PairWire::encode(hello)).at(0).bytes());
    ASSERT_EQ(outputs.size(), 2u);
    auto reveal = PairWire::decode(outputs[0].bytes());
    // The expected message borrows pub and nonce from the reveal itself, so what is checked here
    // is that the other fields stay unset.
    EXPECT_EQ(reveal, (PairMessage{.t = "reveal", .pub = reveal.pub, .nonce = reveal.nonce}));
    EXPECT_EQ(Base64::encode(PairSecrets::commitment(*Base64::decode(*reveal.pub), *Base64::decode(*reveal.nonce))),
              hello.commit);
    EXPECT_EQ(outputs[1].kind(), Out::Kind::showCode);
    EXPECT_EQ(outputs[1].code().size(), 6u);
    // Here done means waiting for the host's done message; the attempt is over in terminal.
    EXPECT_EQ(client.state(), State::done);
}

TEST(DirectPairingClient, BadHostHellosEndTheAttempt) {
    struct Row {
        const char* name;
        std::function<void(PairMessage&)> change;
        const char* error;
    };
    for (const auto& row : {
             Row{"no v", [](auto& m) { m.v.reset(); }, "Unexpected pairing message"},
             Row{"done first", [](auto& m) { m.t = "done"; }, "Unexpected pairing message"},
             Row{"kind in place of os", [](auto& m) { m.os.reset(); m.kind = "iPad"; }, "Invalid pairing identity"},
             Row{"os macOS", [](auto& m) { m.os = "macOS"; }, "Invalid pairing identity"},
             Row{"device's own id", [](auto& m) { m.id = "1b2c3d4e-5f60-4718-89ab-cdef01234567"; }, "Invalid pairing identity"},
             Row{"32-byte nonce", [](auto& m) { m.nonce = Base64::encode(filled(32, 1)); }, "Invalid pairing field"},
             Row{"no pub", [](auto& m) { m.pub.reset(); }, "Invalid pairing field"},
             Row{"pub not base64", [](auto& m) { m.pub = std::string(44, '*'); }, "Invalid pairing field"},
         }) {
        SCOPED_TRACE(row.name);
        // A bad hello leaves the client terminal, so each row needs a fresh one.
        Started started;
        row.change(started.hostHello);
        EXPECT_EQ(errorOf([&] { started.client.receive(PairWire::encode(started.hostHello)); }), row.error);
        EXPECT_EQ(started.client.state(), State::terminal);
    }
}

TEST(DirectPairingClient, VersionAndKeyAgreementFailuresAbort) {
    Started version;
    version.hostHello.v = 3;
    // A missing v throws, but a v of 3 is answered, so the host learns why the attempt ended.
    EXPECT_EQ(version.client.receive(PairWire::encode(version.hostHello)), abortOutputs(DirectPairingFailure::version));

    Started zero;
    // The length is right, so the field check passes and the key agreement is what fails.
    zero.hostHello.pub = Base64::encode(Bytes(32, 0));
    EXPECT_EQ(zero.client.receive(PairWire::encode(zero.hostHello)), abortOutputs(DirectPairingFailure::mismatch));
    EXPECT_EQ(zero.client.state(), State::terminal);
}

TEST(DirectPairingClient, AbortMessagesAndCalls) {
    Started busy;
    // An abort from the host is reported to the caller but not answered with another abort.
    EXPECT_EQ(busy.client.receive(PairWire::abort(DirectPairingFailure::busy)),
              DirectPairingOutputs{Out::failed(DirectPairingFailure::busy)});
    Started later;
    EXPECT_EQ(errorOf([&] { later.client.receive(PairWire::encode({.t = "abort", .reason = "later"})); }),
              "Invalid pairing abort");
    EXPECT_EQ(later.client.state(), State::terminal);

    auto fresh = makeClient();
    EXPECT_EQ(fresh.abort(DirectPairingFailure::denied), abortOutputs(DirectPairingFailure::denied));
    // The first abort made the client terminal, so the second yields nothing and the caller hears
    // of the failure once. It also rules out a later start().
    EXPECT_EQ(fresh.abort(DirectPairingFailure::denied), DirectPairingOutputs{});
    EXPECT_EQ(errorOf([&] { fresh.start(); }), "Pairing already started");
}

TEST(DirectPairingClient, AHostMacUnderTheClientLabelIsAMismatch) {
    PairedMachines machines;
    auto done = PairWire::decode(machines.host.userEntered(machines.code).at(0).bytes());
    auto secrets = testing::fixtureSecrets();
    EXPECT_EQ(done.mac, Base64::encode(secrets.mac(PairLabels::host)));

    // A failed receive ends the client, so each bad message goes to a copy and the original stays
    // ready for the good one.
    auto forged = machines.client;
    // This is the MAC the client itself sends at the end. Separate labels keep it from passing as
    // the host's proof when it is sent back.
    EXPECT_EQ(forged.receive(PairWire::encode({.t = "done", .mac = Base64::encode(secrets.mac(PairLabels::client))})),
              abortOutputs(DirectPairingFailure::mismatch));
    auto shortMac = machines.client;
    EXPECT_EQ(errorOf([&] { shortMac.receive(PairWire::encode({.t = "done", .mac = Base64::encode(filled(31, 1))})); }),
              "Invalid pairing field");
    auto again = machines.client;
    // The right code has moved the host to done, so the message sent here is a reveal, which a
    // client waiting for done rejects.
    EXPECT_EQ(errorOf([&] { again.receive(PairWire::encode(machines.host.state() == DirectPairingHost::State::done
                                                               ? PairMessage{.t = "reveal"}
                                                               : PairMessage{.t = "x"})); }),
              "Unexpected pairing message");

    auto outputs = machines.client.receive(PairWire::encode(done));
    ASSERT_EQ(outputs.size(), 2u);
    // The client's MAC goes out ahead of the paired output, as the host still needs it to finish
    // its own side.
    EXPECT_EQ(PairWire::decode(outputs[0].bytes()), (PairMessage{.t = "done", .mac = Base64::encode(secrets.mac(PairLabels::client))}));
    EXPECT_EQ(outputs[1], Out::paired(DirectPeer{testing::hostID, "Studio Mac", "mac", secrets.key, testing::pairedAt, {}}));
    EXPECT_EQ(machines.client.state(), State::terminal);
}

}  // namespace
}  // namespace kavri
