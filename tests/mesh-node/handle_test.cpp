/*
 * Starts, closes and reopens nodes through the exported functions to pin how handles are numbered:
 * a failed start yields 0 and uses up no number, and a closed handle stays dead when its folder is
 * opened again.
 */
#include "tests/mesh-node/trx_fixture.hpp"

namespace kavri {
namespace {

using testing::MeshNodeTest;
using testing::take;

// The first handles of a process: the only test of its program.
TEST_F(MeshNodeTest, FirstHandleIsOneAndNoHandleIsIssuedTwice) {
    std::fclose(std::fopen(folder("file").c_str(), "w"));
    EXPECT_EQ(TRXStart((folder("file") / "state").c_str(), "a", "host", "A", "{}"), 0) << "below a file";
    auto first = TRXStart(folder("a").c_str(), "trelmox-mac-a", "host", "A", "{}");
    auto second = TRXStart(folder("b").c_str(), "trelmox-mac-b", "standby", "B", "{}");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    TRXClose(first);
    auto third = TRXStart(folder("a").c_str(), "trelmox-mac-a", "host", "A", "{}");
    EXPECT_EQ(third, 3);
    EXPECT_EQ(take(TRXStatus(first)), R"({"error":"Network session closed"})");
    EXPECT_EQ(take(TRXStatus(third))[0], '{');
    // TearDown closes these two; the first handle is closed already.
    handles = {second, third};
}

}  // namespace
}  // namespace kavri
