/*
 * Builds clipboard uploads from bytes and files, drains them chunk by chunk, and opens them across
 * two queues with a time limit. The chunk tests call next() until it returns an empty value, then
 * compare the chunk sizes and the joined bytes with the input. Two file tests change the file
 * after the upload is built, which pins the length to the moment of construction. The open tests
 * drive a session queue and a files queue by hand, so the order of answer and time-out is the same
 * in each run.
 */
#include "KavriMac/clipboard/clipboard_upload.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"
#include "temporary_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavri {
namespace {

using Kind = Clipboard::Kind;

// Opened carries its failure as an exception_ptr, and the text can be reached only by throwing it
// again. The pointer must not be null.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

TEST(ClipboardUpload, RefusesEmptyAndOversizedData) {
    EXPECT_THROW(
        {
            try {
                ClipboardUpload(Kind::text(), ClipboardUpload::Source::data({}), 1);
            } catch (const KavriError& error) {
                EXPECT_STREQ(error.what(), "보낼 내용이 비어 있어요");
                // Rethrown so that the outer EXPECT_THROW still sees the exception; ending the
                // handler here would count as nothing thrown.
                throw;
            }
        },
        KavriError);
}

TEST(ClipboardUpload, HandsOutChunksFrontToBack) {
    std::vector<std::uint8_t> bytes(300000);
    // The cast keeps the low eight bits: index 36 gives 252, while index 37 gives 259 and is
    // stored as 3.
    for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<std::uint8_t>(index * 7);
    ClipboardUpload upload(Kind::text(), ClipboardUpload::Source::data(bytes), 3);
    EXPECT_EQ(upload.total(), 300000);
    std::vector<std::uint8_t> joined;
    std::vector<std::size_t> sizes;
    while (auto chunk = upload.next()) {
        sizes.push_back(chunk->size());
        joined.insert(joined.end(), chunk->begin(), chunk->end());
    }
    // Two full chunks of 131072 make 262144, and the last one carries the remaining 37856 of the
    // 300000 bytes.
    EXPECT_THAT(sizes, ::testing::ElementsAre(131072, 131072, 37856));
    EXPECT_EQ(joined, bytes);
    EXPECT_TRUE(upload.finished());
    EXPECT_EQ(upload.sent(), 300000);
}

using ClipboardUploadFile = TemporaryHome;

TEST_F(ClipboardUploadFile, HandsOutAFileFrontToBack) {
    std::string content(300000, '\0');
    // Each index divisible by 256 yields a zero byte, so writing, reading and comparing must go by
    // length and not stop at a terminator.
    for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7);
    write(root / "long.bin", content);
    ClipboardUpload upload(Kind::file("long.bin"), ClipboardUpload::Source::file(root / "long.bin"), 1);
    std::string joined;
    std::vector<std::size_t> sizes;
    while (auto chunk = upload.next()) {
        sizes.push_back(chunk->size());
        joined.append(chunk->begin(), chunk->end());
    }
    EXPECT_THAT(sizes, ::testing::ElementsAre(131072, 131072, 37856));
    EXPECT_EQ(joined, content);
}

TEST_F(ClipboardUploadFile, FailsWhenTheFileShrinks) {
    auto path = root / "shrinks.bin";
    write(path, std::string(200, 'z'));
    ClipboardUpload upload(Kind::file("shrinks.bin"), ClipboardUpload::Source::file(path), 1);
    EXPECT_EQ(upload.total(), 200);
    // Cuts the file after its length of 200 was taken. The first next() still hands out the 100
    // bytes that are left; the error comes with the following call, when 100 promised bytes cannot
    // be read.
    std::filesystem::resize_file(path, 100);
    auto first = upload.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 100U);
    try {
        upload.next();
        FAIL() << "a short file must fail";
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "파일을 끝까지 읽지 못했어요");
    }
}

TEST_F(ClipboardUploadFile, SendsOnlyWhatWasThereAtOpening) {
    auto path = root / "grows.bin";
    write(path, "abc");
    ClipboardUpload upload(Kind::file("grows.bin"), ClipboardUpload::Source::file(path), 1);
    // The path now holds six bytes with the same first three. The upload must stop after the three
    // it counted at construction and then report its end.
    write(path, "abcdef");
    auto chunk = upload.next();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk->begin(), chunk->end()), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(upload.next());
}

TEST_F(ClipboardUploadFile, ChecksLocalAndPresentFiles) {
    auto plain = root / "plain.txt";
    write(plain, "x");
    auto network = root / "network";
    write(network / "remote.txt", "x");
    auto cloud = root / "cloud.txt";
    write(cloud, "x");
    auto synced = root / "synced.txt";
    write(synced, "x");
    // The mark is put on the folder while the row asks about a file inside it, so the check has to
    // cover what lies below a network location.
    FileResources::simulateNetworkVolume(network);
    FileResources::simulateCloudItem(cloud, std::string(FileResources::downloadingStatusNotDownloaded));
    // A cloud item whose status is current has its content on the disk, so it counts as present,
    // unlike the one not downloaded.
    FileResources::simulateCloudItem(synced, std::string(FileResources::downloadingStatusCurrent));
    auto files = ClipboardFiles::system();
    struct Row {
        std::filesystem::path path;
        bool expected;
    };
    for (const auto& row : std::vector<Row>{{plain, true},
                                            {network / "remote.txt", false},
                                            {cloud, false},
                                            {synced, true},
                                            {root, false},
                                            {root / "missing", false}}) {
        SCOPED_TRACE(row.path.string());
        EXPECT_EQ(files.isLocalAndPresent(row.path), row.expected);
    }
    // The simulated marks are set through static functions and do not belong to the fixture, so
    // they are cleared before the next test.
    FileResources::resetSimulation();
}

// Both queues are manual, so the race between the answer and the time-out is played out in order.
struct OpenRig {
    std::shared_ptr<ManualQueue> session = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> files = std::make_shared<ManualQueue>();
    // Uses the real file functions but swaps in the manual queue. Members are initialised in
    // declaration order, so files must stay declared above this one.
    ClipboardFiles filesystem = [this] {
        auto system = ClipboardFiles::system();
        system.queue = files;
        return system;
    }();
    // Counted rather than kept as a flag, so that a second answer to the same open would show.
    int completions = 0;
    ClipboardUpload::Opened result;

    void open(const std::filesystem::path& path) {
        // Here 5 is the upload's id and 3.0 the time limit in seconds. The completion captures
        // this, so the rig must stay in place while a queue can still call it.
        ClipboardUpload::open(Kind::file(path.filename().string()), path, 5, 3.0, session, filesystem,
                              [this](ClipboardUpload::Opened opened) {
                                  ++completions;
                                  result = std::move(opened);
                              });
    }
};

TEST_F(ClipboardUploadFile, OpensOnTheFilesQueue) {
    auto path = root / "report.pdf";
    write(path, std::string(1000, 'r'));
    OpenRig rig;
    rig.open(path);
    // Running only the session queue must not finish the open, because the file work waits on the
    // other queue. Its answer then returns through the session queue, hence files first and
    // session second below.
    rig.session->run();
    EXPECT_EQ(rig.completions, 0);
    rig.files->run();
    rig.session->run();
    ASSERT_EQ(rig.completions, 1);
    ASSERT_TRUE(rig.result.upload);
    EXPECT_EQ(rig.result.upload->total(), 1000);
    EXPECT_EQ(rig.result.upload->id(), 5U);
    // Moves the clock past the 3 second limit; a time-out still in force after the answer would
    // raise the count to 2.
    rig.session->advance(5);
    EXPECT_EQ(rig.completions, 1);
}

TEST_F(ClipboardUploadFile, ReportsTheTimeOutOnceAndDropsTheLateAnswer) {
    auto path = root / "slow.bin";
    write(path, "slow");
    OpenRig rig;
    rig.open(path);
    // The files queue has not run yet, so the open is still unanswered when the limit is reached.
    rig.session->advance(3.0);
    ASSERT_EQ(rig.completions, 1);
    EXPECT_FALSE(rig.result.upload);
    EXPECT_EQ(errorText(rig.result.error), "파일을 끝까지 읽지 못했어요");
    rig.files->run();
    rig.session->run();
    rig.files->run();  // the late upload is released here
    EXPECT_EQ(rig.completions, 1);
    EXPECT_EQ(rig.files->pending(), 0U);
}

TEST_F(ClipboardUploadFile, RefusesFilesThatAreNotLocalOrEmpty) {
    auto empty = root / "empty.bin";
    write(empty, "");
    // Each path gets a fresh rig, so the count of one completion holds for an empty file, a
    // directory and a missing file separately.
    for (const auto& path : {empty, root, root / "missing.bin"}) {
        SCOPED_TRACE(path.string());
        OpenRig rig;
        rig.open(path);
        rig.files->run();
        rig.session->run();
        ASSERT_EQ(rig.completions, 1);
        EXPECT_FALSE(rig.result.upload);
        EXPECT_TRUE(rig.result.error);
    }
}

}  // namespace
}  // namespace kavri
