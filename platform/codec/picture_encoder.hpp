#pragma once

#include "platform/codec/av_handles.hpp"
#include "platform/codec/nal_units.hpp"
#include "platform/codec/picture_converter.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kavri {

// One real-time software encoder: BGRA in, one access unit out per frame, no reordering and no
// look-ahead, parameter sets kept out of band. H.264 runs on libavcodec's libx264, HEVC on
// libx265's own interface, which alone can change the bit rate of a running stream. Not
// thread-safe: its session drives it from one worker thread.
class PictureEncoder {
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
    static std::unique_ptr<PictureEncoder> open(const Settings& settings, std::string& error);

    virtual ~PictureEncoder() = default;
    PictureEncoder(const PictureEncoder&) = delete;
    PictureEncoder& operator=(const PictureEncoder&) = delete;

    // Converts and encodes one BGRA picture (scaled when its size differs from the session's).
    virtual bool encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, bool forceKeyframe,
                        Output& out, std::string& error) = 0;

    // Takes effect in the running stream, without a key frame, from the next frame or so.
    virtual void setBitRate(int bitRate) = 0;

    const Settings& settings() const { return settings_; }
    int chromaFormat() const { return settings_.main444Ten ? 3 : 1; }
    int bitDepth() const { return settings_.main444Ten ? 10 : 8; }

protected:
    PictureEncoder(const Settings& settings, int conversionThreads);

    // The rate-control buffer in bits: one frame at the rate when low latency is asked, else a second.
    static int bufferBits(const Settings& settings);

    // The encoder's input frame, in its format and colour, with buffers of its own.
    bool allocateFrame(std::string& error);
    // Writes the picture into the input frame.
    bool convert(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, std::string& error);

    // From an Annex B stream: the parameter sets, in order; the picture units behind 4-byte
    // lengths (the encoder's informational SEI is not needed).
    void appendParameterSets(std::span<const std::uint8_t> annexB, std::vector<std::vector<std::uint8_t>>& sets) const;
    void appendPictureUnits(std::span<const std::uint8_t> annexB, std::vector<std::uint8_t>& units) const;

    Settings settings_;
    av::Frame frame_;

private:
    PictureConverter converter_;
};

}  // namespace kavri
