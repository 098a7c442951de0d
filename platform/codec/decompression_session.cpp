/*
 * Decodes H.264 or HEVC samples with libavcodec and hands BGRA images to a handler. The create
 * function checks the request, builds the session and opens its decoder before anyone else can see
 * it. Each decodeFrame call then rewrites the sample as Annex B, drains the decoder, converts the
 * picture into a pooled buffer and either calls the handler at once or parks the output with
 * SimulatedCodecs. One mutex guards the decoder, the handler and the invalid flag, and
 * invalidation is final: later calls return invalidSession.
 */
#include "platform/codec/decompression_session.hpp"

#include "platform/codec/av_handles.hpp"
#include "platform/codec/codec_status.hpp"
#include "platform/codec/color_tags.hpp"
#include "platform/codec/decoded_picture_converter.hpp"
#include "platform/codec/simulated_codecs.hpp"
#include "platform/media/four_cc.hpp"
#include "platform/media/image_buffer_keys.hpp"
#include "platform/media/pixel_buffer_pool.hpp"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace kavri {
namespace {

// Also the decoder-malfunction status of a wait that gives up.
constexpr std::int32_t decodeFailed = -12909;

// Software decoding on libavcodec stands in for the hardware decoder: it counts as hardware
// unless the simulated machine refuses hardware, as the encoders do.
class LibavDecompressionSession : public DecompressionSession,
                                  public std::enable_shared_from_this<LibavDecompressionSession> {
public:
    LibavDecompressionSession(std::shared_ptr<const FormatDescription> format, DecompressionOutputHandler handler)
        : format_(std::move(format)), handler_(std::move(handler)) {}
    // Parked outputs are registered under this pointer, so they are dropped before the address can
    // belong to another object.
    ~LibavDecompressionSession() override { SimulatedCodecs::dropDecodedFrames(this); }

    // Runs once from create, before the session is shared, and so takes no lock. The parameter
    // sets go to the decoder here as extradata, so samples need not repeat them.
    std::int32_t open() {
        av::quietLogging();
        const bool hevc = format_->codecType() == VideoCodecType::hevc;
        const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (codec == nullptr) return CodecStatus::encoderNotFound;
        context_.reset(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!context_ || !frame_ || !packet_) return CodecStatus::allocationFailed;
        std::vector<std::uint8_t> annexB;
        for (const auto& set : format_->parameterSets()) {
            // Each set gets a four-byte start code, the same framing decodeFrame gives the
            // samples, so the decoder sees Annex B throughout.
            annexB.insert(annexB.end(), {0, 0, 0, 1});
            annexB.insert(annexB.end(), set.begin(), set.end());
        }
        // libavcodec's bitstream readers may read past the end, hence the zeroed padding, which
        // extradata_size leaves out. The block must come from libav's allocator because the codec
        // context frees it.
        context_->extradata = static_cast<std::uint8_t*>(av_mallocz(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context_->extradata == nullptr) return CodecStatus::allocationFailed;
        std::memcpy(context_->extradata, annexB.data(), annexB.size());
        context_->extradata_size = static_cast<int>(annexB.size());
        // Slice threads only: frame threads would hold pictures back.
        context_->thread_type = FF_THREAD_SLICE;
        // Zero lets libavcodec choose the number of threads.
        context_->thread_count = 0;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context_.get(), codec, nullptr) < 0) return CodecStatus::parameterError;
        return CodecStatus::ok;
    }

    std::int32_t setProperty(std::string_view key, const MediaValue& value) override {
        std::lock_guard lock(mutex_);
        if (invalid_) return CodecStatus::invalidSession;
        if (key == DecompressionPropertyKey::realTime) {
            // A value that is not a boolean is refused and leaves realTime_ as it was.
            const auto flag = value.boolean();
            if (!flag) return CodecStatus::parameterError;
            realTime_ = *flag;
            return CodecStatus::ok;
        }
        return CodecStatus::propertyNotSupported;
    }

    std::int32_t copyProperty(std::string_view key, std::optional<MediaValue>& value) const override {
        std::lock_guard lock(mutex_);
        if (invalid_) return CodecStatus::invalidSession;
        if (key == DecompressionPropertyKey::realTime) {
            value = MediaValue(realTime_);
            return CodecStatus::ok;
        }
        if (key == DecompressionPropertyKey::usingHardwareAcceleratedVideoDecoder) {
            value = MediaValue(!SimulatedCodecs::hardwareRefused());
            return CodecStatus::ok;
        }
        return CodecStatus::propertyNotSupported;
    }

    // Errors up to and including the send are returned directly and the handler is not called.
    // Once the decoder has accepted the packet the call returns ok, and a decoding or conversion
    // failure reaches the handler as its status.
    std::int32_t decodeFrame(const SampleBuffer& sample, std::uint32_t flags, std::optional<std::uint64_t> frameReference,
                             std::uint32_t* infoFlagsOut) override {
        std::lock_guard lock(mutex_);
        if (infoFlagsOut != nullptr) *infoFlagsOut = 0;
        if (invalid_) return CodecStatus::invalidSession;
        if (!sample.dataBuffer || sample.dataBuffer->empty()) return CodecStatus::parameterError;
        (void)flags;
        // Length prefixes become start codes of the same size.
        const auto& units = *sample.dataBuffer;
        // The start codes are written into this copy, so the caller's sample stays unchanged, and
        // av_new_packet adds the padding the decoder needs.
        if (av_new_packet(packet_.get(), static_cast<int>(units.size())) < 0) return CodecStatus::allocationFailed;
        std::memcpy(packet_->data, units.data(), units.size());
        // A unit of 5 bytes at offset 0 has the prefix 00 00 00 05, which becomes 00 00 00 01, and
        // the next prefix is looked for at 9. The loop condition keeps a cut-off prefix from being
        // read, and a length that runs past the end finishes the loop.
        for (std::size_t at = 0; at + 4 <= units.size();) {
            const std::size_t length = (std::size_t{units[at]} << 24) | (std::size_t{units[at + 1]} << 16) |
                                       (std::size_t{units[at + 2]} << 8) | units[at + 3];
            packet_->data[at] = packet_->data[at + 1] = packet_->data[at + 2] = 0;
            packet_->data[at + 3] = 1;
            at += 4 + length;
        }
        const int sent = avcodec_send_packet(context_.get(), packet_.get());
        // The decoder holds its own reference to what it accepted, so the packet is released
        // whether or not the send succeeded.
        av_packet_unref(packet_.get());
        if (sent < 0) return decodeFailed;
        std::shared_ptr<PixelBuffer> image;
        std::int32_t status = CodecStatus::ok;
        // Draining until EAGAIN leaves no picture queued to be mistaken for the next sample's. If
        // several come out, the last one is the one delivered.
        while (true) {
            const int received = avcodec_receive_frame(context_.get(), frame_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
            if (received < 0) {
                status = decodeFailed;
                break;
            }
            image = convert(*frame_);
            av_frame_unref(frame_.get());
            if (!image) status = decodeFailed;
        }
        // A sample that yields no picture is reported as dropped, with status ok if the decoder
        // raised no error.
        const std::uint32_t infoFlags = image ? 0 : DecodeInfoFlag::frameDropped;
        // Both conditions are needed: without held frames in the simulation, a request for
        // asynchronous decoding is still answered on this thread before the call returns.
        if ((flags & DecodeFrameFlag::enableAsynchronousDecompression) != 0 && SimulatedCodecs::decodedFramesHeld()) {
            if (infoFlagsOut != nullptr) *infoFlagsOut = DecodeInfoFlag::asynchronous;
            // A weak pointer lets a parked output outlive the session without keeping it alive; if
            // the session has gone, the output does nothing.
            std::weak_ptr<LibavDecompressionSession> weak = weak_from_this();
            SimulatedCodecs::holdDecodedFrame(this, [weak, frameReference, status, infoFlags, image,
                                                     time = sample.presentationTime] {
                if (auto session = weak.lock())
                    session->output(frameReference, status, infoFlags | DecodeInfoFlag::asynchronous, image, time);
            });
            return CodecStatus::ok;
        }
        // The handler runs with mutex_ held, here and in output. The mutex is not recursive, so
        // the handler must not call back into this session on the same thread.
        if (handler_) handler_(frameReference, status, infoFlags, image, sample.presentationTime);
        return CodecStatus::ok;
    }

    // Does not block. Synchronous outputs were delivered before decodeFrame returned, so only
    // parked frames can be outstanding, and those give decodeFailed at once.
    std::int32_t waitForAsynchronousFrames() override {
        std::lock_guard lock(mutex_);
        if (invalid_) return CodecStatus::invalidSession;
        return SimulatedCodecs::holdsDecodedFrames(this) ? decodeFailed : CodecStatus::ok;
    }

    // Taking the lock waits for a running decodeFrame or output to finish, and afterwards neither
    // can reach the handler. Clearing handler_ also releases whatever it captured.
    void invalidate() override {
        std::lock_guard lock(mutex_);
        invalid_ = true;
        SimulatedCodecs::dropDecodedFrames(this);
        handler_ = nullptr;
        context_.reset();
    }

private:
    // A held output, released after its decodeFrame returned; none once invalidated.
    void output(std::optional<std::uint64_t> frameReference, std::int32_t status, std::uint32_t infoFlags,
                std::shared_ptr<PixelBuffer> image, MediaTime time) {
        // The session may have been invalidated between parking and release, so the flag is tested
        // again under the lock.
        std::lock_guard lock(mutex_);
        if (!invalid_ && handler_) handler_(frameReference, status, infoFlags, std::move(image), time);
    }

    std::shared_ptr<PixelBuffer> convert(const AVFrame& frame) {
        // The picture size comes from the decoded frame, not the format description, so a change
        // of size in the stream replaces the pool.
        if (!pictures_ || pictures_->width() != frame.width || pictures_->height() != frame.height)
            pictures_.emplace(frame.width, frame.height, keptPictures);
        auto image = pictures_->take();
        auto& plane = image->planes().front();
        // Pixels are written straight into the pooled image. A failure returns null, which
        // decodeFrame turns into decodeFailed with the dropped flag.
        if (!converter_.convert(frame, plane.bytes.data(), plane.bytesPerRow)) return nullptr;
        // Colour attachments are added only where the stream's value has a tag.
        if (auto tag = primariesTag(frame.color_primaries))
            image->setAttachment(std::string(ImageBufferKey::colorPrimaries), std::move(*tag));
        if (auto tag = transferTag(frame.color_trc))
            image->setAttachment(std::string(ImageBufferKey::transferFunction), std::move(*tag));
        if (auto tag = matrixTag(frame.colorspace))
            image->setAttachment(std::string(ImageBufferKey::yCbCrMatrix), std::move(*tag));
        return image;
    }

    const std::shared_ptr<const FormatDescription> format_;
    DecompressionOutputHandler handler_;
    mutable std::mutex mutex_;
    bool invalid_ = false;
    bool realTime_ = false;
    av::CodecContext context_;
    av::Frame frame_;
    av::Packet packet_;
    DecodedPictureConverter converter_;
    // Enough for the pictures a device holds at once: decoded, queued for display and shown.
    static constexpr std::size_t keptPictures = 6;
    std::optional<PixelBufferPool> pictures_;
};

}  // namespace

std::int32_t DecompressionSession::create(std::shared_ptr<const FormatDescription> format,
                                          const std::optional<DecoderSpecification>& decoderSpecification,
                                          const DecompressionImageAttributes& attributes,
                                          DecompressionOutputHandler handler,
                                          std::shared_ptr<DecompressionSession>& session) {
    // Only BGRA is accepted because the converter produces nothing else.
    if (!format || attributes.pixelFormat != PixelFormat::bgra32) return CodecStatus::parameterError;
    if (decoderSpecification && decoderSpecification->requireHardwareAcceleratedVideoDecoder && SimulatedCodecs::hardwareRefused()) {
        return CodecStatus::encoderNotFound;
    }
    // Shared ownership is required: weak_from_this in decodeFrame yields an empty pointer for an
    // object no shared_ptr owns.
    auto made = std::make_shared<LibavDecompressionSession>(std::move(format), std::move(handler));
    if (const std::int32_t status = made->open(); status != CodecStatus::ok) return status;
    session = std::move(made);
    return CodecStatus::ok;
}

}  // namespace kavri
