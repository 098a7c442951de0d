/*
 * Fills shapes and draws text on BGRA pixels in memory. Text is split into code points, and each
 * is looked up in a cache of rendered glyphs, which FreeType fills on the first request for a
 * given face, size and character. Drawing and measuring step through the same cached advances, so
 * measured positions match drawn ones. Shapes and glyphs are clipped to the canvas, so callers may
 * pass coordinates that lie partly or wholly outside it.
 */
#include "platform/capture/text_painter.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace kavri {
namespace {

// Debian's places for the Korean fonts the program's window uses too.
constexpr std::array<const char*, 3> fontFiles{
    "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
    "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf",
    "/usr/share/fonts/truetype/nanum/NanumGothicCoding.ttf",
};

// U8_NEXT moves the index past each sequence and gives a negative value for malformed bytes. Those
// become U+FFFD, so bad input still takes a place in the result.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t index = 0; index < length;) {
        UChar32 point = 0;
        U8_NEXT(bytes, index, length, point);
        points.push_back(point < 0 ? U'\uFFFD' : static_cast<char32_t>(point));
    }
    return points;
}

}  // namespace

// The size is computed from the clamped members, not the parameters that hide them; a negative
// parameter would turn into a huge unsigned count. The members must stay declared before `bytes`
// for this to work.
Canvas::Canvas(int width, int height)
    : width(std::max(0, width)),
      height(std::max(0, height)),
      bytes(static_cast<std::size_t>(this->width) * static_cast<std::size_t>(this->height) * 4, 255) {}

void CanvasView::fill(int x, int y, int w, int h, std::uint32_t rgb) const {
    const int x0 = std::clamp(x, 0, width);
    // The lower bound x0 makes a negative width an empty span. Colour 0x112233 is stored as the
    // bytes 33 22 11 FF.
    const int x1 = std::clamp(x + w, x0, width);
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb >> 16), 255};
    for (int line = std::max(0, y); line < std::min(height, y + h); ++line) {
        std::uint8_t* out = row(line) + static_cast<std::size_t>(x0) * 4;
        for (int column = x0; column < x1; ++column, out += 4) std::copy(pixel, pixel + 4, out);
    }
}

// Paints one row at a time, each shortened equally at both ends. The radius is held to half the
// shorter side, so the two insets can't cross.
void CanvasView::fillRounded(int x, int y, int w, int h, int radius, std::uint32_t rgb) const {
    radius = std::clamp(radius, 0, std::min(w, h) / 2);
    for (int row = 0; row < h; ++row) {
        // How far the corner's arc cuts into this row.
        const int fromEdge = std::min(row, h - 1 - row);
        int inset = 0;
        if (fromEdge < radius) {
            // The inset grows until the point lies within the circle. With radius 4, rows 0 to 3
            // get insets 4, 2, 1 and 1, and the bottom rows mirror them.
            const int dy = radius - fromEdge;
            while (inset < radius && (radius - inset) * (radius - inset) + dy * dy > radius * radius) ++inset;
        }
        fill(x + inset, y + row, w - 2 * inset, 1, rgb);
    }
}

// Owns the FreeType library and one face per font file. A null entry marks a font that failed to
// open, and glyph() checks for it.
struct TextPainter::Library {
    FT_Library library = nullptr;
    std::array<FT_Face, fontFiles.size()> faces{};

    Library() {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return;
        }
        for (std::size_t i = 0; i < fontFiles.size(); ++i) {
            if (FT_New_Face(library, fontFiles[i], 0, &faces[i]) != 0) faces[i] = nullptr;
        }
    }
    ~Library() {
        // Faces go before the library, because FT_Done_FreeType destroys the faces still open and
        // their handles would then dangle.
        for (auto face : faces) {
            if (face) FT_Done_Face(face);
        }
        if (library) FT_Done_FreeType(library);
    }
};

// Defined here, with the destructor, because the unique_ptr needs the complete Library type, which
// the header only declares.
TextPainter::TextPainter() : library_(std::make_unique<Library>()) {}
TextPainter::~TextPainter() = default;

// The returned reference survives later insertions, since std::map doesn't move its nodes. A glyph
// that fails to load is cached too, empty and with no advance, so it isn't tried again.
const TextPainter::Glyph& TextPainter::glyph(char32_t character, Face face, int pixels) {
    const auto key = std::make_pair(std::make_pair(static_cast<int>(face), pixels), character);
    if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
    Glyph made;
    // The enum value is the index into fontFiles, so both must keep the same order.
    FT_Face font = library_->faces[static_cast<std::size_t>(face)];
    if (font && FT_Set_Pixel_Sizes(font, 0, static_cast<FT_UInt>(pixels)) == 0 &&
        FT_Load_Char(font, character, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = font->glyph;
        made.left = slot->bitmap_left;
        made.top = slot->bitmap_top;
        made.width = static_cast<int>(slot->bitmap.width);
        made.rows = static_cast<int>(slot->bitmap.rows);
        // The advance is in 64ths of a pixel: 640 becomes 10.
        made.advance = static_cast<int>(slot->advance.x >> 6);
        made.coverage.resize(static_cast<std::size_t>(made.width) * static_cast<std::size_t>(made.rows));
        for (int row = 0; row < made.rows; ++row) {
            // The slot is overwritten by the next load, hence the copy. Source rows are `pitch`
            // bytes apart, which may be more than the width; the copy packs them tightly.
            const std::uint8_t* from = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(row) * slot->bitmap.pitch;
            std::copy(from, from + made.width, made.coverage.begin() + static_cast<std::ptrdiff_t>(row) * made.width);
        }
    }
    return glyphs_.emplace(key, std::move(made)).first->second;
}

int TextPainter::draw(const CanvasView& canvas, int x, int baseline, std::string_view text, Face face, int pixels,
                      std::uint32_t rgb) {
    const int ink[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                        static_cast<int>((rgb >> 16) & 0xFF)};
    for (const char32_t character : codePoints(text)) {
        const Glyph& shape = glyph(character, face, pixels);
        for (int row = 0; row < shape.rows; ++row) {
            // `top` counts upwards from the baseline: with baseline 20 and top 12, the first row
            // lands on y 8.
            const int y = baseline - shape.top + row;
            if (y < 0 || y >= canvas.height) continue;
            std::uint8_t* out = canvas.row(y);
            for (int column = 0; column < shape.width; ++column) {
                const int px = x + shape.left + column;
                if (px < 0 || px >= canvas.width) continue;
                // Coverage weighs ink against what is already there: black ink on 255 at coverage
                // 128 leaves 127. The fourth byte isn't touched.
                const int alpha = shape.coverage[static_cast<std::size_t>(row * shape.width + column)];
                std::uint8_t* pixel = out + static_cast<std::size_t>(px) * 4;
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = static_cast<std::uint8_t>((ink[channel] * alpha + pixel[channel] * (255 - alpha)) / 255);
            }
        }
        x += shape.advance;
    }
    return x;
}

// Gives one entry per code point, not per byte, and renders glyphs that aren't cached yet.
std::vector<int> TextPainter::advances(int x, std::string_view text, Face face, int pixels) {
    std::vector<int> ends;
    for (const char32_t character : codePoints(text)) {
        x += glyph(character, face, pixels).advance;
        ends.push_back(x);
    }
    return ends;
}

int TextPainter::width(std::string_view text, Face face, int pixels) {
    const auto ends = advances(0, text, face, pixels);
    return ends.empty() ? 0 : ends.back();
}

}  // namespace kavri
