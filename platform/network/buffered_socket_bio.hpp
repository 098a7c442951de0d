#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavri {

// The socket under a TLS connection as OpenSSL sees it: a non-blocking descriptor read and
// written in large pieces. The records OpenSSL writes one at a time gather here and leave in
// one send when the gathered bytes would not fit or when the caller flushes; one recv takes
// many records at once, and OpenSSL takes them from here a header and a body at a time. So a
// megabyte crosses the kernel in a few calls instead of two per record.
//
// Used from one thread at a time. It must outlive the BIO it makes; the BIO does not own it.
class BufferedSocketBio {
public:
    static constexpr std::size_t capacityBytes = 256 * 1024;

    enum class Flush { done, wouldBlock, failed };

    explicit BufferedSocketBio(int descriptor) : descriptor_(descriptor) {}
    BufferedSocketBio(const BufferedSocketBio&) = delete;
    BufferedSocketBio& operator=(const BufferedSocketBio&) = delete;

    // A new BIO over this object for SSL_set_bio, which takes it; none when OpenSSL could not
    // make one.
    BIO* makeBio();

    // Sends what was gathered. `failed` leaves the failed send's errno in place; `wouldBlock`
    // means the socket is full and will report writable once it takes more.
    Flush flush();

    std::size_t pendingWrite() const { return writeEnd_ - writeStart_; }
    std::size_t pendingRead() const { return readEnd_ - readStart_; }

private:
    static int write(BIO* bio, const char* data, int length);
    static int read(BIO* bio, char* data, int length);
    static long control(BIO* bio, int command, long number, void* pointer);

    int writeFrom(BIO* bio, const std::uint8_t* data, std::size_t length);
    int readInto(BIO* bio, std::uint8_t* data, std::size_t length);

    int descriptor_;
    // Made on first use, never zero-filled: every byte is written before it is read.
    std::unique_ptr<std::uint8_t[]> readBuffer_;
    std::size_t readStart_ = 0;
    std::size_t readEnd_ = 0;
    std::unique_ptr<std::uint8_t[]> writeBuffer_;
    std::size_t writeStart_ = 0;
    std::size_t writeEnd_ = 0;
    bool ended_ = false;
};

}  // namespace kavri
