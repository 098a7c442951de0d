/*
 * Checks how the phone mode is stored and published. PhoneModeStore reads the mode from user
 * defaults on every call, and PhoneModeModel keeps its own copy, which it updates and announces
 * only when the store reports a change. Stored data that is not the exact viewer text counts as
 * remote.
 */
#include "KavriMac/device/surface/phone_mode.hpp"

#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(PhoneMode, Texts) {
    EXPECT_EQ(PhoneModeStore::storageKey, "phoneMode");
    EXPECT_EQ(toString(PhoneMode::remote), "remote");
    EXPECT_EQ(toString(PhoneMode::viewer), "viewer");
    EXPECT_EQ(phoneModeFromString("viewer"), PhoneMode::viewer);
    EXPECT_EQ(phoneModeFromString("remote"), PhoneMode::remote);
    EXPECT_EQ(phoneModeFromString("Viewer"), std::nullopt);
}

TEST(PhoneModeStore, ReadsOnlyTheExactViewerText) {
    MemoryUserDefaults defaults;
    PhoneModeStore store(defaults);
    EXPECT_EQ(store.mode(), PhoneMode::remote);
    // Case, a trailing space and the JSON type all matter: an array holding the right text still
    // reads as remote.
    const std::vector<std::pair<nlohmann::json, PhoneMode>> cases{
        {"viewer", PhoneMode::viewer}, {"Viewer", PhoneMode::remote}, {"viewer ", PhoneMode::remote},
        {"remote", PhoneMode::remote}, {true, PhoneMode::remote},     {nlohmann::json::array({"viewer"}), PhoneMode::remote},
    };
    for (const auto& [stored, mode] : cases) {
        SCOPED_TRACE(stored.dump());
        defaults.set("phoneMode", stored);
        EXPECT_EQ(store.mode(), mode);
    }
}

TEST(PhoneModeStore, WritesOnlyRealChanges) {
    MemoryUserDefaults defaults;
    PhoneModeStore store(defaults);
    EXPECT_EQ(store.select(PhoneMode::remote), (PhoneModeChange{PhoneMode::remote, PhoneMode::remote}));
    // Remote is already the mode when nothing is stored, so selecting it must not create the key.
    EXPECT_FALSE(defaults.value("phoneMode"));
    auto change = store.select(PhoneMode::viewer);
    EXPECT_EQ(change, (PhoneModeChange{PhoneMode::remote, PhoneMode::viewer}));
    EXPECT_TRUE(change.changed());
    EXPECT_EQ(defaults.string("phoneMode"), "viewer");
    defaults.set("phoneMode", 7);  // marks whether the next select writes
    // The number 7 reads as remote, so selecting remote is no change and the odd value stays. A
    // write would have replaced it with text.
    EXPECT_EQ(store.select(PhoneMode::remote), (PhoneModeChange{PhoneMode::remote, PhoneMode::remote}));
    EXPECT_EQ(defaults.value("phoneMode"), 7);
    defaults.set("phoneMode", "viewer");
    EXPECT_FALSE(store.select(PhoneMode::viewer).changed());
    EXPECT_EQ(store.select(PhoneMode::remote), (PhoneModeChange{PhoneMode::viewer, PhoneMode::remote}));
    EXPECT_EQ(defaults.string("phoneMode"), "remote");
}

TEST(PhoneModeModel, PublishesOnlyChangesOnTheMainQueue) {
    ManualQueue main;
    MemoryUserDefaults defaults;
    defaults.set("phoneMode", "viewer");
    PhoneModeModel model(main, PhoneModeStore(defaults));
    EXPECT_EQ(model.mode(), PhoneMode::viewer);
    int notified = 0;
    model.onChange = [&] { ++notified; };
    std::vector<PhoneModeChange> changes;
    main.post([&] {
        changes.push_back(model.select(PhoneMode::viewer));
        changes.push_back(model.select(PhoneMode::remote));
        // Another writer of the key is not followed, and the store decides what changed.
        defaults.set("phoneMode", "viewer");
        // The stored text is already viewer again, so the store reports no change and the model
        // keeps remote. That is why the count below is 1 and the final mode is remote.
        changes.push_back(model.select(PhoneMode::viewer));
    });
    main.run();
    EXPECT_EQ(changes, (std::vector<PhoneModeChange>{{PhoneMode::viewer, PhoneMode::viewer},
                                                     {PhoneMode::viewer, PhoneMode::remote},
                                                     {PhoneMode::viewer, PhoneMode::viewer}}));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(model.mode(), PhoneMode::remote);
}

}  // namespace
}  // namespace kavri
