/*
 * Checks what building the host model does: making or reloading the pairing record, naming the
 * node, reading permissions and user defaults, and queueing the plug-in's installation. The key
 * store, the defaults and the folders outlive a model, so ending one and making another stands for
 * a restart of the application. Two tests call HostModel::make themselves to look at the model
 * straight after construction. The others use makeModel and then let time pass where the mesh node
 * has to react.
 */
#include "tests/app/host_model_fixture.hpp"

#include "KavriMac/host/session_statistics.hpp"
#include "core/regular_file.hpp"
#include "platform/keychain/memory_keychain.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace kavri::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(HostModelTest, FirstStartCreatesTheRecordAndTheNextStartReloadsIt) {
    makeModel();
    auto created = PairingStore::load("host", *keychain);
    ASSERT_TRUE(created) << "the record is saved at the first start";
    EXPECT_EQ(created->name, "Studio");
    EXPECT_EQ(created->host, "127.0.0.1");
    EXPECT_EQ(created->port, 49521);
    EXPECT_EQ(created->secret.size(), 32u);
    EXPECT_NE(created->secret, std::vector<std::uint8_t>(32, 0)) << "the secret comes from the random source";
    // Counts saves across both starts: one for the new record here, and a second when the next
    // start saves the loaded record again.
    EXPECT_EQ(keychain->writes, 1);
    // The mesh service runs the node under the computer's name.
    advance(0.5);
    EXPECT_EQ(AutoLaunchStore(support()).node()->name, "Studio");
    EXPECT_EQ(plane->nodes().size(), 1u);
    EXPECT_EQ(model->networkState(), "NeedsLogin");
    EXPECT_TRUE(model->note().empty());
    endModel();

    // The new name separates the two sources: the record keeps the name it was created with, while
    // the node follows the computer.
    SimulatedComputer::shared().setLocalizedName("Renamed");
    makeModel();
    auto reloaded = PairingStore::load("host", *keychain);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->id, created->id);
    EXPECT_EQ(reloaded->secret, created->secret);
    EXPECT_EQ(reloaded->name, "Studio") << "a loaded record keeps its own name";
    EXPECT_EQ(keychain->writes, 2) << "a loaded record is saved again";
    EXPECT_EQ(AutoLaunchStore(support()).node()->name, "Renamed") << "the node takes the computer's name of this start";
}

TEST_F(HostModelTest, AComputerWithoutANameIsMyMac) {
    for (auto name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(name ? "empty name" : "no name");
        SimulatedComputer::shared().setLocalizedName(name);
        makeModel();
        EXPECT_EQ(PairingStore::load("host", *keychain)->name, "My Mac");
        EXPECT_EQ(AutoLaunchStore(support()).node()->name, "My Mac");
        endModel();
        // Without this the second pass would load the record of the first, already called "My
        // Mac", and the empty name would go untested.
        PairingStore::remove("host", *keychain);
    }
}

// Nothing retries a failed preparation: the node never starts and hosting never starts.
TEST_F(HostModelTest, AFailedPreparationLeavesTheNoteForTheRestOfTheRun) {
    // Declared outside the loop because a model uses it through activeKeychain; it has to live
    // until that model has ended.
    MemoryKeychain refusing;
    refusing.setFailure(KeychainStatus::ioError);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"a 300-byte computer name", [] { SimulatedComputer::shared().setLocalizedName(std::string(300, 'm')); }},
        {"a key store that refuses", [&] { activeKeychain = &refusing; }},
        {"a state folder that cannot be made",
         [&] {
             std::filesystem::create_directories(root / "home/Library");
             // A plain file stands where a folder is needed, so creating anything below it fails.
             std::ofstream(root / "home/Library/Application Support") << "not a folder";
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.arrange();
        makeModel();
        advance(10);
        EXPECT_EQ(model->note(), ModelText::couldNotPrepare);
        EXPECT_EQ(model->networkState(), "Starting");
        EXPECT_FALSE(model->running());
        EXPECT_TRUE(model->screenAllowed());
        EXPECT_THAT(plane->nodes(), IsEmpty()) << "the mesh node is not started";
        // An explicit retry does not repeat the preparation either: the note and the stopped state
        // are the same afterwards.
        model->retry();
        advance(2);
        EXPECT_FALSE(model->running());
        EXPECT_EQ(model->note(), ModelText::couldNotPrepare);
        endModel();
        // Reads through the working key store, not the refusing one, so each row shows that no
        // record was left behind by a half-finished preparation.
        EXPECT_FALSE(PairingStore::load("host", *keychain));
        // Back to a computer that can prepare.
        SimulatedComputer::shared().setLocalizedName("Studio");
        activeKeychain = keychain.get();
        // Also removes the plain file of the last row, which would block the state folder of a
        // later model.
        std::filesystem::remove_all(root / "home");
    }
}

TEST_F(HostModelTest, TheVirtualDesktopChoiceIsAUserDefault) {
    makeModel();
    EXPECT_TRUE(model->useVirtualIPadDesktop()) << "true while the key is absent";
    // The default is supplied by the getter and not stored; the key appears only once the user's
    // choice is set.
    EXPECT_FALSE(defaults.value("useVirtualIPadDesktop"));
    model->setUseVirtualIPadDesktop(false);
    EXPECT_EQ(defaults.value("useVirtualIPadDesktop"), nlohmann::json(false));
    EXPECT_THAT(changes, ElementsAre(HostModel::Property::useVirtualIPadDesktop));
    endModel();

    makeModel();
    EXPECT_FALSE(model->useVirtualIPadDesktop());
    // The second model already read false from the defaults, so this sets the value it has.
    model->setUseVirtualIPadDesktop(false);
    EXPECT_THAT(changes, IsEmpty()) << "an unchanged value is not announced";
    model->setUseVirtualIPadDesktop(true);
    EXPECT_EQ(defaults.value("useVirtualIPadDesktop"), nlohmann::json(true));
}

// Changes are announced once the model settled, so a handler may act on it; what it changes is
// announced next, in order.
TEST_F(HostModelTest, AHandlerMayActOnTheModel) {
    makeModel();
    std::vector<std::pair<HostModel::Property, bool>> seen;
    // The handler changes the property it is being told about. The first announcement sees false
    // and sets true; the second sees true and does nothing, which ends the chain.
    auto id = model->observe([&](HostModel::Property property) {
        seen.emplace_back(property, model->useVirtualIPadDesktop());
        if (!model->useVirtualIPadDesktop()) model->setUseVirtualIPadDesktop(true);
    });
    model->setUseVirtualIPadDesktop(false);
    // Both announcements were delivered before the setter returned, so the handler's value is
    // already the final one.
    EXPECT_TRUE(model->useVirtualIPadDesktop());
    EXPECT_THAT(seen, ElementsAre(std::pair(HostModel::Property::useVirtualIPadDesktop, false),
                                  std::pair(HostModel::Property::useVirtualIPadDesktop, true)));
    EXPECT_EQ(defaults.value("useVirtualIPadDesktop"), nlohmann::json(true));
    model->stopObserving(id);
    model->setUseVirtualIPadDesktop(false);
    // The count stays at two although the value changed again, because the observer was removed.
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(HostModelTest, PermissionsAreReadDuringConstruction) {
    // All four combinations are tried, so reading one permission into the other's flag would fail
    // in the mixed rows.
    for (bool screenAllowed : {false, true}) {
        for (bool trusted : {false, true}) {
            SCOPED_TRACE(std::string("screen ") + (screenAllowed ? "allowed" : "denied") + ", Accessibility " +
                         (trusted ? "trusted" : "untrusted"));
            screen().setScreenCaptureAllowed(screenAllowed);
            SimulatedEvents::shared().setTrusted(trusted);
            model = HostModel::make(environment());
            EXPECT_EQ(model->screenAllowed(), screenAllowed);
            EXPECT_EQ(model->inputAllowed(), trusted);
            endModel();
        }
    }
}

TEST_F(HostModelTest, ThePlugInIsInstalledOffTheMainQueueAndTheMicrophoneThenStarts) {
    model = HostModel::make(environment());
    EXPECT_EQ(installs, 0) << "construction does not wait for the installation";
    EXPECT_FALSE(std::filesystem::exists(root / "mac/Library/Application Support/Kavri/Microphone.ring"));
    // The queues are run by hand, one hop at a time: the installation, then its completion on the
    // main queue, then the microphone's own queue. The ring file is expected after the last hop.
    install->run();
    EXPECT_EQ(installs, 1);
    main->run();
    microphoneQueue->run();
    EXPECT_TRUE(std::filesystem::exists(root / "mac/Library/Application Support/Kavri/Microphone.ring"));
    // Running everything once more must not install the plug-in a second time.
    drive();
    EXPECT_EQ(installs, 1);
}

TEST_F(HostModelTest, TheStateFolderHoldsTheLoginItemFiles) {
    makeModel();
    EXPECT_EQ(model->support(), support());
    EXPECT_TRUE(std::filesystem::is_directory(support()));
    // The mark is false while the application runs, so a run that ends abruptly leaves it that way
    // for the next start to see.
    EXPECT_FALSE(AutoLaunchStore(support()).settings().cleanQuit) << "the login-item controller marks the run";
    EXPECT_FALSE(model->autoLaunch().openAtLogin());
}

}  // namespace
}  // namespace kavri::testing
