/*
 * Tests how a Mac is picked automatically, how several owners share a list of Macs without taking
 * the same one, and how a Mac is read from JSON. The claims map a Mac's id to its owner: reserving
 * adds an entry, settling replaces what an owner held, and the other calls read that map. The row
 * states combine it with the online and standby flags, so the expected values also fix which
 * condition wins.
 */
#include "KavriMac/device/values/mac_claims.hpp"

#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

// An unset standby differs from false in equality and in the encoded JSON, but neither value stops
// automatic choice.
RemoteMac mac(std::string id, bool online = true, std::optional<bool> standby = std::nullopt) {
    return {id, id + " name", online, std::nullopt, standby};
}

TEST(HostDiscovery, OnlyALoneOnlineMacIsChosen) {
    EXPECT_EQ(HostDiscovery::automaticHost({mac("a"), mac("b", false)})->id, "a");
    EXPECT_FALSE(HostDiscovery::automaticHost({mac("a"), mac("b")}));
    // Being the lone online Mac is not enough when it is on standby.
    EXPECT_FALSE(HostDiscovery::automaticHost({mac("a", true, true)}));
    EXPECT_EQ(HostDiscovery::automaticHost({mac("a", true, false)})->id, "a");
    EXPECT_FALSE(HostDiscovery::automaticHost({}));
}

TEST(MacClaims, ReserveSettleAndTaken) {
    MacClaims<std::string> claims;
    EXPECT_FALSE(claims.taken("x", "A"));
    EXPECT_TRUE(claims.reserve("x", "B"));
    // An owner's own claim does not count as taken; the same claim does for "A".
    EXPECT_FALSE(claims.taken("x", "B"));
    EXPECT_TRUE(claims.taken("x", "A"));
    EXPECT_FALSE(claims.reserve("x", "A"));
    EXPECT_TRUE(claims.reserve("y", "A"));
    // "x" belongs to "B", so "A" does not get it, but its earlier claim on "y" is still released.
    // Settling on the unclaimed "z" then succeeds.
    claims.settle("A", std::string("x"));
    EXPECT_EQ(claims.holders(), (std::map<std::string, std::string>{{"x", "B"}}));
    claims.settle("A", std::string("z"));
    EXPECT_EQ(claims.holders().at("z"), "A");
    // For "A", its own "z" and the unclaimed "w" are free, while "x" is held by "B".
    EXPECT_EQ(claims.free({mac("x"), mac("z"), mac("w")}, "A").size(), 2u);
}

TEST(MacClaims, AllHeldElsewhere) {
    MacClaims<std::string> claims;
    EXPECT_FALSE(claims.allHeldElsewhere({mac("x", false)}, "A"));
    claims.reserve("x", "B");
    // One unclaimed Mac, here "y", is enough to make the answer false.
    EXPECT_FALSE(claims.allHeldElsewhere({mac("x"), mac("y")}, "A"));
    claims.reserve("y", "B");
    EXPECT_TRUE(claims.allHeldElsewhere({mac("x"), mac("y")}, "A"));
    EXPECT_FALSE(claims.allHeldElsewhere({mac("x"), mac("y")}, "B"));
}

TEST(MacClaims, RowStates) {
    MacClaims<std::string> claims;
    claims.reserve("x", "A");
    claims.reserve("held", "B");
    // Several Macs meet two conditions at once, to show the precedence: the claimed "x" is
    // connecting although offline, "held" is held elsewhere although on standby, and "launch" is
    // launching although on standby.
    std::vector<RemoteMac> macs = {mac("x", false), mac("y"), mac("held", true, true), mac("launch", true, true),
                                   mac("stand", true, true), mac("off", false), mac("free")};
    auto rows = claims.rows(macs, "A", std::string("y"), true, std::string("launch"));
    std::vector<MacRowState> states;
    for (const auto& row : rows) states.push_back(row.state);
    EXPECT_EQ(states, (std::vector<MacRowState>{MacRowState::connecting, MacRowState::current,
                                                MacRowState::heldElsewhere, MacRowState::launching,
                                                MacRowState::standby, MacRowState::offline, MacRowState::available}));

    MacClaims<std::string> onlyCurrent;
    onlyCurrent.reserve("y", "A");
    // "A" has claimed the Mac that is also its current one. With the fourth argument true that
    // reads as connecting; with it false, as below, the offline flag decides.
    EXPECT_EQ(onlyCurrent.rows({mac("y")}, "A", std::string("y"), true, std::nullopt)[0].state,
              MacRowState::connecting);
    EXPECT_EQ(onlyCurrent.rows({mac("y", false)}, "A", std::string("y"), false, std::nullopt)[0].state,
              MacRowState::offline);

    const std::pair<MacRowState, bool> choosing[] = {
        {MacRowState::available, true},      {MacRowState::current, true},  {MacRowState::connecting, false},
        {MacRowState::heldElsewhere, false}, {MacRowState::offline, false}, {MacRowState::standby, true},
        {MacRowState::launching, false},
    };
    for (auto [state, expected] : choosing) EXPECT_EQ(choosable(state), expected);
}

TEST(RemoteMac, DecodesRequiredAndOptionalKeys) {
    auto decoded = RemoteMac::decode(nlohmann::ordered_json::parse(R"({"id":"1","name":"Mac","online":true,"standby":false})"));
    EXPECT_EQ(decoded, (RemoteMac{"1", "Mac", true, std::nullopt, false}));
    // The unset field is left out instead of being written as null, so decoding and encoding give
    // back the same text.
    EXPECT_EQ(decoded.encoded().dump(), R"({"id":"1","name":"Mac","online":true,"standby":false})");
    EXPECT_THROW(RemoteMac::decode(nlohmann::ordered_json::parse(R"({"id":"1","online":true})")), KavriError);
    // A number is not accepted in place of a boolean, even 1.
    EXPECT_THROW(RemoteMac::decode(nlohmann::ordered_json::parse(R"({"id":"1","name":"M","online":1})")), KavriError);
}

}  // namespace
}  // namespace kavri
