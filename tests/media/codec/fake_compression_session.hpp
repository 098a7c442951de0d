#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "KavriMac/media/video_encoder.hpp"
#include "platform/codec/compression_session.hpp"

namespace kavri::testing {

// A compression session that emits only what the test hands it, on the test's thread, and
// records what the encoder asked of it.
class FakeCompressionSession final : public CompressionSession {
public:
    struct Submitted {
        MediaTime presentationTime;
        MediaTime duration;
        bool forceKeyFrame = false;
        std::optional<std::uint64_t> reference;
    };

    explicit FakeCompressionSession(CompressionOutputHandler handler) : handler_(std::move(handler)) {}

    // Answers of the next calls.
    std::int32_t propertiesStatus = 0;
    std::int32_t prepareStatus = 0;
    std::int32_t encodeStatus = 0;

    std::vector<CompressionProperties> properties;
    std::vector<Submitted> submitted;
    int prepared = 0;
    int completed = 0;
    bool invalidated = false;

    // One output, as the platform would deliver it.
    void emit(std::optional<std::uint64_t> reference, std::int32_t status, std::shared_ptr<const SampleBuffer> sample,
              std::uint32_t infoFlags = 0) {
        handler_(reference, status, infoFlags, std::move(sample));
    }
    // Answers the latest submitted frame with its own reference.
    void emitLatest(std::int32_t status, std::shared_ptr<const SampleBuffer> sample) {
        emit(submitted.empty() ? std::nullopt : submitted.back().reference, status, std::move(sample));
    }

    std::int32_t setProperties(const CompressionProperties& given) override {
        properties.push_back(given);
        return propertiesStatus;
    }
    std::int32_t prepareToEncodeFrames() override {
        ++prepared;
        return prepareStatus;
    }
    std::int32_t encodeFrame(std::shared_ptr<const PixelBuffer>, MediaTime presentationTime, MediaTime duration,
                             const FrameProperties& frameProperties, std::optional<std::uint64_t> reference) override {
        submitted.push_back(Submitted{presentationTime, duration, frameProperties.forceKeyFrame, reference});
        return encodeStatus;
    }
    std::int32_t completeFrames(MediaTime) override {
        ++completed;
        return 0;
    }
    void invalidate() override { invalidated = true; }

private:
    CompressionOutputHandler handler_;
};

// Stands in for CompressionSession::create: makes fake sessions and keeps them for the test.
struct FakeSessions {
    struct Request {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::uint32_t codecType = 0;
        std::optional<EncoderRequirements> encoderRequirements;
    };

    // The status of each creation in turn; creations past the list succeed.
    std::vector<std::int32_t> createStatuses;
    // Answers given to every new session before the encoder uses it.
    std::int32_t propertiesStatus = 0;
    std::int32_t prepareStatus = 0;

    std::vector<Request> requests;
    std::vector<std::shared_ptr<FakeCompressionSession>> sessions;

    // Valid while this object lives.
    VideoEncoder::SessionMaker maker() {
        return [this](std::int32_t width, std::int32_t height, std::uint32_t codecType,
                      const std::optional<EncoderRequirements>& encoderRequirements, CompressionOutputHandler handler,
                      std::shared_ptr<CompressionSession>& session) {
            const std::size_t attempt = requests.size();
            requests.push_back(Request{width, height, codecType, encoderRequirements});
            if (attempt < createStatuses.size() && createStatuses[attempt] != 0) return createStatuses[attempt];
            auto fake = std::make_shared<FakeCompressionSession>(std::move(handler));
            fake->propertiesStatus = propertiesStatus;
            fake->prepareStatus = prepareStatus;
            sessions.push_back(fake);
            session = fake;
            return std::int32_t{0};
        };
    }
};

}  // namespace kavri::testing
