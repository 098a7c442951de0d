#pragma once

#include "platform/codec/picture_encoder.hpp"

namespace kavri {

// H.264 on libavcodec's libx264, whose rate control follows a new bit rate between frames.
class LibavVideoEncoder final : public PictureEncoder {
public:
    // Expects checked settings (PictureEncoder::open checks them).
    static std::unique_ptr<PictureEncoder> open(const Settings& settings, std::string& error);

    bool encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, bool forceKeyframe,
                Output& out, std::string& error) override;
    void setBitRate(int bitRate) override;

private:
    using PictureEncoder::PictureEncoder;

    bool openContext(std::string& error);

    av::CodecContext context_;
    av::Packet packet_;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
    std::int64_t nextPts_ = 0;
};

}  // namespace kavri
