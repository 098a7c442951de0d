#pragma once

#include "platform/codec/av_handles.hpp"
#include "platform/codec/nal_units.hpp"
#include "platform/codec/picture_converter.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavri {

// One real-time libx264/libx265 encoder: BGRA in, one access unit out per frame, no reordering
// and no look-ahead, parameter sets kept out of band. Not thread-safe: its session drives it from
// one worker thread.
class LibavVideoEncoder {
public:
    struct Settings {
        nal::Family family = nal::Family::h264;
        int width = 0;
        int height = 0;
        int fps = 60;
        int bitRate = 0;
        bool main444Ten = false;  // HEVC Main 4:4:4 10-bit
        bool lowLatency = false;  // one-frame rate-control buffer
        AVColorPrimaries primaries = AVCOL_PRI_BT709;
        AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    };

    struct Output {
        std::vector<std::vector<std::uint8_t>> parameterSets;
        std::vector<std::uint8_t> units;  // 4-byte big-endian length prefixes
        bool keyframe = false;
    };

    // Null with `error` set when the library refuses the configuration.
    static std::unique_ptr<LibavVideoEncoder> open(const Settings& settings, std::string& error);

    // Converts and encodes one BGRA picture (scaled when its size differs from the session's).
    bool encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, bool forceKeyframe,
                Output& out, std::string& error);

    // Takes effect from the next frame.
    void setBitRate(int bitRate);

    const Settings& settings() const { return settings_; }
    int chromaFormat() const { return settings_.main444Ten ? 3 : 1; }
    int bitDepth() const { return settings_.main444Ten ? 10 : 8; }

private:
    LibavVideoEncoder(const Settings& settings, int conversionThreads)
        : settings_(settings), converter_(conversionThreads) {}

    bool openContext(std::string& error);

    Settings settings_;
    av::CodecContext context_;
    av::Frame frame_;
    av::Packet packet_;
    PictureConverter converter_;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
    std::int64_t nextPts_ = 0;
    bool reopenBeforeNextFrame_ = false;
};

}  // namespace kavri
