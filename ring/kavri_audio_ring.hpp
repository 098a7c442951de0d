#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The microphone ring shared by the application (one writer) and the audio plug-in (one reader),
// two processes with no lock between them. The file is this header followed directly by
// kavriAudioRingFrames stereo frames of 32-bit floats, left then right, in native byte order.

#if defined(__GNUC__)
#define KAVRI_RING_EXPORT __attribute__((visibility("default")))
#else
#define KAVRI_RING_EXPORT
#endif

inline constexpr std::uint32_t kavriAudioRingFrames = 96000;
inline constexpr std::uint32_t kavriAudioRingSampleRate = 48000;
inline constexpr std::uint32_t kavriAudioRingChannels = 2;
inline constexpr std::size_t kavriAudioRingHeaderSize = 32;

struct KavriAudioRing {
    std::atomic<std::uint64_t> writeFrame;  // written by the writer only
    std::atomic<std::uint64_t> readFrame;   // written by the reader, and by the writer when it drags the reader
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::atomic<std::uint32_t> generation;  // bumped by every reset
    std::uint32_t reserved;
};

// Another process maps the same bytes, so the indices must be plain lock-free words.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && sizeof(std::atomic<std::uint32_t>) == 4);
static_assert(sizeof(KavriAudioRing) == kavriAudioRingHeaderSize);
static_assert(offsetof(KavriAudioRing, writeFrame) == 0);
static_assert(offsetof(KavriAudioRing, readFrame) == 8);
static_assert(offsetof(KavriAudioRing, sampleRate) == 16);
static_assert(offsetof(KavriAudioRing, channels) == 20);
static_assert(offsetof(KavriAudioRing, generation) == 24);
static_assert(offsetof(KavriAudioRing, reserved) == 28);

extern "C" {

// 768032: the header and the frame area.
KAVRI_RING_EXPORT std::size_t KavriAudioRingStorageSize(void);
// Maps the ring file at `path`; null when it cannot be opened, is not a regular file, is too
// short (without create) or cannot be mapped. With create the file is made (0660) or extended
// and the ring is reset.
KAVRI_RING_EXPORT KavriAudioRing* KavriAudioRingOpen(const char* path, bool create);
KAVRI_RING_EXPORT void KavriAudioRingReset(KavriAudioRing* ring);
KAVRI_RING_EXPORT int KavriAudioRingClose(KavriAudioRing* ring);
// Never waits for the reader; a null `right` repeats `left` in both channels.
KAVRI_RING_EXPORT void KavriAudioRingWrite(KavriAudioRing* ring, const float* left, const float* right,
                                           std::uint32_t frameCount);
// Fills exactly frameCount interleaved frames (silence where the ring has none) and answers
// how many came from the ring. Real-time safe: no lock, no system call, no allocation.
KAVRI_RING_EXPORT std::uint32_t KavriAudioRingRead(KavriAudioRing* ring, float* destination,
                                                   std::uint32_t frameCount);

}  // extern "C"
