/*
 * Checks both ends of the numbering that lets pointer motion survive lost messages. The sender
 * adds relative moves into running totals for the current epoch, and the receiver subtracts what
 * it has already applied to get relative moves back. A reliable control, here a button or key,
 * closes the epoch, after which sequence and totals start again from zero. The receiver tests feed
 * hand-built messages in their order of arrival and compare the returned controls, then the epoch,
 * sequence and held motion left behind.
 */
#include "KavriMac/device/remote/phone_remote_motion.hpp"

#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavri {
namespace {

using Kind = Control::Kind;

Control move(double x, double y) { return Control(Kind::move, x, y); }
Control leftDown() { return Control(Kind::button, 0, 0, 0, true); }

// x and y are the epoch's totals so far, not a step. The control inside stays a bare move, because
// the totals travel beside it.
PhoneRemoteMessage motion(std::uint64_t epoch, std::uint64_t sequence, double x, double y) {
    return PhoneRemoteMessage(Control(Kind::move), epoch, sequence, x, y);
}

// Collects messages in delivery order. The sender is the caller's, so a second call carries on
// from its present epoch and totals.
std::vector<PhoneRemoteMessage> sendAll(PhoneRemoteMotionSender& sender, const std::vector<Control>& controls) {
    std::vector<PhoneRemoteMessage> sent;
    for (const auto& control : controls) sender.send(control, [&](const PhoneRemoteMessage& m) { sent.push_back(m); });
    return sent;
}

TEST(PhoneRemoteMotionSender, NumbersMotionAndClosesEpochs) {
    PhoneRemoteMotionSender sender;
    auto sent = sendAll(sender, {move(3, 0), move(2, 1), move(0, 4), leftDown(), move(1, 1)});
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], motion(0, 1, 3, 0));
    EXPECT_EQ(sent[1], motion(0, 2, 5, 1));
    EXPECT_EQ(sent[2], motion(0, 3, 5, 5));
    // The button takes no sequence number of its own. It repeats the last one, 3, with the totals
    // (5, 5), so a receiver that lost motions can still catch up.
    EXPECT_EQ(sent[3], PhoneRemoteMessage(leftDown(), 0, 3, 5, 5));
    EXPECT_EQ(sent[4], motion(1, 1, 1, 1));
}

TEST(PhoneRemoteMotionSender, FailedDelivery) {
    PhoneRemoteMotionSender sender;
    // Stands for a link that is down: the exception passes through send to the caller.
    auto refuse = [](const PhoneRemoteMessage&) { throw KavriError::invalid("Peer not connected"); };
    // A lost motion still counts: the next one carries the total.
    EXPECT_THROW(sender.send(move(2, 3), refuse), KavriError);
    EXPECT_EQ(sender.sequence(), 1u);
    EXPECT_EQ(sender.totalX(), 2);
    // A reliable control that did not go out leaves the epoch open.
    EXPECT_THROW(sender.send(leftDown(), refuse), KavriError);
    EXPECT_EQ(sender.epoch(), 0u);
    EXPECT_EQ(sender.sequence(), 1u);
    auto sent = sendAll(sender, {move(1, 0), leftDown()});
    // The total is (2, 3) plus (1, 0), so this one message makes up for the lost motion with
    // sequence 1.
    EXPECT_EQ(sent[0], motion(0, 2, 3, 3));
    EXPECT_EQ(sent[1], PhoneRemoteMessage(leftDown(), 0, 2, 3, 3));
    // Only the delivered button closes the epoch, and the totals go back to zero with it.
    EXPECT_EQ(sender.epoch(), 1u);
    EXPECT_EQ(sender.totalX(), 0);
}

TEST(PhoneRemoteMotionReceiver, OnlyTheLastMotionArrives) {
    PhoneRemoteMotionReceiver receiver;
    // Sequences 1 and 2 never arrive. Nothing was applied yet, so the whole total (5, 5) comes out
    // as one move.
    EXPECT_EQ(receiver.receive(motion(0, 3, 5, 5)), std::vector<Control>{move(5, 5)});
    // Older and repeated motions add nothing.
    EXPECT_TRUE(receiver.receive(motion(0, 3, 5, 5)).empty());
    EXPECT_TRUE(receiver.receive(motion(0, 2, 5, 1)).empty());
    // The button carries no remainder now, and opens epoch 1.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(leftDown(), 0, 3, 5, 5)), std::vector<Control>{leftDown()});
    EXPECT_EQ(receiver.epoch(), 1u);
    EXPECT_TRUE(receiver.receive(motion(0, 4, 9, 9)).empty());  // an epoch already passed
    // Totals of epoch 1 count from zero, so (1, -1) is the full step and the 5 applied in epoch 0
    // plays no part.
    EXPECT_EQ(receiver.receive(motion(1, 1, 1, -1)), std::vector<Control>{move(1, -1)});
}

TEST(PhoneRemoteMotionReceiver, ReliableControlBringsTheRemainderFirst) {
    PhoneRemoteMotionReceiver receiver;
    EXPECT_EQ(receiver.receive(motion(0, 1, 3, 0)), std::vector<Control>{move(3, 0)});
    // The remainder is (5, 5) less the applied (3, 0), which is (2, 5). It must come before the
    // button, or the press would land short of where it was made.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(leftDown(), 0, 3, 5, 5)), (std::vector<Control>{move(2, 5), leftDown()}));
    EXPECT_EQ(receiver.sequence(), 0u);
    EXPECT_EQ(receiver.appliedX(), 0);
}

TEST(PhoneRemoteMotionReceiver, MotionOfALaterEpochWaitsForItsControl) {
    PhoneRemoteMotionReceiver receiver;
    EXPECT_EQ(receiver.receive(motion(0, 1, 3, 0)), std::vector<Control>{move(3, 0)});
    // Epoch 0 is still open, so applying this now would put motion made after the button ahead of
    // it.
    EXPECT_TRUE(receiver.receive(motion(1, 2, 4, 4)).empty());
    EXPECT_TRUE(receiver.receive(motion(1, 1, 1, 1)).empty());  // older than the one held
    EXPECT_EQ(receiver.waiting(), motion(1, 2, 4, 4));
    // Closing epoch 0 gives the remainder, then the button, then the held motion, whose total (4,
    // 4) is applied in full because epoch 1 starts at zero.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(leftDown(), 0, 3, 5, 5)),
              (std::vector<Control>{move(2, 5), leftDown(), move(4, 4)}));
    EXPECT_FALSE(receiver.waiting());
    // The held motion's sequence now counts as applied, so a late sequence 1 of this epoch would
    // be stale.
    EXPECT_EQ(receiver.sequence(), 2u);
}

TEST(PhoneRemoteMotionReceiver, HeldMotionIsReplacedOnlyByANewerOne) {
    struct Case {
        const char* name;
        std::vector<PhoneRemoteMessage> early;
        PhoneRemoteMessage held;
    };
    // Epoch is compared before sequence: epoch 2 with sequence 1 beats epoch 1 with sequence 5. On
    // a tie the first arrival stays, (4, 4) and not (6, 6).
    const std::vector<Case> cases{
        {"later sequence", {motion(1, 1, 1, 1), motion(1, 2, 4, 4)}, motion(1, 2, 4, 4)},
        {"earlier sequence", {motion(1, 2, 4, 4), motion(1, 1, 1, 1)}, motion(1, 2, 4, 4)},
        {"same sequence", {motion(1, 2, 4, 4), motion(1, 2, 6, 6)}, motion(1, 2, 4, 4)},
        {"later epoch", {motion(1, 5, 4, 4), motion(2, 1, 1, 1)}, motion(2, 1, 1, 1)},
        {"earlier epoch", {motion(2, 1, 1, 1), motion(1, 5, 4, 4)}, motion(2, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver starts at epoch 0, so each message in the table is early and returns no
        // controls.
        PhoneRemoteMotionReceiver receiver;
        for (const auto& m : c.early) EXPECT_TRUE(receiver.receive(m).empty());
        EXPECT_EQ(receiver.waiting(), c.held);
    }
}

// Each motion carries its epoch's total, so one that is not newer than what was applied adds
// nothing, whatever its total says.
TEST(PhoneRemoteMotionReceiver, MotionNotNewerIsIgnored) {
    PhoneRemoteMotionReceiver receiver;
    EXPECT_EQ(receiver.receive(motion(0, 2, 3, 0)), std::vector<Control>{move(3, 0)});
    EXPECT_TRUE(receiver.receive(motion(0, 2, 9, 9)).empty());
    EXPECT_TRUE(receiver.receive(motion(0, 1, 1, 1)).empty());
    // The ignored messages left the applied total at 3, so this step is 4 - 3 = 1.
    EXPECT_EQ(receiver.receive(motion(0, 3, 4, 0)), std::vector<Control>{move(1, 0)});
}

TEST(PhoneRemoteMotionReceiver, MotionTwoEpochsAheadStaysHeld) {
    PhoneRemoteMotionReceiver receiver;
    EXPECT_TRUE(receiver.receive(motion(2, 1, 7, 0)).empty());
    // This opens epoch 1 only, so the motion of epoch 2 has to wait for one more reliable control.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(leftDown(), 0, 0, 0, 0)), std::vector<Control>{leftDown()});
    EXPECT_EQ(receiver.waiting(), motion(2, 1, 7, 0));
    Control up(Kind::button, 0, 0, 0, false);
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(up, 1, 0, 0, 0)), (std::vector<Control>{up, move(7, 0)}));
    // A held motion that an epoch overtook is dropped.
    EXPECT_TRUE(receiver.receive(motion(3, 1, 1, 0)).empty());
    Control key(Kind::key, 0, 0, 36, true);
    // The receiver is at epoch 2 and the key closes epoch 4, so it moves straight to 5. The key is
    // delivered without waiting for the controls that close epochs 2 and 3.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(key, 4, 0, 0, 0)), std::vector<Control>{key});
    EXPECT_FALSE(receiver.waiting());
    EXPECT_EQ(receiver.epoch(), 5u);
}

TEST(PhoneRemoteMotionReceiver, LateReliableControlIsDeliveredWithoutChange) {
    PhoneRemoteMotionReceiver receiver;
    receiver.receive(PhoneRemoteMessage(leftDown(), 0, 0, 0, 0));
    receiver.receive(motion(1, 1, 2, 2));
    Control key(Kind::key, 0, 0, 36, true);
    // Epoch 0 is already closed, so the totals (9, 9) are not turned into motion and only the key
    // comes out.
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(key, 0, 5, 9, 9)), std::vector<Control>{key});
    EXPECT_EQ(receiver.epoch(), 1u);
    // Were the applied total changed here, the next motion of epoch 1 would be measured from the
    // wrong place.
    EXPECT_EQ(receiver.appliedX(), 2);
}

// A message at the last epoch has no next epoch; made by hand (decode refuses it) it is still
// delivered, and nothing wraps.
TEST(PhoneRemoteMotionReceiver, LastEpochDoesNotWrap) {
    constexpr auto last = std::numeric_limits<std::uint64_t>::max();
    PhoneRemoteMotionReceiver receiver;
    EXPECT_EQ(receiver.receive(PhoneRemoteMessage(leftDown(), last, 0, 0, 0)), std::vector<Control>{leftDown()});
    EXPECT_EQ(receiver.epoch(), 0u);
}

}  // namespace
}  // namespace kavri
