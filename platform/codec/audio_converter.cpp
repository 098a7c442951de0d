/*
 * Converts between PCM and raw AAC with FFmpeg, pulling input through a callback whenever the
 * caller's output buffer still has room. Encoding sends PCM through a resampler into a sample
 * queue, cuts it into AAC frames and queues the finished packets until an output buffer takes
 * them. Decoding sends each packet through the decoder and then a resampler, which also holds the
 * samples that didn't fit. Both directions keep this state between calls, so a stream must stay
 * with one converter and its input must arrive in order. Internal steps return an error text, or
 * nothing on success, and convert() turns the text into an error status.
 */
#include "platform/codec/audio_converter.hpp"

#include "platform/codec/av_handles.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace kavri {

namespace {

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using Fifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// Samples per channel in one AAC frame. isAAC() insists on it, and the encoder takes blocks of
// this size except for the last.
constexpr int aacFrameSize = 1024;
// The largest raw AAC access unit: 6144 bits per channel.
constexpr std::uint32_t aacMaximumPacketBytesPerChannel = 768;

// Maps a PCM description to FFmpeg's sample format, or gives nothing if there is no exact match.
// FFmpeg's formats use the machine's byte order, so the big-endian flag is refused.
std::optional<AVSampleFormat> sampleFormat(const AudioStreamDescription& description) {
    using Flags = AudioStreamDescription::Flags;
    // The rate test is a negated range, so a NaN rate is refused as well.
    if (description.formatID != AudioStreamDescription::Format::linearPCM ||
        (description.formatFlags & Flags::isBigEndian) != 0 || description.channelsPerFrame == 0 ||
        description.channelsPerFrame > 8 || !(description.sampleRate >= 8000 && description.sampleRate <= 192000)) {
        return std::nullopt;
    }
    const bool planar = description.isNonInterleaved();
    // Samples must be tightly packed: 16-bit stereo needs 4 bytes a frame interleaved and 2
    // planar. Any padding is refused, since FFmpeg would read it as samples.
    const std::uint32_t frameBytes = planar ? description.bitsPerChannel / 8
                                            : description.bitsPerChannel / 8 * description.channelsPerFrame;
    if (description.bytesPerFrame != frameBytes) {
        return std::nullopt;
    }
    if ((description.formatFlags & Flags::isFloat) != 0) {
        if (description.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        return std::nullopt;
    }
    if ((description.formatFlags & Flags::isSignedInteger) != 0) {
        if (description.bitsPerChannel == 16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        if (description.bitsPerChannel == 32) return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    }
    return std::nullopt;
}

// The two rates accepted here are the two that the decoder's configuration bytes can express;
// adding one means extending the rate index there too.
bool isAAC(const AudioFormat& format) {
    const auto& description = format.streamDescription();
    return description.formatID == AudioStreamDescription::Format::aac && description.channelsPerFrame >= 1 &&
           description.channelsPerFrame <= 2 && description.framesPerPacket == aacFrameSize &&
           (description.sampleRate == 48000 || description.sampleRate == 44100);
}

// Default layouts own no allocated channel map, so they can be copied by value and need no uninit.
AVChannelLayout layoutFor(std::uint32_t channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, static_cast<int>(channels));
    return layout;
}

// One resampler covers the change of rate, channel count and sample format together. Null means
// that it couldn't be set up.
av::Resample makeResample(std::uint32_t inChannels, AVSampleFormat inFormat, int inRate, std::uint32_t outChannels,
                          AVSampleFormat outFormat, int outRate) {
    AVChannelLayout in = layoutFor(inChannels);
    AVChannelLayout out = layoutFor(outChannels);
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr) < 0) {
        return nullptr;
    }
    av::Resample resample(context);
    if (swr_init(resample.get()) < 0) {
        return nullptr;
    }
    return resample;
}

// PCM in any supported layout to raw AAC-LC access units.
class AACEncodingConverter final : public AudioConverter {
public:
    // FFmpeg isn't touched until the first convert(), which leaves time to set the bit rate.
    AACEncodingConverter(const AudioFormat& from, const AudioFormat& to, AVSampleFormat inputSampleFormat)
        : input_(from), output_(to), inputSampleFormat_(inputSampleFormat) {}

    const AudioFormat& inputFormat() const override { return input_; }
    const AudioFormat& outputFormat() const override { return output_; }
    void setBitRate(int bitRate) override {
        // The rate is read once, when the encoder opens, so a later change would have no effect
        // and is dropped. Zero and negative values are dropped too.
        if (!context_ && bitRate > 0) bitRate_ = bitRate;
    }
    int bitRate() const override { return bitRate_; }
    std::uint32_t maximumOutputPacketSize() const override {
        // Stereo gives 768 * 2 = 1536 bytes.
        return aacMaximumPacketBytesPerChannel * output_.channelCount();
    }

    // Each pass of the loop takes the first step that applies: hand out finished packets, encode a
    // queued frame, then ask for input. Input is requested last, so no more PCM is pulled than the
    // output needs.
    ConverterOutputStatus convert(AudioBuffer& buffer, std::unique_ptr<AudioConverterError>& error,
                                  const ConverterInputBlock& input) override {
        auto fail = [&](const std::string& text) {
            error = std::make_unique<AudioConverterError>(text);
            return ConverterOutputStatus::error;
        };
        auto* output = dynamic_cast<CompressedBuffer*>(&buffer);
        if (output == nullptr || !(output->format() == output_)) {
            return fail("output buffer is not in the converter's output format");
        }
        // If opening fails, the context stays null and the next call tries again.
        if (!context_) {
            if (const auto problem = open()) return fail(*problem);
        }
        output->setPacketCount(0);
        output->setByteLength(0);
        for (;;) {
            // Runs before anything else so that packets left from the previous call go out first,
            // in order.
            if (const auto problem = emit(*output)) return fail(*problem);
            if (output->packetCount() == output->packetCapacity()) {
                return ConverterOutputStatus::haveData;
            }
            if (av_audio_fifo_size(fifo_.get()) >= aacFrameSize) {
                if (const auto problem = encode(aacFrameSize)) return fail(*problem);
                continue;
            }
            // After the end, the callback isn't asked again. The last packets go out as data, and
            // the end is reported by a later call that finds nothing left to give.
            if (ended_) {
                return output->packetCount() > 0 ? ConverterOutputStatus::haveData : ConverterOutputStatus::endOfStream;
            }
            // This starting value makes a missing callback, or one that leaves the status alone,
            // count as no data for now.
            ConverterInputStatus status = ConverterInputStatus::noDataNow;
            auto next = input ? input(1, status) : nullptr;
            if (status == ConverterInputStatus::haveData && next) {
                const auto* pcm = dynamic_cast<const PCMBuffer*>(next.get());
                // The resampler was set up for this one format, so other buffers would be misread.
                if (pcm == nullptr || !(pcm->format() == input_)) {
                    return fail("input buffer is not in the converter's input format");
                }
                if (const auto problem = resample(*pcm)) return fail(*problem);
                continue;
            }
            if (status == ConverterInputStatus::endOfStream) {
                // Looping again lets emit() hand out the packets that finishing has just produced.
                if (const auto problem = finish()) return fail(*problem);
                continue;
            }
            // A partly filled output is returned rather than held back. Fewer than 1024 samples
            // may remain queued for the next call.
            return output->packetCount() > 0 ? ConverterOutputStatus::haveData : ConverterOutputStatus::inputRanDry;
        }
    }

private:
    // Builds everything in a local context and stores it last, so a non-null `context_` means that
    // the resampler and queue are ready too.
    std::optional<std::string> open() {
        av::quietLogging();
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (codec == nullptr) return "AAC encoder unavailable";
        av::CodecContext context(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!context || !frame_ || !packet_) return "out of memory";
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = static_cast<int>(output_.sampleRate());
        context->ch_layout = layoutFor(output_.channelCount());
        context->bit_rate = bitRate_;
        context->profile = FF_PROFILE_AAC_LOW;
        // One tick is one sample, which lets `pts_` count samples.
        context->time_base = AVRational{1, context->sample_rate};
        if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
            return "AAC encoder refused the configuration: " + av::errorText(status);
        }
        resample_ = makeResample(input_.channelCount(), inputSampleFormat_, static_cast<int>(input_.sampleRate()),
                                 output_.channelCount(), AV_SAMPLE_FMT_FLTP, context->sample_rate);
        // The initial size is 4096 samples; writing grows the queue when a large input needs more.
        fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(output_.channelCount()), aacFrameSize * 4));
        if (!resample_ || !fifo_) return "audio resampler unavailable";
        context_ = std::move(context);
        return std::nullopt;
    }

    std::optional<std::string> resample(const PCMBuffer& pcm) {
        const int frames = static_cast<int>(pcm.frameLength());
        if (frames == 0) return std::nullopt;
        std::vector<const std::uint8_t*> in;
        // One pointer per buffer suits both layouts: an interleaved format has one buffer, a
        // planar one has one per channel.
        for (const auto& plane : pcm.buffers()) in.push_back(plane.data());
        // An upper bound that includes samples the resampler still holds. The actual count comes
        // from swr_convert and may be 0 for a short input.
        const int capacity = swr_get_out_samples(resample_.get(), frames);
        if (capacity < 0) return "audio resampling failed";
        // The extra float gives each plane real storage even when the bound is 0.
        scratch_.assign(output_.channelCount(), std::vector<float>(static_cast<std::size_t>(capacity) + 1));
        std::vector<std::uint8_t*> out;
        for (auto& plane : scratch_) out.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
        const int converted = swr_convert(resample_.get(), out.data(), capacity, in.data(), frames);
        if (converted < 0) return "audio resampling failed: " + av::errorText(converted);
        if (converted > 0 &&
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out.data()), converted) < converted) {
            return "out of memory";
        }
        return std::nullopt;
    }

    // The queue must hold at least `frames` samples. The frame is cleared after every use, so its
    // format fields are set afresh here, and they must be in place before av_frame_get_buffer,
    // which sizes the planes from them.
    std::optional<std::string> encode(int frames) {
        frame_->nb_samples = frames;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = context_->sample_rate;
        if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_.get(), 0) < 0) {
            return "out of memory";
        }
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), frames) < frames) {
            av_frame_unref(frame_.get());
            return "audio queue underrun";
        }
        // Full frames are stamped 0, 1024, 2048 and so on.
        frame_->pts = pts_;
        pts_ += frames;
        const int status = avcodec_send_frame(context_.get(), frame_.get());
        // The encoder keeps its own reference to whatever it still needs, so the frame can be
        // released whether or not the send worked.
        av_frame_unref(frame_.get());
        if (status < 0) return "AAC encoder refused the frame: " + av::errorText(status);
        // Collecting packets after every send keeps the encoder ready to accept the next frame.
        return receive();
    }

    // convert() calls this with less than a full frame queued. If 3000 samples were waiting, two
    // frames of 1024 have gone already and 952 form the short last frame. The null frame then
    // tells the encoder to release what it holds back, and it accepts no frames after that.
    std::optional<std::string> finish() {
        ended_ = true;
        if (const int left = av_audio_fifo_size(fifo_.get()); left > 0) {
            if (const auto problem = encode(left)) return problem;
        }
        if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0) {
            return "AAC encoder refused the end of stream: " + av::errorText(status);
        }
        return receive();
    }

    std::optional<std::string> receive() {
        for (;;) {
            const int status = avcodec_receive_packet(context_.get(), packet_.get());
            // Both codes are normal: the encoder wants more input, or it has been drained. A
            // single send may yield no packet at all.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
            if (status < 0) return "AAC encoding failed: " + av::errorText(status);
            // Copied out because the same AVPacket is reused for the next one.
            ready_.emplace_back(packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_.get());
        }
    }

    // Moves packets, oldest first, until the queue is empty or the output is full. Packets lie end
    // to end: sizes 300 and 250 get offsets 0 and 300, and the byte length becomes 550.
    std::optional<std::string> emit(CompressedBuffer& output) {
        while (!ready_.empty() && output.packetCount() < output.packetCapacity()) {
            const auto& packet = ready_.front();
            const auto size = static_cast<std::uint32_t>(packet.size());
            // An oversized packet is an error rather than a wait, as waiting for another buffer of
            // the same kind wouldn't help.
            if (size > output.maximumPacketSize() || size > maximumOutputPacketSize()) {
                return "AAC packet larger than the buffer allows";
            }
            const std::uint32_t offset = output.byteLength();
            // The byte length never exceeds the capacity, so this subtraction can't wrap, while
            // adding offset and size might.
            if (size > output.byteCapacity() - offset) {
                return std::nullopt;  // full: the packet waits for the next buffer
            }
            std::copy(packet.begin(), packet.end(), output.data().begin() + offset);
            output.packetDescriptions()[output.packetCount()] = AudioPacketDescription{offset, 0, size};
            output.setByteLength(offset + size);
            output.setPacketCount(output.packetCount() + 1);
            ready_.pop_front();
        }
        return std::nullopt;
    }

    AudioFormat input_;
    AudioFormat output_;
    AVSampleFormat inputSampleFormat_;
    int bitRate_ = 128000;
    av::CodecContext context_;
    av::Resample resample_;
    av::Frame frame_;
    av::Packet packet_;
    Fifo fifo_;
    std::vector<std::vector<float>> scratch_;
    // Encoded packets not yet handed out; they outlive a convert() call when the output fills
    // first.
    std::deque<std::vector<std::uint8_t>> ready_;
    std::int64_t pts_ = 0;
    // Set once by finish() and never cleared, so a finished converter can't start a new stream.
    bool ended_ = false;
};

// Raw AAC access units to PCM. The decoder keeps its state from packet to packet.
class AACDecodingConverter final : public AudioConverter {
public:
    AACDecodingConverter(const AudioFormat& from, const AudioFormat& to, AVSampleFormat outputSampleFormat)
        : input_(from), output_(to), outputSampleFormat_(outputSampleFormat) {}

    // Opens the decoder; false when the library refuses it.
    bool open() {
        av::quietLogging();
        const AVCodec* codec = avcodec_find_decoder_by_name("aac");
        if (codec == nullptr) return false;
        av::CodecContext context(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!context || !frame_ || !packet_) return false;
        // Raw access units carry no configuration: describe AAC-LC at this rate and layout.
        const int rateIndex = input_.sampleRate() == 48000 ? 3 : 4;
        const auto channels = input_.channelCount();
        // The codec context frees this memory itself, so it must come from FFmpeg's allocator. The
        // zeroed padding is needed because bitstream readers may read past the two bytes in use.
        auto* config = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (config == nullptr) return false;
        // Packs object type 2 in five bits, the rate index in four and the channel count in four.
        // Stereo at 48000 gives 0x11 0x90, and at 44100 it gives 0x12 0x10.
        config[0] = static_cast<std::uint8_t>((2 << 3) | (rateIndex >> 1));
        config[1] = static_cast<std::uint8_t>(((rateIndex & 1) << 7) | (channels << 3));
        context->extradata = config;
        context->extradata_size = 2;
        context->sample_rate = static_cast<int>(input_.sampleRate());
        context->ch_layout = layoutFor(channels);
        if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
        context_ = std::move(context);
        return true;
    }

    const AudioFormat& inputFormat() const override { return input_; }
    const AudioFormat& outputFormat() const override { return output_; }
    void setBitRate(int) override {}
    int bitRate() const override { return 0; }
    // A PCM packet is a single frame, so this is the frame's size, counted per channel when
    // planar.
    std::uint32_t maximumOutputPacketSize() const override { return output_.streamDescription().bytesPerFrame; }

    ConverterOutputStatus convert(AudioBuffer& buffer, std::unique_ptr<AudioConverterError>& error,
                                  const ConverterInputBlock& input) override {
        auto fail = [&](const std::string& text) {
            error = std::make_unique<AudioConverterError>(text);
            return ConverterOutputStatus::error;
        };
        auto* output = dynamic_cast<PCMBuffer*>(&buffer);
        if (output == nullptr || !(output->format() == output_)) {
            return fail("output buffer is not in the converter's output format");
        }
        output->setFrameLength(0);
        // Samples left from the previous call come first. If they fill the buffer, the callback
        // isn't asked for anything.
        if (const auto problem = drain(*output)) return fail(*problem);
        for (;;) {
            if (output->frameLength() == output->frameCapacity()) {
                return ConverterOutputStatus::haveData;
            }
            ConverterInputStatus status = ConverterInputStatus::noDataNow;
            auto next = input ? input(1, status) : nullptr;
            if (status == ConverterInputStatus::haveData && next) {
                const auto* compressed = dynamic_cast<const CompressedBuffer*>(next.get());
                if (compressed == nullptr || !(compressed->format() == input_)) {
                    return fail("input buffer is not in the converter's input format");
                }
                if (const auto problem = decode(*compressed, *output)) return fail(*problem);
                continue;
            }
            // Samples already written are returned before a pause or an end is reported. No end
            // flag is kept here, so the callback is asked again on the next call and must repeat
            // its end status.
            if (output->frameLength() > 0) {
                return ConverterOutputStatus::haveData;
            }
            return status == ConverterInputStatus::endOfStream ? ConverterOutputStatus::endOfStream
                                                               : ConverterOutputStatus::inputRanDry;
        }
    }

private:
    // Decodes every packet in the buffer even after the output is full, because the input buffer
    // isn't kept; the surplus samples stay in the resampler.
    std::optional<std::string> decode(const CompressedBuffer& compressed, PCMBuffer& output) {
        for (std::uint32_t i = 0; i < compressed.packetCount(); ++i) {
            const auto& description = compressed.packetDescriptions()[i];
            // The sign is checked before the cast to unsigned. With 550 bytes in use, offset 300
            // and size 250 pass, while size 251 is refused.
            if (description.startOffset < 0 || description.dataByteSize == 0 ||
                static_cast<std::uint64_t>(description.startOffset) + description.dataByteSize > compressed.byteLength()) {
                return "packet description outside the buffer";
            }
            // The copy provides the padding that the decoder requires after the data, which a
            // slice of the input buffer can't promise.
            if (av_new_packet(packet_.get(), static_cast<int>(description.dataByteSize)) < 0) return "out of memory";
            std::memcpy(packet_->data, compressed.data().data() + description.startOffset, description.dataByteSize);
            const int sent = avcodec_send_packet(context_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent < 0) return "AAC decoder refused the packet: " + av::errorText(sent);
            // One packet may yield no frame or several, so frames are read until the decoder asks
            // for more input.
            for (;;) {
                const int status = avcodec_receive_frame(context_.get(), frame_.get());
                if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
                if (status < 0) return "AAC decoding failed: " + av::errorText(status);
                const auto problem = place(output, frame_->extended_data, frame_->nb_samples,
                                           static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate,
                                           static_cast<std::uint32_t>(frame_->ch_layout.nb_channels));
                // Released after place(), which reads the frame's planes, and before the error
                // check, so a failure releases it too.
                av_frame_unref(frame_.get());
                if (problem) return problem;
            }
        }
        return std::nullopt;
    }

    // Converts decoded samples into the output's free frames; what does not fit waits in the
    // resampler for the next conversion.
    std::optional<std::string> place(PCMBuffer& output, std::uint8_t** data, int frames, AVSampleFormat format,
                                     int rate, std::uint32_t channels) {
        // Created at the first decoded frame, when the decoder's actual sample format and channel
        // count are known.
        if (!resample_) {
            // Only rate-preserving conversion is offered, so the resampler adds no delay.
            if (rate != static_cast<int>(output_.sampleRate())) return "decoded rate differs from the output";
            resample_ = makeResample(channels, format, rate, output_.channelCount(), outputSampleFormat_,
                                     static_cast<int>(output_.sampleRate()));
            if (!resample_) return "audio resampler unavailable";
        }
        const auto& description = output_.streamDescription();
        const std::uint32_t start = output.frameLength();
        // With a capacity of 1500 and 1024 frames filled, room is 476; of the next 1024 frames,
        // 548 stay in the resampler. Room may be 0, and then all of them stay.
        const int room = static_cast<int>(output.frameCapacity() - start);
        std::vector<std::uint8_t*> out;
        // Applied to each plane alike, since bytesPerFrame covers one channel when planar and the
        // whole frame when interleaved.
        const std::size_t offset = std::size_t{start} * description.bytesPerFrame;
        for (auto& plane : output.buffers()) out.push_back(plane.data() + offset);
        const int converted = swr_convert(resample_.get(), out.data(), room, const_cast<const std::uint8_t**>(data), frames);
        if (converted < 0) return "audio resampling failed: " + av::errorText(converted);
        output.setFrameLength(start + static_cast<std::uint32_t>(converted));
        return std::nullopt;
    }

    // Hands out samples held since the last call. The delay is measured at the output rate, so it
    // counts output frames; before the first decoded frame there is no resampler and nothing to
    // give.
    std::optional<std::string> drain(PCMBuffer& output) {
        if (!resample_ || swr_get_delay(resample_.get(), static_cast<std::int64_t>(output_.sampleRate())) <= 0) {
            return std::nullopt;
        }
        // An array of null planes, not a null array: a null input would tell the resampler to
        // flush as at the end of the stream, but more packets may follow.
        std::uint8_t* none[8] = {};
        // The format, rate and channel arguments matter just when place() creates the resampler,
        // which exists already on this path.
        return place(output, none, 0, AV_SAMPLE_FMT_FLTP, static_cast<int>(output_.sampleRate()),
                     output_.channelCount());
    }

    AudioFormat input_;
    AudioFormat output_;
    AVSampleFormat outputSampleFormat_;
    av::CodecContext context_;
    // Null until the first decoded frame, then also the store for samples that didn't fit.
    av::Resample resample_;
    av::Frame frame_;
    av::Packet packet_;
};

}  // namespace

// Null stands for any pair not offered, such as PCM to PCM. Encoding may change the rate, so 44100
// PCM to 48000 AAC works, but decoding must keep it. An encoder that can't open shows up later, as
// an error from convert().
std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
    if (const auto format = sampleFormat(from.streamDescription()); format && isAAC(to)) {
        return std::make_unique<AACEncodingConverter>(from, to, *format);
    }
    if (const auto format = sampleFormat(to.streamDescription()); format && isAAC(from) &&
                                                                   from.sampleRate() == to.sampleRate()) {
        auto converter = std::make_unique<AACDecodingConverter>(from, to, *format);
        // The decoder opens here, so a refusal falls through to the null below instead of
        // surfacing at the first conversion.
        if (converter->open()) return converter;
    }
    return nullptr;
}

}  // namespace kavri
