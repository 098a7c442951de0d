#pragma once

#include "platform/codec/picture_encoder.hpp"

#include <optional>

struct x265_api;
struct x265_encoder;
struct x265_param;

namespace kavri {

// HEVC on libx265's own interface: libavcodec's wrapper cannot pass a new bit rate on to a
// running encoder, libx265 itself can.
class X265VideoEncoder final : public PictureEncoder {
public:
    // Expects checked settings (PictureEncoder::open checks them).
    static std::unique_ptr<PictureEncoder> open(const Settings& settings, std::string& error);
    ~X265VideoEncoder() override;

    bool encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height, bool forceKeyframe,
                Output& out, std::string& error) override;
    void setBitRate(int bitRate) override;

private:
    using PictureEncoder::PictureEncoder;

    bool openEncoder(std::string& error);
    void applyRate();
    void reconfigure();

    const x265_api* api_ = nullptr;
    x265_param* param_ = nullptr;
    x265_encoder* encoder_ = nullptr;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
    bool ratePending_ = false;
    std::int64_t nextPts_ = 0;
};

}  // namespace kavri
