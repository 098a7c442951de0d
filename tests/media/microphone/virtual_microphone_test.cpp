/*
 * Checks the running microphone: its ring file, its search for the plug-in device, its reports of
 * use and its hold on the default input. start, stop and setDefaultInputActive take effect on the
 * microphone's queue, so most tests call queue_->run() before looking. write works directly in the
 * calling thread. Device changes reach the microphone through listeners on the simulated hardware,
 * with a timed recheck for devices nobody announced. The last group covers stop and release, which
 * must undo the listeners, the use report and the default input.
 */
#include "KavriMac/media/virtual_microphone.hpp"

#include "core/asio_queue.hpp"
#include "core/manual_queue.hpp"
#include "tests/media/microphone/simulated_mac.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace kavri {
namespace {

class VirtualMicrophoneTest : public SimulatedMacTest {
protected:
    void SetUp() override {
        SimulatedMacTest::SetUp();
        std::filesystem::create_directories(ringFile().parent_path());  // made by the install
        microphone_ = VirtualMicrophone::create(queue_, hardware_);
        // Besides the value, this notes whether the report came on the queue and how far the ring
        // had been written at that moment. Looking at the ring later could not show that it was
        // reset before the report. reader_ is null until startAndRun opens it.
        microphone_->setOnUseChanged([this](bool inUse) {
            uses_.push_back(inUse);
            usesOnQueue_.push_back(queue_->isCurrent());
            if (inUse && reader_ != nullptr) ringAtUse_.push_back(reader_->writeFrame.load());
        });
        // The user's own input, and the one that must be the default again whenever the microphone
        // lets go.
        other_ = hardware_.addDevice("BuiltInMicrophone");
        hardware_.userSelectsDefaultInput(other_);
    }
    void TearDown() override {
        // Releasing the microphone can still call the handler above, which reads through reader_.
        // The ring is therefore closed only after the queue has run.
        microphone_.reset();
        queue_->run();
        if (reader_ != nullptr) KavriAudioRingClose(reader_);
        SimulatedMacTest::TearDown();
    }

    // No microphone, and an audio server with only the user's own input, for a table's next row.
    void startOver() {
        // The old microphone has to finish its clean-up before the hardware it works on is reset.
        microphone_.reset();
        queue_->run();
        hardware_.reset();
        other_ = hardware_.addDevice("BuiltInMicrophone");
        hardware_.userSelectsDefaultInput(other_);
    }
    void startAndRun() {
        microphone_->start();
        queue_->run();
        // A second opening of the same file, made after the queue has created it. It stays null if
        // there is no ring.
        reader_ = KavriAudioRingOpen(ringFile().c_str(), false);
    }
    AudioObjectID addPlugInDevice() {
        const AudioObjectID device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));
        // Adding the device queues a notice for any listener, and this run delivers it.
        queue_->run();
        return device;
    }
    static std::shared_ptr<PCMBuffer> buffer(std::uint32_t channels, std::vector<float> first,
                                             std::vector<float> second = {}) {
        // The buffer is sized by the first channel, so second must not be longer. It is ignored
        // for mono.
        auto pcm = PCMBuffer::make(AudioFormat::standard(48000, channels), static_cast<std::uint32_t>(first.size()));
        pcm->setFrameLength(static_cast<std::uint32_t>(first.size()));
        std::copy(first.begin(), first.end(), pcm->floatChannel(0));
        if (channels > 1) std::copy(second.begin(), second.end(), pcm->floatChannel(1));
        return pcm;
    }
    std::vector<float> readRing(std::uint32_t frames) {
        // -9 lies far outside the range of audio samples, so frames the read did not fill stand
        // out in a comparison.
        std::vector<float> samples(std::size_t{frames} * 2, -9.0f);
        KavriAudioRingRead(reader_, samples.data(), frames);
        return samples;
    }

    SimulatedAudioHardware& hardware_ = SimulatedAudioHardware::shared();
    std::shared_ptr<ManualQueue> queue_ = std::make_shared<ManualQueue>();
    std::shared_ptr<VirtualMicrophone> microphone_;
    AudioObjectID other_ = 0;
    std::vector<bool> uses_;
    std::vector<bool> usesOnQueue_;
    std::vector<std::uint64_t> ringAtUse_;
    KavriAudioRing* reader_ = nullptr;
};

TEST_F(VirtualMicrophoneTest, StartCreatesTheRingAndFindsTheDevice) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    ASSERT_NE(reader_, nullptr);
    EXPECT_EQ(std::filesystem::file_size(ringFile()), 768032u);
    EXPECT_EQ(hardware_.listenerCount(AudioObject::system, AudioProperty::devices), 1u);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 1u);
    // The device was idle when it was found, and an idle start is not reported as the end of a
    // use.
    EXPECT_TRUE(uses_.empty());
}

TEST_F(VirtualMicrophoneTest, TheDeviceListListenerFindsALateDevice) {
    startAndRun();
    const AudioObjectID device = addPlugInDevice();
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 1u);
}

TEST_F(VirtualMicrophoneTest, TheRecheckFindsADeviceThatAppearedUnannounced) {
    // The look-up of the device by its UID fails, so neither start nor the notice can find it, and
    // only the timer is left.
    hardware_.setTranslationFails(true);
    startAndRun();
    const AudioObjectID device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));
    queue_->run();  // the listener's look-up still fails
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    hardware_.setTranslationFails(false);
    // Making look-ups work again sends no notice. The recheck is due after 1.5 seconds: nothing
    // has happened at 1.4, and the further 0.1 sets it off.
    queue_->advance(1.4);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    queue_->advance(0.1);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 1u);
}

TEST_F(VirtualMicrophoneTest, FallsBackToIsRunningWhenRunningSomewhereIsMissing) {
    const AudioObjectID device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));
    // Removed before start, because the property to listen to is chosen when the device is found.
    hardware_.removeProperty(device, AudioProperty::deviceIsRunningSomewhere);
    startAndRun();
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunning), 1u);
    hardware_.setRunning(device, true);
    queue_->run();
    EXPECT_EQ(uses_, std::vector<bool>{true});
}

TEST_F(VirtualMicrophoneTest, DefaultInputIsRememberedOnceAndRestoredOnlyIfStillOurs) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    microphone_->setDefaultInputActive(true);
    queue_->run();
    EXPECT_EQ(hardware_.defaultInput(), device);
    // Another switch while active remembers nothing new.
    const AudioObjectID usb = hardware_.addDevice("USB");
    queue_->run();
    hardware_.userSelectsDefaultInput(usb);
    // The input remembered first is kept. The built-in one was stored, the user moved to USB, and
    // this call takes the default back without storing USB, so switching off returns to the
    // built-in input.
    microphone_->setDefaultInputActive(true);
    queue_->run();
    EXPECT_EQ(hardware_.defaultInput(), device);
    microphone_->setDefaultInputActive(false);
    queue_->run();
    EXPECT_EQ(hardware_.defaultInput(), other_);

    // The user changes the default meanwhile: it is left alone.
    microphone_->setDefaultInputActive(true);
    queue_->run();
    hardware_.userSelectsDefaultInput(usb);
    // The default is now USB and not our device, so switching off forgets the remembered input
    // without restoring it.
    microphone_->setDefaultInputActive(false);
    queue_->run();
    EXPECT_EQ(hardware_.defaultInput(), usb);
    // The default alone could not reveal a needless write of the same value, so the number of
    // writes is compared.
    const std::size_t sets = hardware_.defaultInputSets();
    microphone_->setDefaultInputActive(false);
    queue_->run();
    EXPECT_EQ(hardware_.defaultInputSets(), sets);
}

TEST_F(VirtualMicrophoneTest, UseResetsTheRingBeforeItIsReported) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    // Sound from before the use: two frames that a new listener must not hear.
    microphone_->write(*buffer(2, {0.1f, 0.2f}, {0.3f, 0.4f}));
    EXPECT_EQ(reader_->writeFrame.load(), 2u);
    const std::uint32_t generation = reader_->generation.load();
    hardware_.setRunningSomewhere(device, true);
    queue_->run();
    EXPECT_EQ(uses_, std::vector<bool>{true});
    // The position was 2 before the use and already 0 when the report arrived, so whoever reacts
    // to the report starts with an empty ring.
    EXPECT_EQ(ringAtUse_, std::vector<std::uint64_t>{0});
    // Each reset raises the generation by one, so a rise of exactly one means a single reset.
    EXPECT_EQ(reader_->generation.load(), generation + 1);
    // A second notice with the same value is not a change and must give no second report.
    hardware_.setRunningSomewhere(device, true);
    queue_->run();
    EXPECT_EQ(uses_.size(), 1u);
    hardware_.setRunningSomewhere(device, false);
    queue_->run();
    EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
}

TEST_F(VirtualMicrophoneTest, WritesStereoAndRepeatsMono) {
    startAndRun();
    microphone_->write(*buffer(2, {0.1f, 0.2f}, {-0.1f, -0.2f}));
    // The separate channels are interleaved frame by frame: left 0.1, right -0.1, then left 0.2,
    // right -0.2. Samples are copied unchanged, so an exact comparison holds.
    EXPECT_EQ(readRing(2), (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f}));
    microphone_->write(*buffer(1, {0.5f, 0.6f, 0.7f}));
    EXPECT_EQ(readRing(3), (std::vector<float>{0.5f, 0.5f, 0.6f, 0.6f, 0.7f, 0.7f}));
    // Empty buffers and buffers without float channels write nothing.
    auto empty = PCMBuffer::make(AudioFormat::standard(48000, 2), 16);
    microphone_->write(*empty);
    AudioStreamDescription interleaved = AudioStreamDescription::standardPCM(48000, 2);
    // Clearing this flag puts both channels in one block, so a frame takes 2 x 4 = 8 bytes and
    // there is no separate pointer for each channel.
    interleaved.formatFlags &= ~AudioStreamDescription::Flags::isNonInterleaved;
    interleaved.bytesPerFrame = interleaved.bytesPerPacket = 8;
    auto packed = PCMBuffer::make(AudioFormat(interleaved), 4);
    packed->setFrameLength(4);
    microphone_->write(*packed);
    // 2 stereo frames and 3 mono frames make 5, so the last two writes added nothing.
    EXPECT_EQ(reader_->writeFrame.load(), 5u);
}

TEST_F(VirtualMicrophoneTest, WriteOpensTheRingWhenStartCouldNot) {
    std::filesystem::remove_all(ringFile().parent_path());
    // start is never called here, so write has to open the ring itself.
    microphone_->write(*buffer(1, {0.25f}));
    reader_ = KavriAudioRingOpen(ringFile().c_str(), false);
    ASSERT_EQ(reader_, nullptr);  // no folder yet: the write dropped its audio
    std::filesystem::create_directories(ringFile().parent_path());
    // One failed opening is not final: with the folder in place, this write tries again and
    // succeeds.
    microphone_->write(*buffer(1, {0.25f}));
    reader_ = KavriAudioRingOpen(ringFile().c_str(), false);
    ASSERT_NE(reader_, nullptr);
    EXPECT_EQ(readRing(1), (std::vector<float>{0.25f, 0.25f}));
}

TEST_F(VirtualMicrophoneTest, StopWhileInUse) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    hardware_.setRunningSomewhere(device, true);
    microphone_->setDefaultInputActive(true);
    queue_->run();
    ASSERT_EQ(hardware_.defaultInput(), device);
    microphone_->stop();
    queue_->run();
    // Other programs are still using the device, but stop reports the end of use itself, so the
    // session does not wait for a notice that no longer arrives.
    EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
    EXPECT_EQ(hardware_.defaultInput(), other_);
    EXPECT_EQ(hardware_.listenerCount(AudioObject::system, AudioProperty::devices), 0u);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    // Later notices reach nobody.
    hardware_.setRunningSomewhere(device, false);
    queue_->run();
    EXPECT_EQ(uses_.size(), 2u);
}

TEST_F(VirtualMicrophoneTest, LosingTheDeviceRestoresTheDefaultAndEndsUse) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    hardware_.setRunningSomewhere(device, true);
    microphone_->setDefaultInputActive(true);
    queue_->run();
    hardware_.removeDevice(device);  // the default still names the vanished device
    queue_->run();
    EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
    // A default that names the lost device still counts as ours, so the remembered input is put
    // back.
    EXPECT_EQ(hardware_.defaultInput(), other_);
    // It comes back: found again, and made the default again since it is still wanted.
    const AudioObjectID again = addPlugInDevice();
    // setDefaultInputActive is not called again. The wish outlives the device and is applied as
    // soon as one is found.
    EXPECT_EQ(hardware_.defaultInput(), again);
}

TEST_F(VirtualMicrophoneTest, ReleaseOnTheDrivingThreadCleansUpAtOnce) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    hardware_.setRunningSomewhere(device, true);
    microphone_->setDefaultInputActive(true);
    queue_->run();
    ASSERT_EQ(hardware_.defaultInput(), device);
    microphone_.reset();  // the thread that drives the queue counts as on it
    // The queue is not run between the release and these checks, so the clean-up must have
    // happened inside reset().
    EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
    EXPECT_EQ(hardware_.defaultInput(), other_);
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    EXPECT_EQ(hardware_.listenerCount(AudioObject::system, AudioProperty::devices), 0u);
    queue_->advance(2);  // the recheck finds no object
}

// The previous default input comes back only while the virtual device is still the default,
// however the device's time ends: lost, stopped or released.
TEST_F(VirtualMicrophoneTest, PreviousDefaultComesBackOnlyWhileOursIsTheDefault) {
    enum class Ending { lost, stopped, released };
    struct Row {
        const char* name;
        Ending ending;
        bool userChose;  // the user picked another input meanwhile
    };
    const Row rows[] = {
        {"lost", Ending::lost, false},         {"lost, user's choice", Ending::lost, true},
        {"stopped", Ending::stopped, false},   {"stopped, user's choice", Ending::stopped, true},
        {"released", Ending::released, false}, {"released, user's choice", Ending::released, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        const AudioObjectID usb = hardware_.addDevice("USB");
        microphone_ = VirtualMicrophone::create(queue_, hardware_);
        const AudioObjectID device = addPlugInDevice();
        startAndRun();
        microphone_->setDefaultInputActive(true);
        queue_->run();
        ASSERT_EQ(hardware_.defaultInput(), device);
        // The queue does not run between this choice and the ending, so the microphone has to look
        // at the current default at the moment it lets go.
        if (row.userChose) hardware_.userSelectsDefaultInput(usb);
        switch (row.ending) {
        case Ending::lost:
            hardware_.removeDevice(device);
            break;
        case Ending::stopped:
            microphone_->stop();
            break;
        case Ending::released:
            microphone_.reset();
            break;
        }
        queue_->run();
        EXPECT_EQ(hardware_.defaultInput(), row.userChose ? usb : other_);
        if (reader_ != nullptr) KavriAudioRingClose(reader_);
        // startAndRun opens a new reader in each row. Clearing the pointer keeps TearDown from
        // closing the last one twice.
        reader_ = nullptr;
    }
}

// The program's arrangement: the queue on the shared pool, released from another thread. The
// release returns only once the clean-up has run, so a program that ends right after it leaves
// the user's input in place. The queue is held busy at first, so a clean-up that were only
// posted would still be waiting when the release returns.
TEST_F(VirtualMicrophoneTest, ReleaseReturnsOnceThePreviousDefaultIsBack) {
    // The fixture's microphone would also act on the shared hardware and its default input, so it
    // goes first.
    microphone_.reset();
    queue_->run();
    auto queue = std::make_shared<AsioQueue>(std::string(VirtualMicrophone::queueLabel));
    auto microphone = VirtualMicrophone::create(queue, hardware_);
    const AudioObjectID device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));
    microphone->start();
    microphone->setDefaultInputActive(true);
    std::promise<void> switched;
    // The queue runs its work in order, so once this marker has run, the start and the switch
    // posted before it are done.
    queue->post([&] { switched.set_value(); });
    switched.get_future().wait();
    ASSERT_EQ(hardware_.defaultInput(), device);

    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // The wait has a limit because the gate opens only after the release returns, and the release
    // waits for the queue. Without the 300 milliseconds the two would wait for each other for
    // good.
    queue->post([opened] { opened.wait_for(std::chrono::milliseconds(300)); });
    microphone.reset();
    // Read before the gate opens, so a clean-up still waiting in the queue would show the virtual
    // device here.
    const AudioObjectID afterRelease = hardware_.defaultInput();
    gate.set_value();
    EXPECT_EQ(afterRelease, other_);
    std::promise<void> drained;
    // Waits for the remaining work, so nothing on the queue runs on after the test's local objects
    // are gone.
    queue->post([&] { drained.set_value(); });
    drained.get_future().wait();
}

TEST_F(VirtualMicrophoneTest, ReleaseOnTheQueueCleansUpAtOnce) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    hardware_.setRunningSomewhere(device, true);
    queue_->run();
    queue_->post([this] {
        // The release happens inside a task of the queue. Posting the clean-up and waiting for it
        // would block forever, so it must run in place, and the check inside the same task sees it
        // finished.
        microphone_.reset();
        EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
    });
    queue_->run();
    // Both reports, the start and the end of use, came while the queue was current.
    EXPECT_EQ(usesOnQueue_, (std::vector<bool>{true, true}));
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
}

// After stop() nothing from the earlier start finds the device again: not the recheck, and not
// a device-list notice that was already on its way.
TEST_F(VirtualMicrophoneTest, StopEndsTheRecheckAndPendingNotices) {
    struct Row {
        const char* name;
        bool announced;  // the device arrives with a notice queued before stop()
    };
    for (const Row row : {Row{"recheck", false}, Row{"queued notice", true}}) {
        SCOPED_TRACE(row.name);
        startOver();
        // The reports gathered by an earlier row would otherwise fail the check for none.
        uses_.clear();
        microphone_ = VirtualMicrophone::create(queue_, hardware_);
        microphone_->setOnUseChanged([this](bool inUse) { uses_.push_back(inUse); });
        microphone_->start();
        // The default input is wanted although there is no device yet, so finding one by mistake
        // would show in the default input too.
        microphone_->setDefaultInputActive(true);
        queue_->run();
        AudioObjectID device = 0;
        // The announced device leaves a notice in the queue ahead of stop's own work, since
        // nothing runs in between. In the other row stop has already run, and only a recheck left
        // over from start could find the device.
        if (row.announced) {
            device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));
            microphone_->stop();
        } else {
            microphone_->stop();
            queue_->run();
            device = hardware_.addDevice(std::string(VirtualMicrophone::deviceUID));  // nobody listens now
        }
        // Running before the queue moves on, so a late discovery would also show up as a report of
        // use.
        hardware_.setRunningSomewhere(device, true);
        // Two seconds carry the clock past the recheck's 1.5 and run whatever is still queued.
        queue_->advance(2);
        EXPECT_EQ(hardware_.defaultInput(), other_);
        EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
        EXPECT_TRUE(uses_.empty());
    }
}

TEST_F(VirtualMicrophoneTest, StartAfterStopWorksAgain) {
    const AudioObjectID device = addPlugInDevice();
    startAndRun();
    microphone_->stop();
    queue_->run();
    microphone_->start();
    queue_->run();
    // stop removed the first listener, so a count of 1 shows a new one and no leftover beside it.
    EXPECT_EQ(hardware_.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 1u);
    hardware_.setRunningSomewhere(device, true);
    queue_->run();
    EXPECT_EQ(uses_, std::vector<bool>{true});
    hardware_.removeDevice(device);  // told by the device list's new listener
    queue_->run();
    EXPECT_EQ(uses_, (std::vector<bool>{true, false}));
}

// The program's arrangement: the microphone's queue on the shared pool, the session's writes
// from another thread, the last release from a third. The clean-up and its report still run on
// the queue.
TEST_F(SimulatedMacTest, VirtualMicrophoneAcrossThreads) {
    std::filesystem::create_directories(ringFile().parent_path());
    SimulatedAudioHardware& hardware = SimulatedAudioHardware::shared();
    const AudioObjectID device = hardware.addDevice(std::string(VirtualMicrophone::deviceUID));
    // In use before start, so there is no change to announce: the microphone has to read the state
    // when it finds the device.
    hardware.setRunningSomewhere(device, true);
    auto queue = std::make_shared<AsioQueue>(std::string(VirtualMicrophone::queueLabel));
    auto microphone = VirtualMicrophone::create(queue, hardware);

    // A promise can be fulfilled only once, so a repeated report of either kind would throw.
    std::promise<void> inUse, ended;
    // Written by the queue's thread and read by the test's thread.
    std::atomic<int> offQueue{0};
    // The handler keeps a plain pointer and no share in the queue. The test's own shared pointer
    // outlives the microphone, so it stays valid.
    microphone->setOnUseChanged([&, queue = queue.get()](bool used) {
        if (!queue->isCurrent()) ++offQueue;
        (used ? inUse : ended).set_value();
    });
    microphone->start();
    std::thread session([&] {
        auto pcm = PCMBuffer::make(AudioFormat::standard(48000, 2), 480);
        pcm->setFrameLength(480);
        // 200 buffers of 480 frames are 96,000 frames, two seconds of sound, written while the
        // queue is starting the microphone and resetting the ring.
        for (int i = 0; i < 200; ++i) microphone->write(*pcm);
    });
    ASSERT_EQ(inUse.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The session thread uses microphone by reference, so it must end before the pointer is moved
    // away below.
    session.join();

    // The pointer moves into the thread, which then drops the test's last reference there. The
    // lambda is mutable because reset() changes its captured copy.
    std::thread releaser([microphone = std::move(microphone)]() mutable { microphone.reset(); });
    releaser.join();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::promise<void> drained;
    // The report of the end may come in the middle of the clean-up. This marker runs after it, so
    // the listener counts below are final.
    queue->post([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(offQueue.load(), 0);
    EXPECT_EQ(hardware.listenerCount(device, AudioProperty::deviceIsRunningSomewhere), 0u);
    EXPECT_EQ(hardware.listenerCount(AudioObject::system, AudioProperty::devices), 0u);
}

}  // namespace
}  // namespace kavri
