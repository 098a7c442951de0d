/*
 * Checks the list of removed peers kept in user defaults: remove adds an id to it and paired takes
 * one out. The store reads the defaults on each query, so the tests write raw values behind its
 * back and compare what it writes back.
 */
#include "KavriMac/direct/direct_removed_peer_store.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

Uuid idNumber(int number) {
    char text[37];
    // Zero padding to 12 digits completes the 36-character id; the buffer's 37th byte holds the
    // terminator.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", number);
    return *parseUuid(text);
}

TEST(DirectRemovedPeerStore, ReadsWhatIsStoredAndWritesItBackClean) {
    MemoryUserDefaults defaults;
    DirectRemovedPeerStore store(defaults);
    EXPECT_FALSE(store.contains(idNumber(1)));

    // Text that is no id is skipped, and of the two entries for 1 the later one counts.
    defaults.set("directRemovedPeers.v1",
                 nlohmann::json::array({"nonsense", uuidLowerText(idNumber(1)), uuidText(idNumber(2)), uuidLowerText(idNumber(1))}));
    EXPECT_TRUE(store.contains(idNumber(1)));
    EXPECT_TRUE(store.contains(idNumber(2)));
    // Id 9 is not listed, yet the call still rewrites the list in clean form: 2, then 1.
    store.paired(idNumber(9));
    EXPECT_EQ(*defaults.value("directRemovedPeers.v1"),
              nlohmann::json::array({uuidLowerText(idNumber(2)), uuidLowerText(idNumber(1))}));
    store.paired(idNumber(2));
    EXPECT_FALSE(store.contains(idNumber(2)));
    store.paired(idNumber(1));
    EXPECT_EQ(*defaults.value("directRemovedPeers.v1"), nlohmann::json::array());

    // A single element that is not a string makes the whole list count as empty, unlike unreadable
    // text, which drops only itself.
    defaults.set("directRemovedPeers.v1", nlohmann::json::array({uuidLowerText(idNumber(3)), 5}));
    EXPECT_FALSE(store.contains(idNumber(3)));
}

TEST(DirectRemovedPeerStore, KeepsTheNewestSixteen) {
    MemoryUserDefaults defaults;
    DirectRemovedPeerStore store(defaults, "list");
    for (int number = 1; number <= 16; ++number) store.remove(idNumber(number));
    // Removing 1 again moves it to the newest place without growing the list, which makes 2 the
    // oldest and the one that 17 pushes out.
    store.remove(idNumber(1));
    EXPECT_TRUE(store.contains(idNumber(1)));
    EXPECT_TRUE(store.contains(idNumber(2)));
    store.remove(idNumber(17));
    EXPECT_FALSE(store.contains(idNumber(2)));
    EXPECT_TRUE(store.contains(idNumber(3)));
    EXPECT_EQ(defaults.value("list")->size(), 16u);
    EXPECT_EQ(defaults.value("list")->back(), uuidLowerText(idNumber(17)));
}

}  // namespace
}  // namespace kavri
