#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri {

// BGRA pixels to draw on, owned elsewhere. Colours are 0xRRGGBB.
struct CanvasView {
    std::uint8_t* bytes = nullptr;
    std::size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;

    std::uint8_t* row(int y) const { return bytes + static_cast<std::size_t>(y) * bytesPerRow; }
    // Fills a rectangle, clipped to the pixels, with one colour.
    void fill(int x, int y, int w, int h, std::uint32_t rgb) const;
    // The same with its corners cut round to `radius`.
    void fillRounded(int x, int y, int w, int h, int radius, std::uint32_t rgb) const;
};

// A BGRA picture in memory that the simulated screen composes its frames from; starts white.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    Canvas() = default;
    Canvas(int width, int height);

    CanvasView view() { return {bytes.data(), static_cast<std::size_t>(width) * 4, width, height}; }
    const std::uint8_t* row(int y) const {
        return bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    }
};

// Draws UTF-8 text (Latin and Hangul) with the system's Korean fonts through FreeType, for
// pictures made once and reused; never per frame. A font that cannot be opened draws nothing.
// One painter per thread.
class TextPainter {
public:
    enum class Face { regular, bold, mono };

    TextPainter();
    ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    // Draws `text` with its baseline at `baseline`, from `x`, in `pixels`-high type; answers the
    // x where the next character would go.
    int draw(const CanvasView& canvas, int x, int baseline, std::string_view text, Face face, int pixels,
             std::uint32_t rgb);
    // The x after each character of `text`, from `x`.
    std::vector<int> advances(int x, std::string_view text, Face face, int pixels);
    int width(std::string_view text, Face face, int pixels);

private:
    struct Glyph {
        int left = 0;
        int top = 0;
        int width = 0;
        int rows = 0;
        int advance = 0;
        std::vector<std::uint8_t> coverage;
    };
    const Glyph& glyph(char32_t character, Face face, int pixels);

    struct Library;
    std::unique_ptr<Library> library_;
    std::map<std::pair<std::pair<int, int>, char32_t>, Glyph> glyphs_;
};

}  // namespace kavri
