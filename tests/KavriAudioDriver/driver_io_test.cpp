/*
 * Checks the running side of the driver: its clock, start and stop counting, the input operation
 * and the path of samples from the shared ring to the host's buffer. Time comes from a clock the
 * tests set, so every stamp can be worked out exactly. Most tests use a fixture that has already
 * started the driver, while those that need an earlier setup or a separate process use the plain
 * one. The last two run the harness program and judge it by its output and exit status.
 */
#include "tests/KavriAudioDriver/plug_in_fixture.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

namespace kavri {
namespace {

// A tick of 125/3 ns makes one frame at 48 kHz 500 ticks, so 16384 frames take 8192000 ticks with
// no remainder.
constexpr std::uint64_t period = 500u * 16384u;  // ticks of one zero-time-stamp period at 125/3

// The sample time starts at -1 so that an unwritten result cannot pass for the valid first stamp,
// 0.
struct Stamp {
    double sampleTime = -1;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 0;
};

class PlugInIOTest : public PlugInTest {
protected:
    void SetUp() override {
        PlugInTest::SetUp();
        start();
    }
    // Not a plain read: when a period is due, each call moves the driver's clock on by one, so the
    // number of calls matters to the tests.
    Stamp stamp() {
        Stamp result;
        EXPECT_EQ(table_->getZeroTimeStamp(driver_, 3, 1, &result.sampleTime, &result.hostTime, &result.seed), 0);
        return result;
    }
    // The stream and operation are parameters so tests can pass ones the driver must refuse or
    // ignore; the samples go to the main buffer and the secondary one is null.
    OSStatus read(AudioObjectID stream, std::uint32_t operation, std::uint32_t frames, float* buffer) {
        return table_->doIOOperation(driver_, 3, stream, 1, operation, frames, nullptr, buffer, nullptr);
    }
};

// The stamp stays at the last period boundary reached: one tick before the first boundary it is
// still 0, and on that tick it becomes 16384.
TEST_F(PlugInIOTest, ZeroTimeStampsAdvanceOnePeriodAtATime) {
    ASSERT_EQ(host_->startIO(3), 0);
    const std::uint64_t anchor = startTicks;
    Stamp first = stamp();
    EXPECT_EQ(first.sampleTime, 0.0);
    EXPECT_EQ(first.hostTime, anchor);
    EXPECT_EQ(first.seed, 1u);
    clock_->set(anchor + period - 1);
    EXPECT_EQ(stamp().sampleTime, 0.0);
    clock_->set(anchor + period);
    Stamp second = stamp();
    EXPECT_EQ(second.sampleTime, 16384.0);
    EXPECT_EQ(second.hostTime, anchor + period);

    // Three periods late: one period per call until caught up.
    clock_->set(anchor + 4 * period);
    for (std::uint64_t expected = 2; expected <= 4; ++expected) {
        SCOPED_TRACE(expected);
        const Stamp next = stamp();
        EXPECT_EQ(next.sampleTime, 16384.0 * static_cast<double>(expected));
        EXPECT_EQ(next.hostTime, anchor + expected * period);
    }
    // Caught up, a further call at the same time repeats the stamp instead of running ahead of the
    // clock.
    EXPECT_EQ(stamp().sampleTime, 16384.0 * 4);
    // Input must stop completely here, or the next start would be a second one and keep the old
    // anchor.
    ASSERT_EQ(host_->stopIO(3), 0);

    // A later first start anchors the clock afresh.
    clock_->set(anchor + 10 * period + 7);
    ASSERT_EQ(host_->startIO(3), 0);
    const Stamp restarted = stamp();
    EXPECT_EQ(restarted.sampleTime, 0.0);
    EXPECT_EQ(restarted.hostTime, anchor + 10 * period + 7);
}

TEST_F(PlugInTest, HostTimesStayExactForLargeTickCounts) {
    // A 1/1 time base makes a frame 20833.33... ticks, so a period is not a whole number of
    // ticks; near 2^62 a double cannot hold the tick count to the tick.
    clock_->setTimeBase({1, 1});
    // Doubles between 2^62 and 2^63 are 1024 apart, so the 3 would vanish in any conversion of
    // this tick count to double.
    const std::uint64_t anchor = (std::uint64_t{1} << 62) + 3;
    clock_->set(anchor);
    start();
    ASSERT_EQ(host_->startIO(3), 0);
    const std::uint64_t onePeriod = std::uint64_t{16384} * 1'000'000'000u / 48000u;  // 341333333 whole ticks
    clock_->set(anchor + onePeriod);
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 0;
    ASSERT_EQ(table_->getZeroTimeStamp(driver_, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ(sampleTime, 16384.0);
    EXPECT_EQ(hostTime, anchor + onePeriod);
    // Three periods are 1024000000 ticks exactly (3 * 16384 * 1e9 / 48000), one more than three
    // whole-tick periods.
    clock_->set(anchor + 2'000'000'000u);
    ASSERT_EQ(table_->getZeroTimeStamp(driver_, 3, 1, &sampleTime, &hostTime, &seed), 0);
    ASSERT_EQ(table_->getZeroTimeStamp(driver_, 3, 1, &sampleTime, &hostTime, &seed), 0);
    EXPECT_EQ(sampleTime, 3 * 16384.0);
    EXPECT_EQ(hostTime, anchor + 1'024'000'000u);
}

// Starts are counted, so after two starts and one stop the device still runs; the second stop ends
// it, and a third is illegal.
TEST_F(PlugInIOTest, StartStartStopKeepsItRunning) {
    ASSERT_EQ(host_->startIO(3), 0);
    ASSERT_EQ(host_->startIO(3), 0);
    ASSERT_EQ(host_->stopIO(3), 0);
    EXPECT_EQ(host_->uint32(3, AudioProperty::deviceIsRunning), 1u);
    const auto notes = host_->notifications();
    // Each start and stop announces the running properties, even the second start, which changes
    // neither of them.
    ASSERT_EQ(notes.size(), 3u);
    for (const auto& note : notes) {
        EXPECT_EQ(note.object, 3u);
        ASSERT_EQ(note.addresses.size(), 2u);
        EXPECT_EQ(note.addresses[0].selector, AudioProperty::deviceIsRunning);
        EXPECT_EQ(note.addresses[1].selector, AudioProperty::deviceIsRunningSomewhere);
    }
    ASSERT_EQ(host_->stopIO(3), 0);
    EXPECT_EQ(host_->uint32(3, AudioProperty::deviceIsRunning), 0u);
    EXPECT_EQ(host_->stopIO(3), AudioStatus::illegalOperation);
    // Two starts and three stops make five: the refused stop is announced too.
    EXPECT_EQ(host_->notifications().size(), 5u);
    EXPECT_EQ(table_->startIO(driver_, 4, 1), AudioStatus::badObject);
}

// Reading input is the one operation of these four that the driver takes on. In place is answered
// as 1 for all of them.
TEST_F(PlugInIOTest, WillDoOnlyReadInputAllInPlace) {
    struct Row {
        std::uint32_t operation;
        bool willDo;
    };
    for (const Row row : {Row{IOOperation::readInput, true}, Row{IOOperation::writeMix, false},
                          Row{IOOperation::cycle, false}, Row{IOOperation::processInput, false}}) {
        SCOPED_TRACE(row.operation);
        // Both flags begin at 9, a value the driver does not answer, so an unwritten flag fails
        // the in-place check.
        PlugInBoolean willDo = 9;
        PlugInBoolean inPlace = 9;
        ASSERT_EQ(table_->willDoIOOperation(driver_, 3, 1, row.operation, &willDo, &inPlace), 0);
        EXPECT_EQ(willDo != 0, row.willDo);
        EXPECT_EQ(inPlace, 1);
        // Either result may be left out: null pointers are accepted and the call still succeeds.
        EXPECT_EQ(table_->willDoIOOperation(driver_, 3, 1, row.operation, nullptr, nullptr), 0);
    }
    EXPECT_EQ(table_->willDoIOOperation(driver_, 2, 1, IOOperation::readInput, nullptr, nullptr),
              AudioStatus::badObject);
}

// Foreign streams and devices are refused, whereas other operations on the right stream succeed
// without doing anything. The fill value 7 shows that the buffer stays as it was in both cases.
TEST_F(PlugInIOTest, OnlyReadInputOnTheInputStreamTouchesTheBuffer) {
    std::array<float, 8> buffer;
    buffer.fill(7.0f);
    EXPECT_EQ(read(8, IOOperation::readInput, 4, buffer.data()), AudioStatus::badObject);
    EXPECT_EQ(buffer[0], 7.0f);
    EXPECT_EQ(read(4, IOOperation::writeMix, 4, buffer.data()), 0);
    EXPECT_EQ(read(4, IOOperation::processInput, 4, buffer.data()), 0);
    EXPECT_EQ(buffer[7], 7.0f);
    EXPECT_EQ(table_->doIOOperation(driver_, 4, 4, 1, IOOperation::readInput, 4, nullptr, buffer.data(), nullptr),
              AudioStatus::badObject);
    EXPECT_EQ(table_->beginIOOperation(driver_, 3, 1, IOOperation::readInput, 4, nullptr), 0);
    EXPECT_EQ(table_->endIOOperation(driver_, 3, 1, IOOperation::readInput, 4, nullptr), 0);
    EXPECT_EQ(table_->beginIOOperation(driver_, 1, 1, IOOperation::readInput, 4, nullptr), AudioStatus::badObject);
}

// Goes through the states a running driver can meet: no file, a file too short to map, then a real
// ring. The driver is not restarted between them, so it must look for the ring again while input
// is being read.
TEST_F(PlugInIOTest, SilenceWithoutRingThenTheRingOnceItExists) {
    std::array<float, 8> buffer;
    buffer.fill(7.0f);
    // Silence has to be written; success with the buffer left at 7 would pass old samples on to
    // the host.
    ASSERT_EQ(read(4, IOOperation::readInput, 4, buffer.data()), 0);
    for (const float sample : buffer) EXPECT_EQ(sample, 0.0f);

    // A file too short is not a ring yet.
    { std::FILE* file = std::fopen(ringPath().c_str(), "w"); std::fclose(file); }
    // Filled again so that the zero checked next comes from this read and not the previous one.
    buffer.fill(7.0f);
    ASSERT_EQ(read(4, IOOperation::readInput, 4, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0.0f);

    ASSERT_NE(createRing(), nullptr);
    const float left[3] = {0.1f, 0.2f, 0.3f};
    const float right[3] = {-0.1f, -0.2f, -0.3f};
    KavriAudioRingWrite(ring_, left, right, 3);
    std::array<float, 10> five;
    five.fill(7.0f);
    // Five frames are asked for and three exist, so the last two frames, four samples, must be
    // zero.
    ASSERT_EQ(read(4, IOOperation::readInput, 5, five.data()), 0);
    const std::array<float, 10> expected{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0, 0, 0, 0};
    EXPECT_EQ(five, expected);
    // The position moves by the 3 frames taken, not the 5 delivered, so the silence does not cost
    // frames written later.
    EXPECT_EQ(ring_->readFrame.load(), 3u);

    // The volume and mute never touch the samples.
    const float quiet = 0.0f;
    const auto where = address(AudioProperty::scalarValue);
    // Object 5 takes the volume as a scalar. At 0 it would silence the next frame if the driver
    // applied it, yet 0.1 must arrive unchanged.
    ASSERT_EQ(table_->setPropertyData(driver_, 5, 0, &where, 0, nullptr, 4, &quiet), 0);
    KavriAudioRingWrite(ring_, left, nullptr, 1);
    ASSERT_EQ(read(4, IOOperation::readInput, 1, five.data()), 0);
    EXPECT_EQ(five[0], 0.1f);
    EXPECT_EQ(five[1], 0.1f);
}

// The harness loads the driver in its own process, so this test does not; the two meet in the ring
// file, which must be filled before the command runs.
TEST_F(PlugInTest, HarnessReportsTheDeviceAndTheFramesAsJson) {
    ASSERT_NE(createRing(), nullptr);
    std::vector<float> left(2048);
    // Alternating signs keep the magnitude at 0.5 throughout, so the peak is 0.5 and each square
    // is 0.25.
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    KavriAudioRingWrite(ring_, left.data(), nullptr, static_cast<std::uint32_t>(left.size()));

    const std::string command = std::string("'") + KAVRI_AUDIO_HARNESS + "' '" + KAVRI_AUDIO_DRIVER_BUNDLE + "' '" +
                                ringPath().string() + "' 4096";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ASSERT_EQ(::pclose(pipe), 0);
    // Parsing the whole output also requires that nothing but the report reaches standard output.
    // With 2048 of 4096 frames sounding, the expected level is sqrt(0.25 / 2), about 0.3536.
    const auto report = nlohmann::json::parse(output);
    EXPECT_EQ(report["name"], "Kavri Microphone");
    EXPECT_EQ(report["uid"], "KavriMicrophone-orbitlane");
    EXPECT_EQ(report["sampleRate"], 48000.0);
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["frames"], 4096);
    EXPECT_DOUBLE_EQ(report["peak"].get<double>(), 0.5);
    // Half the frames carry 0.5 in both channels, the rest is silence.
    EXPECT_NEAR(report["rms"].get<double>(), 0.5 * std::sqrt(0.5), 1e-6);
}

// The cases are a bundle that does not exist, a ring path outside the expected folder, a frame
// count of 0 and a count with a letter after the digits.
TEST_F(PlugInTest, HarnessRefusesBadArguments) {
    for (const std::string& arguments : {std::string("'/nowhere' '/tmp/x/Library/Application Support/Kavri/Microphone.ring' 10"),
                                        "'" + std::string(KAVRI_AUDIO_DRIVER_BUNDLE) + "' '/tmp/ring' 10",
                                        "'" + std::string(KAVRI_AUDIO_DRIVER_BUNDLE) + "' '" + ringPath().string() + "' 0",
                                        "'" + std::string(KAVRI_AUDIO_DRIVER_BUNDLE) + "' '" + ringPath().string() + "' 12x"}) {
        SCOPED_TRACE(arguments);
        // Error messages are discarded, so the check below concerns standard output alone.
        const std::string command = std::string("'") + KAVRI_AUDIO_HARNESS + "' " + arguments + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[256];
        // A refusal must print no partial report; the exit status is what tells the caller of the
        // failure.
        EXPECT_EQ(std::fgets(chunk, sizeof chunk, pipe), nullptr);
        EXPECT_NE(::pclose(pipe), 0);
    }
}

}  // namespace
}  // namespace kavri
