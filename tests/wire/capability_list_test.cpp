/*
 * Checks how feature lists are read: pieces split at semicolons, each a bare flag or a name=value
 * pair, and the device identity token carried as one such pair. Matching is strict, with no
 * trimming or prefix matches, and a name given twice yields no value instead of the first or last.
 */
#include "KavriMac/wire/capability_list.hpp"
#include "KavriMac/wire/device_identity.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

TEST(CapabilityList, FlagsMatchWholePiecesOnly) {
    EXPECT_TRUE(CapabilityList::contains("pen-v1;;clippush-v1", "pen-v1"));
    EXPECT_TRUE(CapabilityList::contains("pen-v1;;clippush-v1", "clippush-v1"));
    EXPECT_FALSE(CapabilityList::contains(" pen-v1;clippush-v1", "pen-v1"));
    EXPECT_FALSE(CapabilityList::contains("pen-v10", "pen-v1"));
    // Empty pieces are dropped, which leaves just a and b.
    EXPECT_EQ(CapabilityList::pieces(";;a;;b;").size(), 2U);
}

TEST(CapabilityList, ValuesMustBeUnique) {
    EXPECT_EQ(CapabilityList::value("display-mode-v1", "x;display-mode-v1=mirror"), "mirror");
    EXPECT_FALSE(CapabilityList::value("display-mode-v1", "display-mode-v1=mirror;display-mode-v1=solo"));
    // A bare name is a flag, not a pair with an empty value.
    EXPECT_FALSE(CapabilityList::value("display-mode-v1", "display-mode-v1"));
}

TEST(DeviceIdentity, ParsesTheDeviceToken) {
    auto id = *parseUuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    DeviceIdentity identity{id, DeviceKind::iPad};
    EXPECT_EQ(identity.feature(), "device-v1=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,iPad");
    EXPECT_EQ(DeviceIdentity::parse("pen-v1;" + identity.feature()), identity);
    // Hex digits may be in lower case, though feature() writes upper case. The kind must match
    // exactly: `ipad` is refused below.
    EXPECT_EQ(DeviceIdentity::parse("device-v1=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9,iPhone"),
              (DeviceIdentity{id, DeviceKind::iPhone}));
    const std::vector<std::string> refused{"device-v1=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,ipad",
                                           "device-v1=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9,iPad,x",
                                           identity.feature() + ";" + identity.feature(), "device-v1=nope,iPad", ""};
    for (const auto& list : refused) {
        SCOPED_TRACE(list);
        EXPECT_FALSE(DeviceIdentity::parse(list));
    }
}

}  // namespace
}  // namespace kavri
