/*
 * Runs BufferedSocketBio, an OpenSSL BIO over a socket, against one end of a local socket pair
 * while the test plays the peer at the other end. Written bytes gather in the buffer until a flush
 * or until they no longer fit, and one receive takes more off the socket than the read asked for.
 * The tests follow the bytes through partial writes, full sockets and end of stream, and check the
 * retry flags by which a caller tells waiting from failure.
 */
#include "platform/network/buffered_socket_bio.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace kavri {
namespace {

// Both ends of a non-blocking stream socket pair; `near` is under the BIO.
struct SocketPair {
    int near = -1;
    int far = -1;

    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        near = fds[0];
        far = fds[1];
        // Without O_NONBLOCK a full or empty socket would block the test's only thread, since the
        // same thread serves both ends.
        for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // A descriptor of -1 was never opened or is already closed; closing a number twice could hit a
    // descriptor that was since given to someone else.
    ~SocketPair() {
        if (near >= 0) ::close(near);
        if (far >= 0) ::close(far);
    }
    void closeFar() {
        ::close(far);
        far = -1;
    }

    // Everything the far end can read now.
    std::vector<std::uint8_t> drainFar() const {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[65536];
        for (;;) {
            auto count = ::recv(far, chunk, sizeof chunk, 0);
            // Both an empty socket (-1) and a closed peer (0) end the loop, so the caller can't
            // tell them apart.
            if (count <= 0) return bytes;
            bytes.insert(bytes.end(), chunk, chunk + count);
        }
    }
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // index * 7 alone repeats every 256 bytes. Adding index / 251 breaks that: byte 0 is seed and
    // byte 256 is seed + 1, so lost or shifted blocks show up in a comparison.
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(seed + index * 7 + index / 251);
    return bytes;
}

TEST(BufferedSocketBio, WritesGatherUntilFlushedAndLeaveInOrder) {
    SocketPair pair;
    BufferedSocketBio socket(pair.near);
    std::unique_ptr<BIO, BioFree> bio(socket.makeBio());
    ASSERT_TRUE(bio);
    std::vector<std::uint8_t> expected;
    for (std::uint8_t seed : {1, 2, 3}) {
        auto part = pattern(1000, seed);
        ASSERT_EQ(BIO_write(bio.get(), part.data(), static_cast<int>(part.size())), 1000);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    // All three writes are still held in the BIO, and the empty far end below confirms that
    // nothing has been sent.
    EXPECT_EQ(BIO_wpending(bio.get()), 3000);
    EXPECT_TRUE(pair.drainFar().empty());
    EXPECT_EQ(BIO_flush(bio.get()), 1);
    EXPECT_EQ(BIO_wpending(bio.get()), 0);
    EXPECT_EQ(pair.drainFar(), expected);
}

// Whether a write fits, goes straight to the socket or waits for a full socket, the far end
// reads every accepted byte once, in order.
TEST(BufferedSocketBio, AFullSocketKeepsTheWriteUntilItDrainsAndLosesNothing) {
    struct Row {
        const char* name;
        std::size_t writeBytes;
    };
    // The first size is gathered in the buffer; the second exceeds the buffer's capacity whatever
    // that is, so it can't be held whole.
    for (const auto& row : {Row{"records", 16413}, Row{"larger than the buffer", BufferedSocketBio::capacityBytes + 4097}}) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        // A small send buffer makes the socket fill up while the far end is not reading; the test
        // needs that to see any refusals.
        int small = 16384;
        ::setsockopt(pair.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        BufferedSocketBio socket(pair.near);
        std::unique_ptr<BIO, BioFree> bio(socket.makeBio());
        ASSERT_TRUE(bio);
        std::vector<std::uint8_t> accepted, received;
        int refusals = 0;
        for (std::uint8_t seed = 0; seed < 16; ++seed) {
            auto part = pattern(row.writeBytes, seed);
            std::size_t offset = 0;
            while (offset < part.size()) {
                // A write may take only part of what is offered, so offset moves by the count
                // returned and the next call offers the rest.
                int written = BIO_write(bio.get(), part.data() + offset, static_cast<int>(part.size() - offset));
                if (written > 0) {
                    accepted.insert(accepted.end(), part.begin() + static_cast<std::ptrdiff_t>(offset),
                                    part.begin() + static_cast<std::ptrdiff_t>(offset) + written);
                    offset += static_cast<std::size_t>(written);
                    continue;
                }
                // A refusal has to carry the write retry flags; without them a caller would take
                // the full socket for a broken connection.
                ASSERT_TRUE(BIO_should_retry(bio.get()) && BIO_should_write(bio.get()));
                ++refusals;
                // Reading at the far end makes room, so the same bytes can be offered again.
                auto drained = pair.drainFar();
                received.insert(received.end(), drained.begin(), drained.end());
            }
        }
        // The last bytes may still be in the BIO. A flush that meets a full socket asks for a
        // retry, and each round drains the far end to let it continue.
        while (BIO_flush(bio.get()) != 1) {
            ASSERT_TRUE(BIO_should_retry(bio.get()) && BIO_should_write(bio.get()));
            auto drained = pair.drainFar();
            received.insert(received.end(), drained.begin(), drained.end());
        }
        auto drained = pair.drainFar();
        received.insert(received.end(), drained.begin(), drained.end());
        EXPECT_GT(refusals, 0);
        EXPECT_EQ(received.size(), accepted.size());
        EXPECT_TRUE(received == accepted);
    }
}

TEST(BufferedSocketBio, ReadsServeWhatOneReceiveTookThenTellRetryAndEnd) {
    SocketPair pair;
    BufferedSocketBio socket(pair.near);
    std::unique_ptr<BIO, BioFree> bio(socket.makeBio());
    ASSERT_TRUE(bio);
    std::uint8_t byte = 0;
    // Nothing has been sent yet: the read fails with -1 and a retry flag, which differs from the 0
    // that marks the end of the stream.
    EXPECT_EQ(BIO_read(bio.get(), &byte, 1), -1);
    EXPECT_TRUE(BIO_should_retry(bio.get()) && BIO_should_read(bio.get()));
    EXPECT_EQ(BIO_eof(bio.get()), 0);

    auto sent = pattern(10000, 9);
    ASSERT_EQ(::send(pair.far, sent.data(), sent.size(), 0), 10000);
    std::vector<std::uint8_t> read;
    // The first three reads take 5, 3000 and 1 bytes. The last asks for 16384 and gets the 6994
    // that remain, without waiting for more.
    for (int size : {5, 3000, 1, 16384}) {
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(size));
        int count = BIO_read(bio.get(), piece.data(), size);
        ASSERT_GT(count, 0);
        EXPECT_FALSE(BIO_should_retry(bio.get()));
        read.insert(read.end(), piece.begin(), piece.begin() + count);
        if (read.size() == 5) {
            // The rest stays here once taken off the socket.
            EXPECT_EQ(BIO_pending(bio.get()), 9995);
        }
    }
    EXPECT_EQ(read, sent);
    EXPECT_EQ(BIO_pending(bio.get()), 0);

    pair.closeFar();
    // With the buffer empty and the peer closed, a read returns 0 and asks for no retry; the
    // repeated read at the end shows that this state lasts.
    EXPECT_EQ(BIO_read(bio.get(), &byte, 1), 0);
    EXPECT_FALSE(BIO_should_retry(bio.get()));
    EXPECT_EQ(BIO_eof(bio.get()), 1);
    EXPECT_EQ(BIO_read(bio.get(), &byte, 1), 0);
}

// A write that cannot go out fails with the send's own error, not a retry, and a peer that is
// gone raises no SIGPIPE (which would end this test's process).
TEST(BufferedSocketBio, AFailedSendFailsTheWriteWithItsErrorAndNoRetry) {
    struct Row {
        const char* name;
        bool pipe;  // a descriptor that is no socket, else a socket whose peer closed
        std::size_t writeBytes;
        int error;
    };
    const Row rows[] = {{"gathered, then flushed to a closed peer", false, 1000, EPIPE},
                        {"larger than the buffer, to a closed peer", false, BufferedSocketBio::capacityBytes + 1, EPIPE},
                        {"gathered, then flushed into a pipe", true, 1000, ENOTSOCK}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SocketPair pair;
        int pipeEnds[2] = {-1, -1};
        if (row.pipe) {
            ASSERT_EQ(::pipe(pipeEnds), 0);
        }
        pair.closeFar();
        // A pipe rejects socket calls, so ENOTSOCK can only come from the send itself.
        BufferedSocketBio socket(row.pipe ? pipeEnds[1] : pair.near);
        std::unique_ptr<BIO, BioFree> bio(socket.makeBio());
        ASSERT_TRUE(bio);
        auto part = pattern(row.writeBytes, 4);
        // Cleared so that the value checked later was set by this write or flush.
        errno = 0;
        int written = BIO_write(bio.get(), part.data(), static_cast<int>(part.size()));
        // A write that fits is accepted whole although the peer is gone, and the error appears
        // only on flushing. One larger than the buffer reaches the socket at once and fails in the
        // write itself.
        if (written > 0) {
            EXPECT_EQ(written, static_cast<int>(part.size()));
            errno = 0;
            EXPECT_EQ(socket.flush(), BufferedSocketBio::Flush::failed);
            EXPECT_EQ(errno, row.error);
            EXPECT_EQ(BIO_flush(bio.get()), -1);
        } else {
            EXPECT_EQ(errno, row.error);
        }
        EXPECT_FALSE(BIO_should_retry(bio.get()));
        // In the rows that use a socket both entries are still -1 and are skipped.
        for (int end : pipeEnds)
            if (end >= 0) ::close(end);
    }
}

}  // namespace
}  // namespace kavri
