/*
 * Exercises a stereo float ring kept in a file, where a writer appends frames and a reader takes
 * them out interleaved. The writeFrame and readFrame counters run on past the ring's length, and a
 * frame's slot is its number modulo 96000, so tests store a counter by hand to stage a lag and
 * then work out the result. Sample values follow from the frame number, so a stale or misplaced
 * frame shows up as a wrong value. Most tests share the fixture's one handle; the last one opens
 * the same file from two processes.
 */
#include "ring/kavri_audio_ring.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class RingTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the ring is closed while its folder
    // still exists. ring_ may be null here, which the close accepts.
    void TearDown() override { KavriAudioRingClose(ring_); }

    // Replaces ring_ without closing what it held, so a test that calls this again closes the old
    // ring first. The result can be null and needs an ASSERT before use.
    KavriAudioRing* openCreated() {
        ring_ = KavriAudioRingOpen(path_.c_str(), true);
        return ring_;
    }

    // Sample value of frame f, channel c: distinct for every frame of a long run.
    static float sample(std::uint64_t f, int c) { return static_cast<float>(f % 1000003) + (c == 0 ? 0.25f : 0.75f); }

    // The ring is given no frame number, so `from` has to equal the current writeFrame for later
    // checks by number to hold. The values are multiples of a quarter below 1000004, which a float
    // holds exactly, so tests can compare them with ==.
    void writeRun(std::uint64_t from, std::uint32_t count) {
        std::vector<float> left(count), right(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            left[i] = sample(from + i, 0);
            right[i] = sample(from + i, 1);
        }
        KavriAudioRingWrite(ring_, left.data(), right.data(), count);
    }

    // Must stay first: folder_ and path_ are built from it in declaration order, and it is
    // destroyed after them.
    const kavri::testing::TemporaryFolder temporary_{"kavri-ring"};
    const fs::path folder_ = temporary_.path();
    const std::string path_ = (folder_ / "Microphone.ring").string();
    KavriAudioRing* ring_ = nullptr;
};

TEST_F(RingTest, StorageSizeIsHeaderAndWholeFrameArea) {
    EXPECT_EQ(KavriAudioRingStorageSize(), 768032u);
    // A 32-byte header and 96000 frames of two 4-byte floats: 32 + 768000 = 768032.
    EXPECT_EQ(KavriAudioRingStorageSize(), 32u + 96000u * 8u);
}

TEST_F(RingTest, CreateMakesAnEmptyRingOfTheExactSize) {
    ASSERT_NE(openCreated(), nullptr);
    EXPECT_EQ(fs::file_size(path_), 768032u);
    EXPECT_EQ(ring_->writeFrame.load(), 0u);
    EXPECT_EQ(ring_->readFrame.load(), 0u);
    EXPECT_EQ(ring_->sampleRate, 48000u);
    EXPECT_EQ(ring_->channels, 2u);
    // The first create already counts as one generation; a further create makes it 2.
    EXPECT_EQ(ring_->generation.load(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put straight back. With a
    // mask of 022 the expected mode is 0660 & ~022 = 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0660 & ~mask);
}

TEST_F(RingTest, OpenWithoutCreateRefusesMissingShortAndOddFiles) {
    EXPECT_EQ(KavriAudioRingOpen(nullptr, true), nullptr);
    EXPECT_EQ(KavriAudioRingOpen(path_.c_str(), false), nullptr);
    // A refused open must not leave a new file behind.
    EXPECT_FALSE(fs::exists(path_));

    std::ofstream(path_, std::ios::binary) << std::string(1000, 'x');
    EXPECT_EQ(KavriAudioRingOpen(path_.c_str(), false), nullptr);
    // Nor may it resize one: only a create may bring a short file up to the full size.
    EXPECT_EQ(fs::file_size(path_), 1000u);

    const auto directory = (folder_ / "folder").string();
    fs::create_directory(directory);
    // The create flag is passed here and for the FIFO below, so they are refused for their file
    // type, not for being absent or short.
    EXPECT_EQ(KavriAudioRingOpen(directory.c_str(), true), nullptr);

    const auto fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // That the call returns at all is part of the check, since opening one end of a FIFO can block
    // until the other end is opened.
    EXPECT_EQ(KavriAudioRingOpen(fifo.c_str(), true), nullptr);
}

TEST_F(RingTest, OpenRefusesASymbolicLink) {
    // The link will point at a complete, valid ring, so the link itself is the only ground for
    // refusal.
    const auto target = (folder_ / "target.ring").string();
    auto* real = KavriAudioRingOpen(target.c_str(), true);
    ASSERT_NE(real, nullptr);
    KavriAudioRingClose(real);
    fs::create_symlink(target, path_);
    EXPECT_EQ(KavriAudioRingOpen(path_.c_str(), false), nullptr);
    EXPECT_EQ(KavriAudioRingOpen(path_.c_str(), true), nullptr);
}

TEST_F(RingTest, CreateExtendsAShortFile) {
    // 100 bytes cover the whole 32-byte header with junk, so the zero writeFrame below shows that
    // the header is set up afresh and not only that the file grows.
    std::ofstream(path_, std::ios::binary) << std::string(100, 'x');
    ASSERT_NE(openCreated(), nullptr);
    EXPECT_EQ(fs::file_size(path_), 768032u);
    EXPECT_EQ(ring_->writeFrame.load(), 0u);
}

TEST_F(RingTest, CreateResetsHeldAudioButPlainOpenKeepsIt) {
    ASSERT_NE(openCreated(), nullptr);
    writeRun(0, 300);
    auto* reader = KavriAudioRingOpen(path_.c_str(), false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->writeFrame.load(), 300u);
    EXPECT_EQ(reader->generation.load(), 1u);

    auto* writer = KavriAudioRingOpen(path_.c_str(), true);
    ASSERT_NE(writer, nullptr);
    // The reader sees the reset through the handle it already had, because both handles share the
    // file's header: writeFrame drops from 300 to 0 and the generation goes from 1 to 2.
    EXPECT_EQ(reader->writeFrame.load(), 0u);
    EXPECT_EQ(reader->generation.load(), 2u);
    KavriAudioRingClose(writer);
    KavriAudioRingClose(reader);
}

TEST_F(RingTest, MonoWriteFillsBothChannels) {
    ASSERT_NE(openCreated(), nullptr);
    std::vector<float> left(10);
    for (int i = 0; i < 10; ++i) left[i] = static_cast<float>(i) + 0.5f;
    KavriAudioRingWrite(ring_, left.data(), nullptr, 10);
    std::vector<float> out(20);
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 10), 10u);
    // Output is interleaved: frame i has its left sample at 2i and its right one at 2i + 1.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i * 2], left[i]);
        EXPECT_EQ(out[i * 2 + 1], left[i]);
    }
}

TEST_F(RingTest, ShortReadIsPaddedWithSilence) {
    ASSERT_NE(openCreated(), nullptr);
    writeRun(0, 100);
    // No sample is negative, so a slot that the read leaves untouched keeps its -1 and fails the
    // silence check.
    std::vector<float> out(512 * 2, -1.0f);
    // The result counts only the frames really held, while all 512 frames of the buffer are
    // filled. The last real sample is frame 99, right, at 99 * 2 + 1 = 199, so silence starts at
    // 200.
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 512), 100u);
    EXPECT_EQ(out[0], sample(0, 0));
    EXPECT_EQ(out[199], sample(99, 1));
    for (std::size_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(ring_->readFrame.load(), ring_->writeFrame.load());
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 512), 0u);
}

TEST_F(RingTest, LaggingReaderKeepsTheNewestWholeRing) {
    ASSERT_NE(openCreated(), nullptr);
    // Written in pieces so the writer never drags the reader: it is exactly 150000 behind.
    writeRun(0, 96000);
    ring_->readFrame.store(0);
    writeRun(96000, 54000);
    // Undoes any move of the reader by the second write, so that the read itself has to deal with
    // the lag.
    ring_->readFrame.store(0);
    ASSERT_EQ(ring_->writeFrame.load(), 150000u);

    std::vector<float> out(2 * 4);
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 4), 4u);
    // Frames before 150000 - 96000 = 54000 have been overwritten. The read skips to 54000, and its
    // four frames leave readFrame at 54004.
    EXPECT_EQ(out[0], sample(150000 - 96000, 0));
    EXPECT_EQ(out[7], sample(150000 - 96000 + 3, 1));
    EXPECT_EQ(ring_->readFrame.load(), 150000u - 96000u + 4u);
}

TEST_F(RingTest, WriterDragsAReaderThatIsAheadOrAWholeRingBehind) {
    ASSERT_NE(openCreated(), nullptr);
    writeRun(0, 500);
    ring_->readFrame.store(400);
    KavriAudioRingReset(ring_);
    ring_->readFrame.store(400);  // a reader that has not seen the reset yet
    writeRun(0, 10);
    // The reader stood at 400 with the writer back at 0. The write pulls it to 0, so the ten new
    // frames are still ahead of it.
    EXPECT_EQ(ring_->readFrame.load(), 0u);

    writeRun(10, 96000);
    writeRun(96010, 200);  // reader at 0, writer at 96010: more than a ring behind
    // The limit comes from the writer's position before the last write, 96010, which puts the
    // reader at 10. Measured from the end of that write, 96210, it would be 210; a later read
    // skips the overwritten frames in between.
    EXPECT_EQ(ring_->readFrame.load(), 96010u - 96000u);
}

TEST_F(RingTest, FrameNumbersWrapOntoTheFrameArea) {
    ASSERT_NE(openCreated(), nullptr);
    writeRun(0, 95998);
    // Frames 95998 and 95999 take the last two slots, 96000 and 96001 the first two.
    writeRun(95998, 4);
    // Looks at the raw bytes behind the handle to pin the layout: left of slot 0 at byte 32, right
    // at 36, and the last slot at 32 + 95999 * 8. memcpy reads the floats without breaking
    // aliasing rules.
    const auto* bytes = reinterpret_cast<const unsigned char*>(ring_);
    float value = 0;
    std::memcpy(&value, bytes + 32, sizeof value);
    EXPECT_EQ(value, sample(96000, 0));
    std::memcpy(&value, bytes + 36, sizeof value);
    EXPECT_EQ(value, sample(96000, 1));
    std::memcpy(&value, bytes + 32 + 95999 * 8, sizeof value);
    EXPECT_EQ(value, sample(95999, 0));

    // Six frames from here are four at the end of the frame area and two at its start, so one read
    // has to join both parts.
    ring_->readFrame.store(95996);
    std::vector<float> out(2 * 6);
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 6), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i * 2], sample(95996 + i, 0));
        EXPECT_EQ(out[i * 2 + 1], sample(95996 + i, 1));
    }
}

// Every slot of the frame area holds the newest frame written to it, whatever the size of the
// write and wherever it starts: before, at and across the wrap, and longer than the ring.
TEST_F(RingTest, FrameAreaHoldsWhatWasWrittenAcrossTheWrap) {
    struct Row {
        const char* name;
        std::uint64_t start;  // frames written before, in one run
        std::uint32_t count;
    };
    // 95520 + 480 ends exactly on the last slot, while 95700 + 480 splits into 300 frames before
    // the wrap and 180 after it. 95990 + 100007 ends at 195997, so the first 4007 frames of that
    // single write must give way to its own later ones.
    const Row rows[] = {
        {"ends at the wrap", 95520, 480},   {"crosses the wrap", 95700, 480},  {"starts at the wrap", 96000, 480},
        {"one frame each side", 95999, 2},  {"a whole ring", 300, 96000},     {"longer than the ring", 95990, 100007},
        {"from an empty ring", 0, 96001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Closes the previous row's ring, or null on the first row, before openCreated replaces
        // the handle. Creating over the same file sets the counters back to 0.
        KavriAudioRingClose(ring_);
        ASSERT_NE(openCreated(), nullptr);
        if (row.start > 0) writeRun(0, static_cast<std::uint32_t>(row.start));
        writeRun(row.start, row.count);
        const std::uint64_t end = row.start + row.count;
        ASSERT_EQ(ring_->writeFrame.load(), end);
        const auto* area = reinterpret_cast<const unsigned char*>(ring_) + 32;
        std::uint64_t wrong = 0;
        // Starts at the oldest frame that can still be held: 180 for an end of 96180, 99997 for
        // 195997. Mismatches are counted so that a bad row gives one failure, not thousands.
        for (std::uint64_t f = end > 96000 ? end - 96000 : 0; f < end; ++f) {
            float stored[2];
            std::memcpy(stored, area + (f % 96000) * 8, sizeof stored);
            if (stored[0] != sample(f, 0) || stored[1] != sample(f, 1)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        // The reader gets the same frames back, the newest whole ring at most.
        const std::uint64_t available = std::min<std::uint64_t>(end, 96000);
        // Puts the reader on the oldest held frame wherever the writes left it, so the full read
        // must return exactly `available` frames.
        ring_->readFrame.store(end - available);
        std::vector<float> out(2 * 96000, -1.0f);
        ASSERT_EQ(KavriAudioRingRead(ring_, out.data(), 96000), available);
        for (std::uint64_t i = 0; i < available; ++i) {
            const std::uint64_t f = end - available + i;
            if (out[i * 2] != sample(f, 0) || out[i * 2 + 1] != sample(f, 1)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(RingTest, NullRingReadsSilenceAndIgnoresEverythingElse) {
    std::vector<float> out(64, 3.0f);
    // Even without a ring the output is cleared, 32 frames being all 64 floats, so a caller can
    // play the buffer as it is.
    EXPECT_EQ(KavriAudioRingRead(nullptr, out.data(), 32), 0u);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(KavriAudioRingRead(nullptr, nullptr, 32), 0u);
    const float left[2] = {1, 2};
    KavriAudioRingWrite(nullptr, left, nullptr, 2);
    KavriAudioRingReset(nullptr);
    EXPECT_EQ(KavriAudioRingClose(nullptr), 0);

    ASSERT_NE(openCreated(), nullptr);
    // Only the right channel may be missing: a null left drops the whole write, and writeFrame
    // stays at 0.
    KavriAudioRingWrite(ring_, nullptr, left, 2);
    KavriAudioRingWrite(ring_, left, left, 0);
    EXPECT_EQ(ring_->writeFrame.load(), 0u);
    out.assign(4, 3.0f);
    EXPECT_EQ(KavriAudioRingRead(ring_, out.data(), 0), 0u);
    // A read of zero frames pads nothing, so the buffer keeps its contents.
    EXPECT_EQ(out[0], 3.0f);
}

// Two processes over one file, as the application and the plug-in use it. Pipes hand the turn
// back and forth so the run is deterministic; the waveform is longer than the ring so it wraps.
TEST_F(RingTest, WriterProcessAndReaderProcessRoundTripAWaveform) {
    // The ring holds exactly 20 of these chunks, so no chunk is split by the wrap here; the table
    // of writes above covers that.
    constexpr std::uint32_t chunk = 4800;
    constexpr int chunks = 45;  // 216000 frames, more than two turns of the ring
    // The channel number is added as a phase, so swapped channels show up as mismatches. Both
    // processes run this same code, which is why the results can be compared with ==.
    auto wave = [](std::uint64_t f, int c) {
        return static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(f) / 48000.0 + c));
    };
    ASSERT_NE(openCreated(), nullptr);
    // Closed before the fork so that neither process works through a handle made by the other;
    // ring_ is cleared so TearDown does not close it again.
    KavriAudioRingClose(ring_);
    ring_ = nullptr;

    int toWriter[2], toReader[2];
    ASSERT_EQ(::pipe(toWriter), 0);
    ASSERT_EQ(::pipe(toReader), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toWriter[1]);
        ::close(toReader[0]);
        KavriAudioRing* writer = KavriAudioRingOpen(path_.c_str(), true);
        std::vector<float> left(chunk), right(chunk);
        char token = 0;
        // The child reports through its exit status: 1 for no ring, 2 for a failed token read, 3
        // for a failed reply. It leaves by _exit and not by returning, so the fixture's teardown
        // and the removal of the folder happen in the parent only.
        int status = writer == nullptr ? 1 : 0;
        for (int n = 0; status == 0 && n < chunks; ++n) {
            if (::read(toWriter[0], &token, 1) != 1) status = 2;
            for (std::uint32_t i = 0; i < chunk; ++i) {
                left[i] = wave(static_cast<std::uint64_t>(n) * chunk + i, 0);
                right[i] = wave(static_cast<std::uint64_t>(n) * chunk + i, 1);
            }
            KavriAudioRingWrite(writer, left.data(), right.data(), chunk);
            // Sent after the write, so the parent reads only once the whole chunk is in the ring.
            if (::write(toReader[1], &token, 1) != 1) status = 3;
        }
        KavriAudioRingClose(writer);
        ::_exit(status);
    }
    ::close(toWriter[0]);
    ::close(toReader[1]);

    KavriAudioRing* reader = nullptr;
    std::vector<float> out(chunk * 2);
    std::uint64_t received = 0;
    std::uint64_t mismatches = 0;
    const char token = 1;
    for (int n = 0; n < chunks; ++n) {
        ASSERT_EQ(::write(toWriter[1], &token, 1), 1);
        char reply = 0;
        ASSERT_EQ(::read(toReader[0], &reply, 1), 1);
        // Opened after the first reply because the writer's create resets the ring. By now that is
        // done and the first chunk is waiting.
        if (reader == nullptr) reader = KavriAudioRingOpen(path_.c_str(), false);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(KavriAudioRingRead(reader, out.data(), chunk), chunk);
        for (std::uint32_t i = 0; i < chunk; ++i) {
            if (out[i * 2] != wave(received + i, 0) || out[i * 2 + 1] != wave(received + i, 1)) ++mismatches;
        }
        received += chunk;
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(received, std::uint64_t{chunk} * chunks);
    // Each turn took out exactly what was put in, so nothing may be left over.
    EXPECT_EQ(KavriAudioRingRead(reader, out.data(), chunk), 0u);
    KavriAudioRingClose(reader);
    ::close(toWriter[1]);
    ::close(toReader[0]);
}

}  // namespace
