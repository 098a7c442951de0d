/*
 * Turns PCM buffers into AAC packets with one converter that is kept from call to call. `encode`
 * queues its buffer and runs the converter in rounds: the input callback takes buffers from the
 * queue, and `split` cuts each round's output into byte strings. `pcm` stands before that path and
 * copies a captured sample into a buffer of the sample's own format. A buffer in a different
 * format replaces the converter and empties the queue.
 */
#include "KavriMac/media/audio_encoder.hpp"

#include "KavriMac/media/audio_stream_format.hpp"
#include "core/kavri_error.hpp"

#include <algorithm>
#include <cstring>

namespace kavri {

AudioEncoder::AudioEncoder() : output_(aacFormat()) {}

std::vector<std::vector<std::uint8_t>> AudioEncoder::encode(const std::shared_ptr<const PCMBuffer>& buffer) {
    if (!buffer) {
        throw KavriError::invalid("audio converter unavailable");
    }
    // A null result from `make` throws before `converter_` is assigned, so the previous converter
    // stays in place.
    if (!converter_ || !(converter_->inputFormat() == buffer->format())) {
        auto converter = AudioConverter::make(buffer->format(), output_);
        if (!converter) {
            throw KavriError::invalid("audio converter unavailable");
        }
        converter->setBitRate(bitRate);
        converter_ = std::move(converter);
        // Buffers still queued are in the old format; the new converter must never see them.
        queue_.clear();
    }
    queue_.push_back(buffer);

    std::vector<std::vector<std::uint8_t>> packets;
    for (;;) {
        // Room for eight packets, at most 8 x 1024 = 8192 frames, a round; the floor of 1 keeps
        // the packet size from being zero.
        auto compressed = CompressedBuffer::make(output_, 8, std::max<std::uint32_t>(converter_->maximumOutputPacketSize(), 1));
        if (!compressed) {
            throw KavriError::invalid("audio encode failed");
        }
        std::unique_ptr<AudioConverterError> error;
        const auto status = converter_->convert(*compressed, error, [this](std::uint32_t, ConverterInputStatus& input) {
            // "No data now" is not an end of stream: the converter may keep a partial packet for
            // the next call. A 480-frame buffer, for example, cannot fill a 1024-frame packet by
            // itself.
            if (queue_.empty()) {
                input = ConverterInputStatus::noDataNow;
                return std::shared_ptr<const AudioBuffer>();
            }
            std::shared_ptr<const AudioBuffer> next = queue_.front();
            queue_.pop_front();
            input = ConverterInputStatus::haveData;
            return next;
        });
        if (status == ConverterOutputStatus::error) {
            if (error) throw *error;
            throw KavriError::invalid("audio encode failed");
        }
        auto round = split(*compressed);
        packets.insert(packets.end(), std::make_move_iterator(round.begin()), std::make_move_iterator(round.end()));
        // `haveData` with packets means there may be more output, so another round runs. A round
        // without packets ends the loop whatever the status, which keeps it from spinning forever.
        if (compressed->packetCount() == 0 || status != ConverterOutputStatus::haveData) {
            return packets;
        }
    }
}

std::shared_ptr<PCMBuffer> AudioEncoder::pcm(const SampleBuffer& sample) {
    if (!sample.audioFormat) {
        return nullptr;
    }
    const AudioFormat format(*sample.audioFormat);
    // The upper bound protects the cast below: a count of 4,294,967,297 would otherwise become 1
    // frame.
    if (sample.sampleCount <= 0 || sample.sampleCount > std::int64_t{UINT32_MAX}) {
        return nullptr;
    }
    const auto frames = static_cast<std::uint32_t>(sample.sampleCount);
    auto buffer = PCMBuffer::make(format, frames);
    if (!buffer) {
        return nullptr;
    }
    buffer->setFrameLength(frames);
    auto& planes = buffer->buffers();
    // Planes are copied one to one, so a sample with a different number of buffers is refused.
    if (sample.audioBuffers.size() != planes.size()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < planes.size(); ++i) {
        if (sample.audioBuffers[i].size() < planes[i].size()) {
            return nullptr;  // the sample holds fewer bytes than its count claims
        }
        std::memcpy(planes[i].data(), sample.audioBuffers[i].data(), planes[i].size());
    }
    return buffer;
}

std::vector<std::vector<std::uint8_t>> AudioEncoder::split(const CompressedBuffer& buffer) {
    std::vector<std::vector<std::uint8_t>> packets;
    // The smaller count bounds the loop, so it neither reads past the descriptions nor uses ones
    // beyond the packet count.
    const auto count = std::min<std::size_t>(buffer.packetCount(), buffer.packetDescriptions().size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& description = buffer.packetDescriptions()[i];
        const auto start = static_cast<std::uint64_t>(std::max<std::int64_t>(description.startOffset, 0));
        // With 100 bytes of data, a start of 90 and a size of 10 passes, while a size of 11 is
        // skipped and the later packets are still read.
        if (description.startOffset < 0 || start + description.dataByteSize > buffer.data().size()) {
            continue;  // a description outside the data cannot be read
        }
        const auto* begin = buffer.data().data() + start;
        packets.emplace_back(begin, begin + description.dataByteSize);
    }
    return packets;
}

}  // namespace kavri
