// IO and the clock: starting and stopping, zero time stamps, and each cycle's read of the ring.

#include "KavriAudioDriver/kavri_audio_driver_state.hpp"
#include "platform/audioserverplugin/host_clock.hpp"

#include <limits>

namespace kavri::audiodriver {
namespace {

// A 64-bit product would not do: with a 1/1 time base, periods * 16384 * 1,000,000,000 passes 2^64
// after about 1.1 million periods, roughly four and a half days of running.
__extension__ typedef unsigned __int128 WideTicks;

// Host ticks spanned by `periods` zero-time-stamp periods, rounded down, in integers wide
// enough that no tick count of a running clock loses precision. Under gDevice_IOMutex.
std::uint64_t ticksForPeriods(std::uint64_t periods) {
    const WideTicks frames = static_cast<WideTicks>(periods) * kZeroTimeStampPeriod;
    // The division comes last and covers the whole span since the anchor, so rounding does not add
    // up. With a 1/1 time base, one period is 341,333,333 ticks after rounding down, yet three are
    // 1,024,000,000, not three times the rounded value.
    return static_cast<std::uint64_t>(frames * gDevice_HostTicksPerFrameNumerator /
                                      gDevice_HostTicksPerFrameDenominator);
}

void notifyRunning() {
    notifyHost(ObjectID::device, {globalAddress(AudioProperty::deviceIsRunning),
                                  globalAddress(AudioProperty::deviceIsRunningSomewhere)});
}

}  // namespace

OSStatus KavriAudio_StartIO(DriverRef driver, AudioObjectID device, std::uint32_t) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    OSStatus status = AudioStatus::ok;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // Refused at the maximum, because wrapping to 0 would make the next start reset a clock in
        // use.
        if (gDevice_IOIsRunning == std::numeric_limits<std::uint64_t>::max()) {
            status = AudioStatus::illegalOperation;
        } else if (gDevice_IOIsRunning++ == 0) {
            // The IO thread reads the anchor under its own lock; taking it here too means a
            // restart is never seen half done.
            std::lock_guard io(gDevice_IOMutex);
            // Only a start from zero arrives here; a second client joins the running clock, whose
            // sample time goes on unchanged.
            gDevice_NumberTimeStamps = 0;
            gDevice_AnchorHostTime = HostClock::now();
        }
    }
    notifyRunning();
    return status;
}

OSStatus KavriAudio_StopIO(DriverRef driver, AudioObjectID device, std::uint32_t) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    OSStatus status = AudioStatus::ok;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // An unmatched stop is refused; decrementing 0 would wrap to the largest count and the
        // device would seem to run on.
        if (gDevice_IOIsRunning == 0) {
            status = AudioStatus::illegalOperation;
        } else {
            --gDevice_IOIsRunning;
        }
    }
    notifyRunning();
    return status;
}

// Reports a period boundary as a pair of sample and host time. At 500 ticks per frame a period is
// 8,192,000 ticks: with the anchor at 1000, a first call at 8,192,999 still gives sample 0 at
// 1000, and one at 8,193,000 gives sample 16384 at 8,193,000.
OSStatus KavriAudio_GetZeroTimeStamp(DriverRef driver, AudioObjectID device, std::uint32_t, double* outSampleTime,
                                     std::uint64_t* outHostTime, std::uint64_t* outSeed) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr) {
        return AudioStatus::illegalOperation;
    }
    std::lock_guard io(gDevice_IOMutex);
    const std::uint64_t now = HostClock::now();
    // At most one period per call, however late the call.
    if (now >= gDevice_AnchorHostTime + ticksForPeriods(gDevice_NumberTimeStamps + 1)) ++gDevice_NumberTimeStamps;
    *outSampleTime = static_cast<double>(gDevice_NumberTimeStamps) * kZeroTimeStampPeriod;
    *outHostTime = gDevice_AnchorHostTime + ticksForPeriods(gDevice_NumberTimeStamps);
    *outSeed = 1;
    return AudioStatus::ok;
}

OSStatus KavriAudio_WillDoIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t, std::uint32_t operation,
                                      PlugInBoolean* outWillDo, PlugInBoolean* outInPlace) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    // Just the input read is claimed; for other operations the answer is false. Either output
    // pointer may be null and is then skipped.
    if (outWillDo != nullptr) *outWillDo = operation == IOOperation::readInput;
    if (outInPlace != nullptr) *outInPlace = true;
    return AudioStatus::ok;
}

OSStatus KavriAudio_BeginIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t, std::uint32_t,
                                     std::uint32_t, const IOCycleInfo*) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    return AudioStatus::ok;
}

OSStatus KavriAudio_DoIOOperation(DriverRef driver, AudioObjectID device, AudioObjectID stream, std::uint32_t,
                                  std::uint32_t operation, std::uint32_t frameCount, const IOCycleInfo*,
                                  void* mainBuffer, void*) {
    if (!isOurDriver(driver) || device != ObjectID::device || stream != ObjectID::inputStream) {
        return AudioStatus::badObject;
    }
    if (operation != IOOperation::readInput) return AudioStatus::ok;
    // Acquire pairs with the release store that published the ring, so what was written while
    // opening it is visible here.
    KavriAudioRing* ring = gKavriAudioRing.load(std::memory_order_acquire);
    if (ring == nullptr) {
        // The application may have created the file since the last cycle.
        ring = KavriAudioRingOpen(gDevice_RingPath.c_str(), false);
        // A failed open stores null again, and the next cycle makes another attempt.
        gKavriAudioRing.store(ring, std::memory_order_release);
    }
    KavriAudioRingRead(ring, static_cast<float*>(mainBuffer), frameCount);
    return AudioStatus::ok;
}

// Has nothing to undo, as BeginIOOperation sets nothing up; both just validate the driver and
// device.
OSStatus KavriAudio_EndIOOperation(DriverRef driver, AudioObjectID device, std::uint32_t, std::uint32_t,
                                   std::uint32_t, const IOCycleInfo*) {
    if (!isOurDriver(driver) || device != ObjectID::device) return AudioStatus::badObject;
    return AudioStatus::ok;
}

}  // namespace kavri::audiodriver
