#include "platform/capture/capture_types.hpp"

#include "core/uptime.hpp"
#include "platform/capture/simulated_screen.hpp"

#include <cmath>

namespace kavri {

ShareableContent ShareableContent::current(bool, bool) {
    auto& screen = SimulatedScreen::shared();
    if (screen.shareableContentFails()) {
        throw CaptureError("the shareable content is unavailable");
    }
    ShareableContent content;
    auto& system = DisplaySystem::current();
    for (const auto id : system.activeDisplayList()) {
        const Rect bounds = system.displayBounds(id);
        content.displays.push_back(CaptureDisplay{id, static_cast<int>(std::lround(std::abs(bounds.size.width))),
                                                  static_cast<int>(std::lround(std::abs(bounds.size.height))), bounds});
    }
    return content;
}

MediaValue rectDictionary(const Rect& rect) {
    MediaDictionary dictionary;
    dictionary.set("X", static_cast<std::int64_t>(std::llround(rect.origin.x)));
    dictionary.set("Y", static_cast<std::int64_t>(std::llround(rect.origin.y)));
    dictionary.set("Width", static_cast<std::int64_t>(std::llround(rect.size.width)));
    dictionary.set("Height", static_cast<std::int64_t>(std::llround(rect.size.height)));
    return dictionary;
}

std::optional<Rect> rectFromDictionary(const MediaValue& value) {
    const auto* dictionary = value.dictionary();
    if (dictionary == nullptr) {
        return std::nullopt;
    }
    double parts[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        const auto* part = dictionary->find(keys[i]);
        if (part == nullptr) return std::nullopt;
        // Capture rectangles are whole pixels.
        const auto whole = part->integer();
        if (!whole) return std::nullopt;
        parts[i] = static_cast<double>(*whole);
    }
    return Rect{{parts[0], parts[1]}, {parts[2], parts[3]}};
}

std::uint64_t hostTicks() { return uptimeNanoseconds(); }

std::optional<HostTimebase> hostTimebase() { return SimulatedScreen::shared().timebase(); }

}  // namespace kavri
