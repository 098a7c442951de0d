#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "KavriMac/wire/video_frame_window.hpp"
#include "core/kavri_error.hpp"

namespace kavri {

// Decoded frames waiting to be released strictly in sequence order.
template <typename Element>
class VideoDecodeDeliveryQueue {
public:
    explicit VideoDecodeDeliveryQueue(std::int64_t capacity)
        : capacity_(std::clamp<std::int64_t>(capacity, VideoFrameWindow::legacy, VideoFrameWindow::maximum)) {}

    std::int64_t capacity() const { return capacity_; }
    std::int64_t count() const { return static_cast<std::int64_t>(frames_.size()); }
    std::uint32_t nextSequence = 0;

    // Throws "Invalid decoded video queue" for a sequence already waiting or a full queue.
    void insert(Element element, std::uint32_t sequence) {
        if (frames_.contains(sequence) || count() >= capacity_) throw KavriError::invalid("Invalid decoded video queue");
        frames_.emplace(sequence, std::move(element));
    }

    // The element of nextSequence, which then advances (wrapping); none while it has not arrived.
    std::optional<Element> removeNext() {
        auto found = frames_.find(nextSequence);
        if (found == frames_.end()) return std::nullopt;
        Element element = std::move(found->second);
        frames_.erase(found);
        ++nextSequence;
        return element;
    }

    void reset(std::uint32_t startingAt = 0) {
        frames_.clear();
        nextSequence = startingAt;
    }

private:
    std::int64_t capacity_;
    std::map<std::uint32_t, Element> frames_;
};

}  // namespace kavri
