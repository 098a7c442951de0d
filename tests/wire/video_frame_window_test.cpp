/*
 * Checks the agreement on how many video frames may be outstanding, and the receiver's bookkeeping
 * for them. VideoFrameWindow reads semicolon-separated token lists and settles on 16 or 32:
 * negotiated falls back quietly, while selected refuses what was not offered. VideoReceiveWindow
 * tracks sequence numbers between accept and acknowledge, up to its capacity.
 */
#include "KavriMac/wire/video_frame_window.hpp"

#include "tests/wire/wire_test_support.hpp"

#include <gtest/gtest.h>

namespace kavri {
namespace {

using test::errorOf;

TEST(VideoFrameWindow, NegotiatesThirtyTwoOnlyForTheExactToken) {
    // A window of 32 needs one piece that matches to the byte; empty pieces are skipped. A second
    // piece with the name, a space on either side or extra digits all fall back to 16 without an
    // error.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"clippush-v1;video-window-v1=32", 32},
        {"video-window-v1=32", 32},
        {";;video-window-v1=32;", 32},
        {"video-window-v1=64", 16},
        {"video-window-v1=32;video-window-v1=32", 16},
        {"video-window-v1=32; video-window-v1=32", 16},
        {" video-window-v1=32", 16},
        {"video-window-v1=32 ", 16},
        {"video-window-v1=320000000000000000000000", 16},
        {"video-window-v1", 16},
        {"", 16},
    };
    for (const auto& [list, window] : cases) {
        SCOPED_TRACE(list);
        EXPECT_EQ(VideoFrameWindow::negotiated(list), window);
    }
}

TEST(VideoFrameWindow, DeviceAcceptsOnlyWhatItOffered) {
    EXPECT_EQ(VideoFrameWindow::selected("Trelmox;pen-v1", true), 16);
    EXPECT_EQ(VideoFrameWindow::selected("Trelmox;pen-v1", false), 16);
    EXPECT_EQ(VideoFrameWindow::selected("Trelmox;video-window-v1=32", true), 32);
    // A window token that was not offered, has another value or appears twice is an error here,
    // even =16, which equals the default.
    const std::vector<std::pair<std::string, bool>> refused{
        {"Trelmox;video-window-v1=32", false},
        {"video-window-v1=16", true},
        {"video-window-v1=32;video-window-v1=32", true},
        // A piece that only begins with the name after white space still counts as a window token.
        {"\t video-window-v1=32", true},
        {"\xC2\xA0video-window-v1=32", true},
    };
    for (const auto& [list, offered] : refused) {
        SCOPED_TRACE(list);
        EXPECT_EQ(errorOf([&list = list, &offered = offered] { VideoFrameWindow::selected(list, offered); }),
                  "Host selected an unsupported video window");
    }
}

TEST(VideoReceiveWindow, BoundsOutstandingFrames) {
    VideoReceiveWindow window;
    EXPECT_EQ(window.capacity(), 16);
    for (std::uint32_t sequence = 1; sequence <= 16; ++sequence) window.accept(sequence);
    EXPECT_EQ(window.count(), 16);
    // A refused frame leaves the count as it was. Once 1 is acknowledged, 17 takes the free place.
    EXPECT_EQ(errorOf([&] { window.accept(17); }), "Video receive window exceeded");
    EXPECT_EQ(window.count(), 16);
    EXPECT_TRUE(window.acknowledge(1));
    window.accept(17);
    EXPECT_EQ(errorOf([&] { window.accept(5); }), "Video receive window exceeded");
    EXPECT_FALSE(window.acknowledge(99));
    EXPECT_FALSE(window.acknowledge(1));

    window.reset();
    EXPECT_EQ(window.count(), 0);
    EXPECT_EQ(window.capacity(), 16);
}

TEST(VideoReceiveWindow, RepeatedSequenceIsRefusedWhileRoomRemains) {
    VideoReceiveWindow window;
    window.accept(5);
    // One of 16 places is taken, so the repeat itself causes the error; the text is the same as
    // for a full window.
    EXPECT_EQ(errorOf([&] { window.accept(5); }), "Video receive window exceeded");
    EXPECT_EQ(window.count(), 1);
}

TEST(VideoReceiveWindow, ConfigureClampsAndKeepsPendingFrames) {
    VideoReceiveWindow window;
    // Requests are clamped to the range 16 to 32.
    window.configure(8);
    EXPECT_EQ(window.capacity(), 16);
    window.configure(64);
    EXPECT_EQ(window.capacity(), 32);

    VideoReceiveWindow wide(32);
    for (std::uint32_t sequence = 0; sequence < 20; ++sequence) wide.accept(sequence);
    // Twenty frames are pending, so 16 is refused and the capacity stays 32, while 20 just fits.
    EXPECT_EQ(errorOf([&] { wide.configure(16); }), "Video window reduced with outstanding frames");
    EXPECT_EQ(wide.capacity(), 32);
    wide.configure(20);
    EXPECT_EQ(wide.capacity(), 20);
}

}  // namespace
}  // namespace kavri
