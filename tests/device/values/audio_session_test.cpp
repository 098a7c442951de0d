/*
 * Exercises the frame accounting that limits queued playback and the worker that applies session
 * requests through a backend. The budget tests call it directly, while the worker tests use a fake
 * backend that records accepted configurations and activation attempts. Where a ManualQueue
 * carries the work, nothing happens until run(), so those tests prepare the backend, submit, run
 * the queue and only then read results. The last test supplies no work queue, only a main queue,
 * to cover the blocking call.
 */
#include "KavriMac/device/values/audio_playback_budget.hpp"
#include "KavriMac/device/values/audio_session_worker.hpp"

#include "core/asio_queue.hpp"
#include "core/kavri_error.hpp"
#include "core/manual_queue.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace kavri {
namespace {

using Configuration = AudioSessionConfiguration;

TEST(AudioPlaybackBudget, ReservesWithinTheMaximumAndForgetsOlderGenerations) {
    AudioPlaybackBudget budget(4096);
    std::vector<AudioPlaybackBudget::Reservation> reservations;
    // Four reservations of 1024 fill the 4096 exactly, so even one more frame is refused.
    for (int i = 0; i < 4; ++i) reservations.push_back(*budget.reserve(1024));
    EXPECT_FALSE(budget.reserve(1));
    EXPECT_TRUE(budget.complete(reservations[0]));
    // A repeated completion must not subtract again: the total stays at 4096 - 1024 = 3072.
    EXPECT_FALSE(budget.complete(reservations[0]));
    EXPECT_EQ(budget.queuedFrames(), 3072);
    // 3072 + 1024 lands exactly on the maximum, which is allowed. Three old reservations plus this
    // one give the four pending buffers; refused calls add none.
    EXPECT_TRUE(budget.reserve(1024));
    EXPECT_FALSE(budget.reserve(0));
    EXPECT_FALSE(budget.reserve(-5));
    EXPECT_EQ(budget.pendingBufferCount(), 4u);

    // reservations[1] is still outstanding and belongs to generation 0. Its late completion must
    // be rejected after the reset, or it would take frames from a total that is already zero.
    budget.reset();
    EXPECT_FALSE(budget.complete(reservations[1]));
    EXPECT_EQ(budget.queuedFrames(), 0);
    EXPECT_EQ(budget.generation(), 1u);
    // Zero is a valid maximum that admits nothing, unlike a negative one, which throws.
    EXPECT_TRUE(AudioPlaybackBudget(0).reserve(1) == std::nullopt);
}

TEST(AudioPlaybackBudget, ANegativeMaximumIsAClearError) {
    try {
        AudioPlaybackBudget budget(-1);
        // Reached only if the constructor accepts -1; without it the test would pass silently.
        ADD_FAILURE();
    } catch (const KavriError& error) {
        EXPECT_STREQ(error.what(), "Invalid audio playback budget");
    }
}

// A refused configuration leaves both `set` and `current` untouched, so `set` lists what was
// accepted, not what was tried.
class FakeBackend : public AudioSessionBackend {
public:
    bool recordable = true;
    std::optional<Configuration> current;
    bool refusesPlayAndRecord = false;
    bool activates = true;
    std::vector<Configuration> set;
    int activations = 0;

    bool canRecord() const override { return recordable; }
    std::optional<Configuration> currentConfiguration() const override { return current; }
    bool setConfiguration(const Configuration& configuration) override {
        if (refusesPlayAndRecord && configuration.category == Configuration::Category::playAndRecord) return false;
        set.push_back(configuration);
        current = configuration;
        return true;
    }
    bool activate() override {
        // Counts attempts, including those that then report failure.
        ++activations;
        return activates;
    }
};

TEST(AudioSessionWorker, RequestsConfigureAndFallBack) {
    // Pins the raw option values, because the rows below compare against these same constants and
    // would not notice a changed preset.
    EXPECT_EQ(Configuration::dictation.options, 7u);
    EXPECT_EQ(Configuration::preferred.options, 11u);
    EXPECT_EQ(Configuration::playback.options, 1u);

    struct Case {
        const char* name;
        AudioSessionRequest request;
        bool recordable;
        bool refuses;
        std::optional<Configuration> current;
        bool result;
        std::vector<Configuration> set;
        int activations;
    };
    // Activation is expected wherever a usable configuration exists, even if nothing had to be
    // set: playback requested over dictation keeps the current session and still activates once.
    // Without a fallback, a refusal ends the request before activation, giving zero.
    const Case cases[] = {
        {"preferred", AudioSessionRequest::preferredWith(false), true, false, std::nullopt, true,
         {Configuration::preferred}, 1},
        {"cannot record, fallback", AudioSessionRequest::preferredWith(true), false, false, std::nullopt, true,
         {Configuration::playback}, 1},
        {"cannot record, no fallback", AudioSessionRequest::preferredWith(false), false, false, std::nullopt, false,
         {}, 0},
        {"refused, fallback", AudioSessionRequest::preferredWith(true), true, true, std::nullopt, true,
         {Configuration::playback}, 1},
        {"refused, no fallback", AudioSessionRequest::preferredWith(false), true, true, std::nullopt, false, {}, 0},
        {"playback over play-and-record", AudioSessionRequest::playbackOnly(), true, false, Configuration::dictation,
         true, {}, 1},
        {"dictation over preferred", AudioSessionRequest::dictationOnly(), true, false, Configuration::preferred,
         true, {Configuration::dictation}, 1},
        {"unchanged", AudioSessionRequest::playbackOnly(), true, false, Configuration::playback, true, {}, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto backend = std::make_shared<FakeBackend>();
        backend->recordable = row.recordable;
        backend->refusesPlayAndRecord = row.refuses;
        backend->current = row.current;
        auto queue = std::make_shared<ManualQueue>();
        AudioSessionWorker worker(backend, "test", queue);
        std::optional<bool> result;
        worker.submit(row.request, [&](bool ok) { result = ok; });
        // The callback must not run inside submit; the result stays empty until the queue runs.
        EXPECT_FALSE(result);
        queue->run();
        // An empty optional equals neither true nor false, so a callback that never fires also
        // fails the rows expecting false.
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(backend->set, row.set);
        EXPECT_EQ(backend->activations, row.activations);
    }
}

TEST(AudioSessionWorker, AFailingActivationFailsEveryRequest) {
    auto backend = std::make_shared<FakeBackend>();
    backend->activates = false;
    // Makes the first request a no-change case, so a failed activation is checked both with and
    // without a new configuration.
    backend->current = Configuration::playback;
    auto queue = std::make_shared<ManualQueue>();
    AudioSessionWorker worker(backend, "test", queue);
    int failures = 0;
    for (auto request : {AudioSessionRequest::playbackOnly(), AudioSessionRequest::dictationOnly(),
                         AudioSessionRequest::preferredWith(false)}) {
        worker.submit(request, [&](bool ok) { failures += ok ? 0 : 1; });
    }
    queue->run();
    EXPECT_EQ(failures, 3);
}

TEST(AudioSessionWorker, ApplyAndWaitBlocksOffTheMainQueueAndRefusesOnIt) {
    auto backend = std::make_shared<FakeBackend>();
    ManualQueue main;
    // No queue is run by hand for the worker here, so it must make progress by itself or the waits
    // below would never return.
    AudioSessionWorker worker(backend, "orbitlane.kavri.audio-session", nullptr, &main);
    EXPECT_TRUE(worker.applyAndWait(AudioSessionRequest::playbackOnly()));
    // get() waits for the result, so both configurations are recorded before `set` is read.
    EXPECT_TRUE(worker.apply(AudioSessionRequest::dictationOnly()).get());
    EXPECT_EQ(backend->set, (std::vector<Configuration>{Configuration::playback, Configuration::dictation}));

    std::optional<std::string> refused;
    // Posting makes the call run as a main queue task, where waiting is refused with an error. The
    // message is copied out because the exception ends with its handler, and `refused` stays empty
    // if nothing is thrown.
    main.post([&] {
        try {
            worker.applyAndWait(AudioSessionRequest::playbackOnly());
        } catch (const KavriError& error) {
            refused = error.what();
        }
    });
    main.run();
    EXPECT_EQ(refused, "Audio session wait on the main queue");
}

}  // namespace
}  // namespace kavri
