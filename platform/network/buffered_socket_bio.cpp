/*
 * Connects OpenSSL to a socket through a custom BIO that gathers writes and reads ahead. Written
 * bytes collect in a buffer and go out when OpenSSL flushes or when the next write does not fit; a
 * read fetches up to a full buffer and serves later calls from memory. The static callbacks find
 * their object through the BIO's data pointer. A socket that would block is reported through the
 * BIO's retry flags, which tell OpenSSL to try again later instead of failing.
 */
#include "platform/network/buffered_socket_bio.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kavri {
namespace {

// POSIX allows the two codes to be equal or different, so both are tested.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// send(2) with MSG_NOSIGNAL: a socket the other side has reset fails the call instead of
// raising SIGPIPE. Interrupted calls are repeated, so a retry always means a full socket.
ssize_t sendSome(int descriptor, const std::uint8_t* data, std::size_t length) {
    for (;;) {
        auto sent = ::send(descriptor, data, length, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return sent;
    }
}

ssize_t receiveSome(int descriptor, std::uint8_t* data, std::size_t length) {
    for (;;) {
        auto received = ::recv(descriptor, data, length, 0);
        if (received >= 0 || errno != EINTR) return received;
    }
}

}  // namespace

// The BIO points at this object without owning it, so the object has to outlive every use of the
// BIO. Null means that the method or the BIO could not be created.
BIO* BufferedSocketBio::makeBio() {
    // Made once and kept for the life of the process, as OpenSSL's own methods are.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* ours = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kavri buffered socket");
        if (!ours) return ours;
        BIO_meth_set_write(ours, &BufferedSocketBio::write);
        BIO_meth_set_read(ours, &BufferedSocketBio::read);
        BIO_meth_set_ctrl(ours, &BufferedSocketBio::control);
        return ours;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return nullptr;
    BIO_set_data(bio, this);
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return bio;
}

// Sends the gathered bytes until none are left. A partial send only advances writeStart_, so the
// next flush resumes at the first unsent byte: with 600 of 1000 bytes sent, it goes on at offset
// 600. Both offsets return to 0 only when everything is out.
BufferedSocketBio::Flush BufferedSocketBio::flush() {
    while (writeStart_ < writeEnd_) {
        auto sent = sendSome(descriptor_, writeBuffer_.get() + writeStart_, writeEnd_ - writeStart_);
        if (sent > 0) {
            writeStart_ += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && wouldBlock(errno)) return Flush::wouldBlock;
        // A send that returns 0 sets no errno, so a definite code replaces whatever an earlier
        // call left there.
        if (sent == 0) errno = EPIPE;
        return Flush::failed;
    }
    writeStart_ = writeEnd_ = 0;
    return Flush::done;
}

int BufferedSocketBio::write(BIO* bio, const char* data, int length) {
    // A retry flag left from an earlier call would make a real failure look like a socket that is
    // merely full.
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    auto* self = static_cast<BufferedSocketBio*>(BIO_get_data(bio));
    return self->writeFrom(bio, reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
}

int BufferedSocketBio::writeFrom(BIO* bio, const std::uint8_t* data, std::size_t length) {
    if (!writeBuffer_) writeBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacityBytes);
    // Room is counted behind writeEnd_ only; space at the front that a partial flush has already
    // sent is not reused until the buffer is empty.
    if (capacityBytes - writeEnd_ < length) {
        // The gathered bytes leave first, so that they stay in order and the buffer starts
        // empty again; until the socket took all of them, OpenSSL keeps this record.
        switch (flush()) {
        case Flush::done:
            break;
        case Flush::wouldBlock:
            BIO_set_retry_write(bio);
            return -1;
        case Flush::failed:
            return -1;
        }
        // The buffer is empty at this point, so sending directly cannot overtake gathered bytes.
        // The socket may take only part, and the returned count tells the caller where to go on.
        if (length > capacityBytes) {
            auto sent = sendSome(descriptor_, data, length);
            if (sent > 0) return static_cast<int>(sent);
            if (sent < 0 && wouldBlock(errno)) BIO_set_retry_write(bio);
            return -1;
        }
    }
    std::memcpy(writeBuffer_.get() + writeEnd_, data, length);
    writeEnd_ += length;
    // Success means only that the bytes are in the buffer; a socket error surfaces in a later
    // flush or write.
    return static_cast<int>(length);
}

int BufferedSocketBio::read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    auto* self = static_cast<BufferedSocketBio*>(BIO_get_data(bio));
    return self->readInto(bio, reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(length));
}

// Uses up buffered bytes before touching the socket, and makes at most one successful receive, so
// it may return less than asked: with 200 bytes buffered, a request for 500 returns 200.
int BufferedSocketBio::readInto(BIO* bio, std::uint8_t* data, std::size_t length) {
    if (readStart_ == readEnd_) {
        // The end of the stream is remembered, so later reads return 0 without calling the socket
        // again.
        if (ended_) return 0;
        readStart_ = readEnd_ = 0;
        if (!readBuffer_) readBuffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacityBytes);
        // A read as large as the buffer gains nothing from it.
        bool direct = length >= capacityBytes;
        auto received = receiveSome(descriptor_, direct ? data : readBuffer_.get(), direct ? length : capacityBytes);
        if (received == 0) ended_ = true;
        if (received <= 0) {
            if (received < 0 && wouldBlock(errno)) BIO_set_retry_read(bio);
            return static_cast<int>(received);
        }
        if (direct) return static_cast<int>(received);
        readEnd_ = static_cast<std::size_t>(received);
    }
    auto count = std::min(length, readEnd_ - readStart_);
    std::memcpy(data, readBuffer_.get() + readStart_, count);
    readStart_ += count;
    return static_cast<int>(count);
}

long BufferedSocketBio::control(BIO* bio, int command, long, void*) {
    auto* self = static_cast<BufferedSocketBio*>(BIO_get_data(bio));
    switch (command) {
    // Gives 1 once everything is out and -1 otherwise; the retry flag tells a full socket from a
    // failed one.
    case BIO_CTRL_FLUSH:
        BIO_clear_retry_flags(bio);
        switch (self->flush()) {
        case Flush::done:
            return 1;
        case Flush::wouldBlock:
            BIO_set_retry_write(bio);
            return -1;
        case Flush::failed:
            return -1;
        }
        return -1;
    case BIO_CTRL_EOF:
        return self->ended_ && self->pendingRead() == 0 ? 1 : 0;
    case BIO_CTRL_PENDING:
        return static_cast<long>(self->pendingRead());
    case BIO_CTRL_WPENDING:
        return static_cast<long>(self->pendingWrite());
    case BIO_CTRL_DUP:
        return 1;
    default:
        return 0;
    }
}

}  // namespace kavri
