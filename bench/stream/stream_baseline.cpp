/*
 * Times pictures through an encoder and a decoder that run in lockstep on the calling thread. The
 * encoder hands its Annex B output to a callback, which decodes it at once and reads the marker
 * painted into the picture beforehand. That marker, not the loop index, leads back to the start
 * time, so a picture that comes out during a later call or the final flush is still timed
 * correctly. Decoding time is summed separately so that it can be taken out of the encoder's
 * figure.
 */
#include "bench/stream/stream_baseline.hpp"

#include <cstring>
#include <map>
#include <optional>

#include "KavriMac/diagnostics/synthetic_frame_marker.hpp"
#include "platform/capture/simulated_screen.hpp"
#include "platform/codec/decoded_picture_converter.hpp"

namespace kavri::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Decodes Annex B pictures as the device's decompression session does and reads each one's
// marker from its BGRA form.
class BareDecoder {
public:
    BareDecoder(bool hevc, const std::vector<std::uint8_t>& headers) {
        const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (codec == nullptr) bareFailure("no decoder");
        context_ = avcodec_alloc_context3(codec);
        // libavcodec may read past the end of extradata, hence the zeroed padding. It must come
        // from the av_malloc family because avcodec_free_context frees it, and it must be set
        // before avcodec_open2.
        context_->extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context_->extradata, headers.data(), headers.size());
        context_->extradata_size = static_cast<int>(headers.size());
        // Frame threading would hold pictures back and inflate the latency; slice threading does
        // not. A thread count of 0 lets libavcodec choose.
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = 0;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(context_, codec, nullptr) < 0) bareFailure("the plain decoder did not open");
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~BareDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    // A copy would free the same context, packet and frame twice.
    BareDecoder(const BareDecoder&) = delete;
    BareDecoder& operator=(const BareDecoder&) = delete;

    // Calls `decoded` with the marker of every picture that comes out.
    template <typename Decoded>
    void decode(std::span<const std::uint8_t> annexB, Decoded&& decoded) {
        if (av_new_packet(packet_, static_cast<int>(annexB.size())) < 0) bareFailure("no packet");
        std::memcpy(packet_->data, annexB.data(), annexB.size());
        const int sent = avcodec_send_packet(context_, packet_);
        // Released before the result is checked, so both outcomes free the packet's data; the
        // decoder holds its own reference if it still needs it.
        av_packet_unref(packet_);
        if (sent < 0) bareFailure("the plain decoder refused a picture");
        // One packet may yield no picture or several. Any nonzero result ends the loop, usually
        // EAGAIN, which asks for more input.
        while (avcodec_receive_frame(context_, frame_) == 0) {
            decoded(convert(*frame_));
            av_frame_unref(frame_);
        }
    }

private:
    // Runs before the callback reads the clock, so the conversion to BGRA and the marker search
    // count towards latency.
    std::optional<std::uint32_t> convert(const AVFrame& frame) {
        auto image = PixelBuffer::bgra(frame.width, frame.height);
        auto& plane = image.planes().front();
        if (!converter_.convert(frame, plane.bytes.data(), plane.bytesPerRow)) {
            bareFailure("the plain conversion back failed");
        }
        return SyntheticFrameMarker::decodeBGRA(plane.bytes, frame.width, frame.height, plane.bytesPerRow);
    }

    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    DecodedPictureConverter converter_;
};

}  // namespace

BaselineRun runBaseline(const BareStream& stream, VideoCodec codec, int frames) {
    const bool hevc = codec == VideoCodec::hevc;
    const auto tuning = EncoderTuning::of(hevc ? nal::Family::hevc : nal::Family::h264, stream.width, stream.height);
    auto encoder = BareEncoder::make(stream, tuning);
    // The decoder is opened with the encoder's own headers, so the encoder has to exist first.
    BareDecoder decoder(hevc, encoder->headers());

    // The simulated screen's pictures in the stream's order, each drawn and marked before its turn.
    const CaptureDisplay display{1, stream.width, stream.height,
                                 Rect{{0, 0}, {double(stream.width), double(stream.height)}}};
    PixelBuffer picture = PixelBuffer::bgra(stream.width, stream.height);

    // Start times of pictures not yet decoded, keyed by marker.
    std::map<std::uint32_t, Clock::time_point> started;
    BaselineRun run;
    std::vector<double>& latencies = run.latencies;
    Clock::duration decoding{};
    auto decode = [&](std::span<const std::uint8_t> annexB, std::int64_t) {
        const auto decodeStart = Clock::now();
        decoder.decode(annexB, [&](std::optional<std::uint32_t> marker) {
            const auto at = Clock::now();
            const auto found = marker ? started.find(*marker) : started.end();
            if (found == started.end()) return;
            latencies.push_back(std::chrono::duration<double, std::milli>(at - found->second).count());
            // Ids rise in encoding order, so older entries are dropped with the match: if 4 comes
            // out while 2, 3 and 4 wait, all three go, and a late 3 would not be counted.
            started.erase(started.begin(), std::next(found));
        });
        decoding += Clock::now() - decodeStart;
    };
    Clock::duration encoding{};
    for (int i = 0; i < frames; ++i) {
        // The encoder has copied the picture before encode returns: it can be drawn again.
        SimulatedScreen::shared().render(picture, display, static_cast<std::uint64_t>(i), true, true);
        const auto id = static_cast<std::uint32_t>(i + 1);
        auto& plane = picture.planes().front();
        SyntheticFrameMarker::paintBGRA(plane.bytes, picture.width(), picture.height(), plane.bytesPerRow, id);
        const auto encodeStart = Clock::now();
        // Stored before encode is called, because decode can run inside that call and looks the id
        // up.
        started[id] = encodeStart;
        const auto decodedBefore = decoding;
        encoder->encode(picture, i, decode);
        // Takes out decoding done inside the call: 9 ms in encode with 4 ms of decoding adds 5 ms.
        encoding += Clock::now() - encodeStart - (decoding - decodedBefore);
    }
    // Pictures still held by the encoder get their latencies here, but the flush itself is not
    // added to the encoding time.
    encoder->flush(decode);
    const double seconds = std::chrono::duration<double>(encoding).count();
    run.encodeFPS = seconds > 0 ? frames / seconds : 0;
    return run;
}

}  // namespace kavri::bench
