/*
 * Keeps a stereo ring in a memory-mapped file that a writer and a reader process share without
 * locks. Both positions are running frame counts, reduced modulo the ring length just when samples
 * are addressed, so their difference is the number of unread frames. The writer stores samples
 * first and then publishes its position; the reader loads that position before copying. A reader
 * that falls more than a ring behind loses the oldest frames, and missing frames become silence.
 */
#include "ring/kavri_audio_ring.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Two floats of 4 bytes: 8 bytes a frame, so 32 + 96000 * 8 = 768032 for the whole file.
constexpr std::size_t frameBytes = kavriAudioRingChannels * sizeof(float);
constexpr std::size_t storageSize = kavriAudioRingHeaderSize + std::size_t{kavriAudioRingFrames} * frameBytes;
static_assert(storageSize == 768032);

float* frameArea(KavriAudioRing* ring) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(ring) + kavriAudioRingHeaderSize);
}

// Frame 96005 lands in slot 5.
std::size_t slot(std::uint64_t frame) { return static_cast<std::size_t>(frame % kavriAudioRingFrames); }

// The destination must not overlap the inputs; left and right may be the same array, as they are
// for mono input, since both are just read.
void interleave(float* __restrict destination, const float* left, const float* right, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        destination[i * 2] = left[i];
        destination[i * 2 + 1] = right[i];
    }
}

// O_NONBLOCK keeps a FIFO planted at the path from stalling the open; it is refused right after.
constexpr int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// An existing file is opened as it stands. The mode applies to a newly made file and is narrowed
// by the process's umask.
int openRingFile(const char* path, bool create) {
    int fd = ::open(path, openFlags);
    if (fd < 0 && create) fd = ::open(path, openFlags | O_CREAT, 0660);
    return fd;
}

// Checks the open descriptor, not the path, so the file examined is the one mapped. A longer file
// is accepted; a short one is refused or extended with zeros, since touching mapped pages past the
// end of a file raises SIGBUS.
bool prepareSize(int fd, bool create) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::uint64_t>(info.st_size) >= storageSize) return true;
    if (!create) return false;
    return ::ftruncate(fd, static_cast<off_t>(storageSize)) == 0;
}

}  // namespace

extern "C" {

std::size_t KavriAudioRingStorageSize(void) { return storageSize; }

KavriAudioRing* KavriAudioRingOpen(const char* path, bool create) {
    if (path == nullptr) return nullptr;
    const int fd = openRingFile(path, create);
    if (fd < 0) return nullptr;
    if (!prepareSize(fd, create)) {
        ::close(fd);
        return nullptr;
    }
    void* mapping = ::mmap(nullptr, storageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping outlives the descriptor
    if (mapping == MAP_FAILED) return nullptr;
    auto* ring = static_cast<KavriAudioRing*>(mapping);
    if (create) KavriAudioRingReset(ring);
    return ring;
}

// The samples stay in place but become unreachable, as both positions are 0 and nothing counts as
// unread.
void KavriAudioRingReset(KavriAudioRing* ring) {
    if (ring == nullptr) return;
    ring->readFrame.store(0, std::memory_order_relaxed);
    ring->writeFrame.store(0, std::memory_order_release);
    ring->sampleRate = kavriAudioRingSampleRate;
    ring->channels = kavriAudioRingChannels;
    // Added to, not set, so the count carries on across resets of the same file.
    ring->generation.fetch_add(1, std::memory_order_relaxed);
}

// Unmaps this process's view; the file and its positions remain for the other side. Null counts as
// success.
int KavriAudioRingClose(KavriAudioRing* ring) {
    if (ring == nullptr) return 0;
    return ::munmap(ring, storageSize);
}

void KavriAudioRingWrite(KavriAudioRing* ring, const float* left, const float* right, std::uint32_t frameCount) {
    if (ring == nullptr || left == nullptr || frameCount == 0) return;
    if (right == nullptr) right = left;
    const std::uint64_t w = ring->writeFrame.load(std::memory_order_relaxed);
    const std::uint64_t r = ring->readFrame.load(std::memory_order_acquire);
    // Drags a reader that is ahead or over a ring behind to the oldest stored frame: with w =
    // 100000 and r = 1000 it moves to 4000. The test for a small w keeps the unsigned subtraction
    // from wrapping.
    if (r > w || w - r > kavriAudioRingFrames) {
        ring->readFrame.store(w < kavriAudioRingFrames ? 0 : w - kavriAudioRingFrames, std::memory_order_release);
    }
    // A write longer than the ring leaves only its newest frames, so only those are stored.
    const std::uint32_t skipped = frameCount > kavriAudioRingFrames ? frameCount - kavriAudioRingFrames : 0;
    const std::size_t kept = frameCount - skipped;
    // With w = 95990 and 30 frames, 10 go to the end of the area and 20 to its start.
    const std::size_t first = slot(w + skipped);
    const std::size_t head = std::min<std::size_t>(kept, kavriAudioRingFrames - first);
    float* frames = frameArea(ring);
    // Two plain runs, up to the end of the area and on from its start, that the compiler vectorises.
    interleave(frames + first * 2, left + skipped, right + skipped, head);
    interleave(frames, left + skipped + head, right + skipped + head, kept - head);
    // Advances by the full count, skipped frames included. The release order makes the samples
    // visible to a reader that loads this position with acquire.
    ring->writeFrame.store(w + frameCount, std::memory_order_release);
}

std::uint32_t KavriAudioRingRead(KavriAudioRing* ring, float* destination, std::uint32_t frameCount) {
    if (destination == nullptr || frameCount == 0) return 0;
    if (ring == nullptr) {
        std::fill_n(destination, std::size_t{frameCount} * kavriAudioRingChannels, 0.0f);
        return 0;
    }
    const std::uint64_t w = ring->writeFrame.load(std::memory_order_acquire);
    // Clamped so that a read position ahead of the writer gives zero unread frames instead of a
    // huge unsigned difference.
    const std::uint64_t r = std::min(ring->readFrame.load(std::memory_order_relaxed), w);
    const std::uint64_t start = w - r > kavriAudioRingFrames ? w - kavriAudioRingFrames : r;
    // With w = 100, r = 97 and 5 frames asked for, 3 are taken, 2 are filled with silence and the
    // read position becomes 100.
    const auto taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(w - start, frameCount));

    const float* frames = frameArea(ring);
    const std::size_t first = slot(start);
    const std::size_t head = std::min<std::size_t>(taken, kavriAudioRingFrames - first);
    std::memcpy(destination, frames + first * 2, head * frameBytes);
    std::memcpy(destination + head * 2, frames, (taken - head) * frameBytes);
    std::fill(destination + std::size_t{taken} * 2, destination + std::size_t{frameCount} * 2, 0.0f);

    ring->readFrame.store(start + taken, std::memory_order_release);
    return taken;
}

}  // extern "C"
