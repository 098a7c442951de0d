/*
 * Reads the host time either from CLOCK_MONOTONIC or from a small mapped file that a writer
 * controls. The writer's constructor makes the file, fills in time base and ticks, and only then
 * names it in the environment. A reader looks that name up once, on its first call, and keeps the
 * mapping, so the writer must be constructed before the first read to have an effect.
 */
#include "platform/audioserverplugin/host_clock.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavri {

struct SimulatedHostClock::Shared {
    std::atomic<std::uint64_t> ticks;
    std::atomic<std::uint32_t> numerator;
    std::atomic<std::uint32_t> denominator;
};
// The words are shared between processes, where a lock held inside one process would protect
// nothing, so the atomic must be lock-free and add no bytes.
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && std::atomic<std::uint64_t>::is_always_lock_free);

namespace {

using Shared = SimulatedHostClock::Shared;

Shared* mapClock(const char* path, bool create) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    // A reader accepts only a regular file that is already long enough, because touching a mapped
    // page beyond the file's end raises SIGBUS. A creator may grow the file, and the added bytes
    // read as zero.
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (static_cast<std::size_t>(info.st_size) >= sizeof(Shared) ||
                        (create && ::ftruncate(fd, sizeof(Shared)) == 0));
    void* mapping = sized ? ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    return mapping == MAP_FAILED ? nullptr : static_cast<Shared*>(mapping);
}

// The simulated clock named by the environment when the module first reads the clock.
Shared* readerClock() {
    // Null is remembered as well, so a process that found no clock stays on CLOCK_MONOTONIC even
    // if the variable is set later.
    static Shared* const clock = [] {
        const char* path = std::getenv(SimulatedHostClock::environmentName);
        return path != nullptr && *path != '\0' ? mapClock(path, false) : nullptr;
    }();
    return clock;
}

}  // namespace

std::uint64_t HostClock::now() {
    if (Shared* clock = readerClock()) return clock->ticks.load(std::memory_order_acquire);
    timespec time {};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(time.tv_nsec);
}

HostClock::TimeBase HostClock::timeBase() {
    if (Shared* clock = readerClock()) {
        return {clock->numerator.load(std::memory_order_acquire), clock->denominator.load(std::memory_order_acquire)};
    }
    return {};
}

SimulatedHostClock::SimulatedHostClock(const std::filesystem::path& path, HostClock::TimeBase base,
                                       std::uint64_t ticks) {
    std::error_code ignored;
    // Unlinking first gives a new file: a process that still maps the old one keeps its own ticks,
    // and a leftover link cannot make the O_NOFOLLOW open fail.
    std::filesystem::remove(path, ignored);
    shared_ = mapClock(path.c_str(), true);
    if (shared_ == nullptr) throw std::system_error(errno, std::generic_category(), "simulated host clock");
    setTimeBase(base);
    set(ticks);
    ::setenv(environmentName, path.c_str(), 1);
}

SimulatedHostClock::~SimulatedHostClock() { ::munmap(shared_, sizeof(Shared)); }

void SimulatedHostClock::set(std::uint64_t ticks) { shared_->ticks.store(ticks, std::memory_order_release); }
void SimulatedHostClock::advance(std::uint64_t ticks) { shared_->ticks.fetch_add(ticks, std::memory_order_acq_rel); }
std::uint64_t SimulatedHostClock::ticks() const { return shared_->ticks.load(std::memory_order_acquire); }

void SimulatedHostClock::setTimeBase(HostClock::TimeBase base) {
    shared_->numerator.store(base.numerator, std::memory_order_release);
    shared_->denominator.store(base.denominator, std::memory_order_release);
}

}  // namespace kavri
