/*
 * Checks that the direct route is set up only when it is enabled and its keys can be read, and
 * that loopback hosting works in each case. A wrapper around the file-backed key store refuses
 * calls on the direct route's service alone, so the pairing record still loads. startHosting
 * brings a model to the listening state and collects direct ports, and readyFeatures then connects
 * a loopback device to read what the host announces. An announced host identity and a reported
 * port are the two signs of the route.
 */
#include "tests/app/host_model_fixture.hpp"

#include "KavriMac/direct/keychain_direct_peer_store.hpp"
#include "KavriMac/wire/capability_list.hpp"

#include <gmock/gmock.h>

#include <mutex>

namespace kavri::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The key store of real files, refusing some calls on the direct route's service.
class DirectRefusingKeychain final : public Keychain {
public:
    // With "listing" only accounts fails, so single items can still be found and saved. With
    // "everything" find, add, update and accounts fail; remove is passed on in each mode.
    enum class Refuse { nothing, everything, listing };

    explicit DirectRefusingKeychain(Keychain& files) : files_(files) {}

    KeychainFindResult find(std::string_view service, std::string_view account) override {
        if (refuses(service, Refuse::everything)) return {KeychainStatus::ioError, std::nullopt};
        return files_.find(service, account);
    }
    std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     KeychainAccessibility accessibility) override {
        if (refuses(service, Refuse::everything)) return KeychainStatus::ioError;
        return files_.add(service, account, data, accessibility);
    }
    std::int32_t update(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                        KeychainAccessibility accessibility) override {
        if (refuses(service, Refuse::everything)) return KeychainStatus::ioError;
        return files_.update(service, account, data, accessibility);
    }
    KeychainAccountsResult accounts(std::string_view service) override {
        if (refuses(service, Refuse::everything) || refuses(service, Refuse::listing))
            return {KeychainStatus::ioError, {}};
        return files_.accounts(service);
    }
    std::int32_t remove(std::string_view service, std::string_view account) override {
        return files_.remove(service, account);
    }

    Refuse refuse = Refuse::nothing;

private:
    // Compares one mode exactly, so "everything" does not imply "listing" here and accounts has to
    // ask about both. Other services are let through.
    bool refuses(std::string_view service, Refuse kind) const {
        return refuse == kind && service == KeychainDirectPeerStore::defaultService;
    }
    // Borrowed, so the wrapped store must outlive this object.
    Keychain& files_;
};

class HostModelDirectTest : public HostModelTest {
protected:
    void SetUp() override {
        HostModelTest::SetUp();
        // The switch has to be set before startHosting builds the model; a test can still turn it
        // off after SetUp.
        directEnabled = true;
        refusing = std::make_unique<DirectRefusingKeychain>(*keychain);
        activeKeychain = refusing.get();
    }

    // Signs in and hosts; records the direct listener's ports.
    void startHosting() {
        record = storeRecord();
        makeModel();
        // Registered before the node signs in, so that the first port reported is not missed.
        this->host->setOnDirectListening([this](std::uint16_t port) { directPorts.push_back(port); });
        signInNode();
        ASSERT_TRUE(model->running());
        ASSERT_TRUE(runUntil([&] { return listening(); }));
    }
    // The features of the ready a loopback device receives.
    std::string readyFeatures() {
        auto& made = device();
        EXPECT_TRUE(runUntil([&] { return made.isReady(); }));
        made.hello(TestDevice::identity(randomUuid(), DeviceKind::iPhone) + ";input-only-v1");
        EXPECT_TRUE(runUntil([&] { return !made.received(Control::Kind::ready).empty(); }));
        auto ready = made.received(Control::Kind::ready);
        // A failed EXPECT does not leave the function, so the empty case is handled here before
        // front() is used.
        return ready.empty() ? "" : ready.front().text;
    }

    std::unique_ptr<DirectRefusingKeychain> refusing;
    std::optional<Pairing> record;
    std::vector<std::uint16_t> directPorts;
};

TEST_F(HostModelDirectTest, TheDirectListenerFollowsWithNoEnrolledDevice) {
    startHosting();
    ASSERT_TRUE(runUntil([&] { return !directPorts.empty(); })) << "started with an empty peer list";
    // The identity is adopted from the pairing record on first use.
    EXPECT_THAT(readyFeatures(), HasSubstr("host-id-v1=" + uuidLowerText(record->id)));
}

TEST_F(HostModelDirectTest, WithTheRouteOffNothingOfItIsConfigured) {
    directEnabled = false;
    startHosting();
    EXPECT_THAT(readyFeatures(), Not(HasSubstr("host-id-v1=")));
    // Asks the underlying store directly; "not found" means the service holds no item at all, as
    // opposed to a store that could not be read.
    EXPECT_EQ(keychain->accounts(KeychainDirectPeerStore::defaultService).status, KeychainStatus::itemNotFound)
        << "no direct identity was made";
    EXPECT_THAT(directPorts, IsEmpty());
}

TEST_F(HostModelDirectTest, KeyStoreFailuresLeaveTheLoopbackListenerAlone) {
    struct Case {
        const char* name;
        DirectRefusingKeychain::Refuse refuse;
        bool identity;
    };
    // The rows separate the two signs. With every read refused there is no identity to announce.
    // With only the list refused the identity is made and announced, but without a peer list the
    // listener does not start.
    const std::vector<Case> cases = {
        {"every read refused", DirectRefusingKeychain::Refuse::everything, false},
        {"the peer list refused", DirectRefusingKeychain::Refuse::listing, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Set before the model is built, so the refusal is already in force when the route is
        // configured.
        refusing->refuse = row.refuse;
        startHosting();
        EXPECT_TRUE(model->note().empty()) << "the user never hears of it";
        auto features = readyFeatures();
        if (row.identity) {
            EXPECT_THAT(features, HasSubstr("host-id-v1="));
        } else {
            EXPECT_THAT(features, Not(HasSubstr("host-id-v1=")));
        }
        // Leaves time for a late start, so that an empty port list means the listener stayed off.
        advance(2);
        EXPECT_THAT(directPorts, IsEmpty());
        endModel();
        // The fixture is shared by the rows; devices and ports of the ended model must not count
        // for the next.
        devices.clear();
        directPorts.clear();
    }
}

}  // namespace
}  // namespace kavri::testing
