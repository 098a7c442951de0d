#include "platform/codec/x265_video_encoder.hpp"

#include "platform/codec/encoder_tuning.hpp"

#include <x265.h>

#include <algorithm>

namespace kavri {

std::unique_ptr<PictureEncoder> X265VideoEncoder::open(const Settings& settings, std::string& error) {
    const EncoderTuning tuning = EncoderTuning::of(settings.family, settings.width, settings.height);
    std::unique_ptr<X265VideoEncoder> encoder(new X265VideoEncoder(settings, tuning.conversionThreads));
    if (!encoder->allocateFrame(error) || !encoder->openEncoder(error)) {
        return nullptr;
    }
    return encoder;
}

X265VideoEncoder::~X265VideoEncoder() {
    if (encoder_ != nullptr) {
        api_->encoder_close(encoder_);
    }
    if (param_ != nullptr) {
        api_->param_free(param_);
    }
}

bool X265VideoEncoder::openEncoder(std::string& error) {
    api_ = x265_api_get(bitDepth());
    if (api_ == nullptr) {
        error = "libx265 unavailable";
        return false;
    }
    param_ = api_->param_alloc();
    if (param_ == nullptr) {
        error = "out of memory";
        return false;
    }
    const EncoderTuning tuning = EncoderTuning::of(nal::Family::hevc, settings_.width, settings_.height);
    if (api_->param_default_preset(param_, tuning.preset, tuning.tune) < 0) {
        error = "libx265 refused its preset";
        return false;
    }
    for (const auto& [name, value] : tuning.paramPairs()) {
        if (api_->param_parse(param_, name.c_str(), value.c_str()) != 0) {
            error = "libx265 refused " + name + "=" + value;
            return false;
        }
    }
    param_->sourceWidth = settings_.width;
    param_->sourceHeight = settings_.height;
    param_->fpsNum = static_cast<std::uint32_t>(settings_.fps);
    param_->fpsDenom = 1;
    param_->internalCsp = settings_.main444Ten ? X265_CSP_I444 : X265_CSP_I420;
    param_->vui.bEnableVideoSignalTypePresentFlag = 1;
    param_->vui.videoFormat = 5;  // unspecified
    param_->vui.bEnableVideoFullRangeFlag = 0;
    param_->vui.bEnableColorDescriptionPresentFlag = 1;
    param_->vui.colorPrimaries = settings_.primaries;  // libavutil's values are the bitstream's codes
    param_->vui.transferCharacteristics = settings_.transfer;
    param_->vui.matrixCoeffs = AVCOL_SPC_BT709;
    // The buffer's rate control runs from the first frame, so a later change only moves its rate.
    param_->rc.rateControlMode = X265_RC_ABR;
    applyRate();
    if (api_->param_apply_profile(param_, settings_.main444Ten ? "main444-10" : "main") < 0) {
        error = "libx265 refused the profile";
        return false;
    }
    encoder_ = api_->encoder_open(param_);
    if (encoder_ == nullptr) {
        error = "encoder refused the configuration";
        return false;
    }
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (api_->encoder_headers(encoder_, &nals, &count) < 0) {
        error = "encoder gave no parameter sets";
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        appendParameterSets({nals[i].payload, nals[i].sizeBytes}, parameterSets_);
    }
    if (parameterSets_.empty()) {
        error = "encoder gave no parameter sets";
        return false;
    }
    return true;
}

// libx265 counts in kilobits.
void X265VideoEncoder::applyRate() {
    const int rate = std::max(1, settings_.bitRate / 1000);
    param_->rc.bitrate = rate;
    param_->rc.vbvMaxBitrate = rate;
    param_->rc.vbvBufferSize = std::max(1, bufferBits(settings_) / 1000);
}

void X265VideoEncoder::setBitRate(int bitRate) {
    if (bitRate < 1 || bitRate == settings_.bitRate) {
        return;
    }
    settings_.bitRate = bitRate;
    ratePending_ = true;
}

void X265VideoEncoder::reconfigure() {
    applyRate();
    // libx265 3.5's ordinary reconfigure path re-runs its configuration, which points the encoder
    // at a fresh copy of the parameters while its rate control keeps reading the old copy, so the
    // rate never changes. A reconfigure that also asks for a look-ahead flush takes the short
    // path, which only copies the new rate and buffer and has the rate control reload them at
    // the next frame; with no look-ahead there is nothing to flush. The short path keeps the
    // stream's signalled level as it was.
    param_->forceFlush = 1;
    // A refusal keeps the old rate: the stream goes on either way.
    api_->encoder_reconfig(encoder_, param_);
}

bool X265VideoEncoder::encode(const std::uint8_t* bgra, std::size_t bytesPerRow, int width, int height,
                              bool forceKeyframe, Output& out, std::string& error) {
    if (!convert(bgra, bytesPerRow, width, height, error)) {
        return false;
    }
    if (ratePending_) {
        ratePending_ = false;
        reconfigure();
    }
    x265_picture picture;
    api_->picture_init(param_, &picture);
    for (int plane = 0; plane < 3; ++plane) {
        picture.planes[plane] = frame_->data[plane];
        picture.stride[plane] = frame_->linesize[plane];
    }
    picture.pts = nextPts_++;
    picture.sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
    x265_picture encoded;
    api_->picture_init(param_, &encoded);
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const int status = api_->encoder_encode(encoder_, &nals, &count, &picture, &encoded);
    if (status < 0) {
        error = "encoder refused the frame";
        return false;
    }
    if (status == 0) {
        // Zero-latency settings make this unreachable; a frame held back is an error, not a delay.
        error = "encoder held the frame back";
        return false;
    }
    out.parameterSets = parameterSets_;
    out.units.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        appendPictureUnits({nals[i].payload, nals[i].sizeBytes}, out.units);
    }
    out.keyframe = encoded.sliceType == X265_TYPE_IDR || encoded.sliceType == X265_TYPE_I;
    return true;
}

}  // namespace kavri
