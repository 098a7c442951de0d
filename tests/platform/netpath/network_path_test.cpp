/*
 * Builds a small copy of the kernel's route tables and network device folders below a temporary
 * root, then checks the NetworkPath read from it. A path needs a default route that is up, through
 * a device that is known and up; the device's files then decide which kind of network it is. The
 * last fixture test rewrites the route table while a monitor polls it on a ManualQueue, so time
 * moves only when the test advances it.
 */
#include "platform/netpath/network_path.hpp"
#include "core/manual_queue.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

using Status = NetworkPath::Status;

// The heading row that routes() puts before the test's own rows, so a table without routes still
// has its first line.
constexpr const char* routeHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A kernel's tables below a temporary root.
class KernelTables : public ::testing::Test {
protected:
    void SetUp() override {
        routes("");
    }

    // Replaces the whole file. The folders are made first because an ofstream does not create
    // them, and the temporary stream closes at the end of its statement, so the text is on disk
    // before anything reads it.
    void write(const std::filesystem::path& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    void routes(const std::string& rows) { write("proc/net/route", routeHeader + rows); }
    // Wired and Wi-Fi devices are both written with type 1 in these tests; what sets Wi-Fi apart
    // is the wireless folder, and cellular the DEVTYPE line in uevent.
    void device(const std::string& name, const std::string& state, int type, const std::string& kind = "") {
        auto folder = std::filesystem::path("sys/class/net") / name;
        write(folder / "operstate", state + "\n");
        write(folder / "type", std::to_string(type) + "\n");
        write(folder / "uevent", "INTERFACE=" + name + "\n" + (kind == "wwan" ? "DEVTYPE=wwan\n" : ""));
        if (kind == "wifi") std::filesystem::create_directories(root / folder / "wireless");
    }
    // A zero destination with a zero mask is what makes the row a default route. The flags are
    // hexadecimal: 0003 is up plus gateway, while 0002 lacks the up bit.
    static std::string defaultRoute(const std::string& name, const char* flags = "0003") {
        return name + "\t00000000\t010200C0\t" + flags + "\t0\t0\t0\t00000000\t0\t0\t0\n";
    }

    // Must stay above root, which is initialised from its path; members are initialised in the
    // order they are declared.
    const testing::TemporaryFolder temporary{"kavri-netpath"};
    const std::filesystem::path root = temporary.path();
};

TEST_F(KernelTables, PathsFromDefaultRoutes) {
    device("eth0", "up", 1);
    device("wlan0", "up", 1, "wifi");
    device("wwan0", "up", 519, "wwan");
    device("eth1", "down", 1);
    // The values of an expected path read: status, Wi-Fi, cellular, wired, expensive. An empty one
    // means no usable path.
    struct Case {
        const char* name;
        std::string routes;
        NetworkPath expected;
    } cases[] = {
        {"no default route", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}},
        {"wired", defaultRoute("eth0"), {Status::satisfied, false, false, true, false}},
        {"wifi", defaultRoute("wlan0"), {Status::satisfied, true, false, false, false}},
        {"cellular is expensive", defaultRoute("wwan0"), {Status::satisfied, false, true, false, true}},
        {"wifi and wired", defaultRoute("wlan0") + defaultRoute("eth0"), {Status::satisfied, true, false, true, false}},
        {"interface down", defaultRoute("eth1"), {}},
        {"route not up", defaultRoute("eth0", "0002"), {}},
        {"unknown interface", defaultRoute("tun9"), {}},
        {"a path in the name", defaultRoute("../eth0"), {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        routes(row.routes);
        EXPECT_EQ(readNetworkPath(root), row.expected);
    }
}

TEST_F(KernelTables, IPv6DefaultRouteCounts) {
    device("eth0", "up", 1);
    // The first row is a default route with flags 00000003, up and through a gateway. The second
    // also has an all-zero destination, but its flags 00200200 lack the up bit and it belongs to
    // lo, so eth0 alone shapes the result.
    write("proc/net/ipv6_route", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                     "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n" +
                                     std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                     std::string(32, '0') + " ffffffff 00000001 00000000 00200200       lo\n");
    EXPECT_EQ(readNetworkPath(root), (NetworkPath{Status::satisfied, false, false, true, false}));
}

TEST_F(KernelTables, MissingTablesAreNoPath) {
    // Takes away the route table that SetUp wrote.
    std::filesystem::remove_all(root / "proc");
    EXPECT_EQ(readNetworkPath(root), NetworkPath{});
}

TEST_F(KernelTables, MonitorReportsTheFirstPathThenChanges) {
    device("eth0", "up", 1);
    auto queue = std::make_shared<ManualQueue>();
    auto monitor = makeKernelPathMonitor(root, 1.0);
    std::vector<NetworkPath> reports;
    monitor->start(queue, [&](const NetworkPath& path) { reports.push_back(path); });
    queue->run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Status::unsatisfied);
    // Spans three polling intervals of 1.0 without a change in the tables.
    queue->advance(3);
    EXPECT_EQ(reports.size(), 1u) << "unchanged paths are not reported again";
    routes(defaultRoute("eth0"));
    queue->advance(1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].usesWiredEthernet);
    monitor.reset();
    // A change that a living monitor would report, so the unchanged count below shows that polling
    // has stopped.
    routes("");
    queue->advance(5);
    EXPECT_EQ(reports.size(), 2u) << "a monitor that is gone reports nothing";
}

TEST(NetworkPathMonitor, ThisMachineHasAMonitor) { EXPECT_NE(NetworkPathMonitor::make(), nullptr); }

}  // namespace
}  // namespace kavri
