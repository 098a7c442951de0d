/*
 * Gives the tests nodes reached through the exported C functions, on top of the simulated tailnet
 * of TailnetTest. `start` opens a node and notes its handle, `signIn` takes it through an
 * interactive login, and `status` and `listed` read back what it reports; TearDown closes the
 * noted handles. Texts the node returns have to be released by the caller, which `take` does.
 */
#pragma once

#include "KavriMac/wire/pairing.hpp"
#include "mesh-node/trx.h"
#include "platform/tailnet/simulated_tailnet.hpp"
#include "tests/platform/tailnet/tailnet_fixture.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace kavri::testing {

// Takes a text the node returned and releases it, once.
inline std::string take(char* text) {
    // The check does not stop the test, so a null becomes an empty copy here instead of crashing.
    EXPECT_NE(text, nullptr);
    std::string copy = text ? text : "";
    TRXFree(text);
    return copy;
}

inline nlohmann::json takeJSON(char* text) { return nlohmann::json::parse(take(text)); }

inline Pairing testPairing(const std::string& name) {
    return Pairing(Uuid{}, name, "127.0.0.1", std::vector<std::uint8_t>(32, 0x5a));
}

inline std::string pairingText(const Pairing& pairing) {
    auto bytes = pairing.encoded();
    return {bytes.begin(), bytes.end()};
}

class MeshNodeTest : public TailnetTest {
protected:
    void TearDown() override {
        SimulatedTailnet::reset();
        for (auto handle : handles) TRXClose(handle);
        TailnetTest::TearDown();
    }

    std::int64_t start(const std::string& hostName, const std::string& role, const std::string& name = "Studio",
                       const std::string& pairing = "") {
        // The temporary pairing text lives until this full expression ends, so its pointer holds
        // for the call.
        auto handle = TRXStart(folder(hostName).c_str(), hostName.c_str(), role.c_str(), name.c_str(),
                               pairing.empty() ? pairingText(testPairing(name)).c_str() : pairing.c_str());
        EXPECT_NE(handle, 0);
        handles.push_back(handle);
        return handle;
    }

    static nlohmann::json status(std::int64_t handle) { return takeJSON(TRXStatus(handle)); }

    // Interactive sign-in, completed by `login` at the address the node offers.
    void signIn(std::int64_t handle, const std::string& login) {
        // A failed ASSERT leaves this helper and not the calling test, which goes on.
        ASSERT_EQ(take(TRXLogin(handle)), R"({"ok":true})");
        std::string address;
        ASSERT_TRUE(eventually([&] {
            address = status(handle).value("authURL", "");
            return !address.empty();
        }));
        plane->completeLogin(address, login, false);
        ASSERT_EQ(status(handle)["state"], "Running");
    }

    std::string idOf(const std::string& hostName) const { return nodeNamed(hostName).id; }
    std::string addressOf(const std::string& hostName) const { return nodeNamed(hostName).address; }

    // Whether `handle`'s host list shows `id` with `key` equal to `value`.
    bool listed(std::int64_t handle, const std::string& id, const char* key, const nlohmann::json& value) {
        // One snapshot without waiting, so a caller has to poll. A status without hosts, or an
        // entry without the key, counts as not listed.
        auto current = status(handle);
        for (const auto& host : current["hosts"])
            if (host["id"] == id && host.contains(key) && host[key] == value) return true;
        return false;
    }

    std::vector<std::int64_t> handles;
};

}  // namespace kavri::testing
