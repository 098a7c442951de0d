/*
 * Checks the TIFF that BitmapImage writes with three readers: a small parser here that looks at
 * the directory and strips, the BitmapImage decoder, and libtiff. All three tests run over the
 * same sizes and take their file from patterned and tiffOf. The expected file is big-endian,
 * uncompressed RGBA with a single directory, and its strips hold the rows unchanged up to the last
 * byte.
 */
#include "core/big_endian.hpp"
#include "core/unique_fd.hpp"
#include "platform/workspace/bitmap_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

namespace kavri {
namespace {

struct Size {
    int width;
    int height;
};

// One strip with its offset and count inside their entries; several strips with a short last
// one; rows wider than a strip's target; a tall picture whose strips hold thousands of rows.
const std::vector<Size> sizes{{1, 1}, {3, 5}, {17, 9}, {5000, 7}, {16385, 2}, {1, 20000}};

// Every byte differs from its neighbours and from the byte a row or a pixel away, alpha included.
std::vector<std::uint8_t> patterned(Size size) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4);
    for (std::size_t index = 0; index < pixels.size(); ++index) {
        // Index 0 gives 0 and index 256 gives 1792 + 1, which is 1 as a byte. Without the second
        // term the pattern would repeat after 256 bytes, and a shift by that much would go
        // unnoticed.
        pixels[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
    }
    return pixels;
}

// Returns no bytes if the image cannot be made or written; callers then fail at their first check
// of the file.
std::vector<std::uint8_t> tiffOf(Size size, const std::vector<std::uint8_t>& pixels) {
    auto image = BitmapImage::fromRGBA(size.width, size.height, pixels);
    if (!image) return {};
    return image->tiffRepresentation().value_or(std::vector<std::uint8_t>{});
}

// The directory as a reader sees it: each tag's type and values, out-of-line values followed.
struct Field {
    std::uint16_t type;
    // SHORT values are widened to 32 bits. A RATIONAL gives two entries, numerator then
    // denominator, so 72/1 is {72, 1}.
    std::vector<std::uint32_t> values;
};

struct Directory {
    std::uint32_t offset = 0;
    // Kept in file order with repeats, since the map below sorts its keys and merges equal ones
    // and could show neither mistake.
    std::vector<std::uint16_t> tags;
    std::map<std::uint16_t, Field> fields;
    // Zero means that no directory follows, so the default is something else and cannot pass for a
    // value that was read.
    std::uint32_t next = 1;
};

// Follows the header to the first directory and collects its entries. Any read or offset that
// leaves the file gives nullopt, so the tests can use the result without checking bounds again.
std::optional<Directory> readDirectory(std::span<const std::uint8_t> file) {
    BigEndianReader header(file);
    auto order = header.u16();
    auto magic = header.u16();
    auto offset = header.u32();
    // 0x4D4D is "MM", the big-endian mark, and 42 is the TIFF signature. An empty optional differs
    // from both, so a file too short for the header is refused here as well.
    if (order != 0x4D4D || magic != 42 || !offset || *offset > file.size()) return std::nullopt;
    Directory directory;
    directory.offset = *offset;
    BigEndianReader entries(file.subspan(*offset));
    auto count = entries.u16();
    if (!count) return std::nullopt;
    for (int entry = 0; entry < *count; ++entry) {
        auto tag = entries.u16();
        auto type = entries.u16();
        auto values = entries.u32();
        auto field = entries.bytes(4);
        // The four-byte field comes last in the entry, so having it means the tag, type and count
        // before it were there too, and they can be dereferenced.
        if (!field || (*type != 3 && *type != 4 && *type != 5)) return std::nullopt;
        const std::size_t width = *type == 3 ? 2 : 4;
        // A RATIONAL is two 32-bit numbers, so it is read as twice as many items of width 4.
        const std::size_t items = *type == 5 ? *values * 2 : *values;
        std::span<const std::uint8_t> data = *field;
        // Values of up to four bytes sit in the entry itself; longer ones are replaced by their
        // offset in the file. One strip offset takes 4 bytes and stays inside, while the four
        // SHORTs of tag 258 take 8 and do not.
        if (items * width > 4) {
            auto at = BigEndianReader(*field).u32();
            // The offset is compared first, so the subtraction cannot wrap below zero.
            if (*at > file.size() || items * width > file.size() - *at) return std::nullopt;
            data = file.subspan(*at, items * width);
        }
        Field read{*type, {}};
        BigEndianReader valueReader(data);
        for (std::size_t item = 0; item < items; ++item) {
            read.values.push_back(width == 2 ? *valueReader.u16() : *valueReader.u32());
        }
        directory.tags.push_back(*tag);
        directory.fields[*tag] = std::move(read);
    }
    // The offset of the next directory stands right after the last entry.
    auto next = entries.u32();
    if (!next) return std::nullopt;
    directory.next = *next;
    return directory;
}

TEST(TIFFRepresentation, CarriesTheFieldsReadersNeed) {
    constexpr std::uint16_t shortType = 3, longType = 4, rationalType = 5;
    for (auto size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto pixels = patterned(size);
        auto file = tiffOf(size, pixels);
        auto directory = readDirectory(file);
        ASSERT_TRUE(directory);
        // TIFF wants a directory to begin on an even offset.
        EXPECT_EQ(directory->offset % 2, 0U);
        EXPECT_EQ(directory->next, 0U);
        // Entries must be in ascending order. The match is exact, so a tag added to the writer has
        // to be added here too.
        EXPECT_THAT(directory->tags, ::testing::ElementsAre(254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                                            283, 284, 296, 338));
        auto& fields = directory->fields;
        // Tags 273, 278 and 279 are left out because their values depend on how the writer cuts
        // the strips; they are checked below. In the others, 259 = 1 is no compression, 262 = 2 is
        // RGB, 296 = 2 makes the 72/1 resolution per inch, and 338 = 2 is alpha that is not
        // multiplied into the colours.
        const std::vector<std::pair<std::uint16_t, Field>> expected{
            {254, {longType, {0}}},
            {256, {longType, {static_cast<std::uint32_t>(size.width)}}},
            {257, {longType, {static_cast<std::uint32_t>(size.height)}}},
            {258, {shortType, {8, 8, 8, 8}}},
            {259, {shortType, {1}}},
            {262, {shortType, {2}}},
            {277, {shortType, {4}}},
            {282, {rationalType, {72, 1}}},
            {283, {rationalType, {72, 1}}},
            {284, {shortType, {1}}},
            {296, {shortType, {2}}},
            {338, {shortType, {2}}},
        };
        for (const auto& [tag, field] : expected) {
            SCOPED_TRACE(tag);
            EXPECT_EQ(fields[tag].type, field.type);
            EXPECT_EQ(fields[tag].values, field.values);
        }

        // The strips follow each other to the end of the file and hold the rows as they are.
        ASSERT_EQ(fields[278].type, longType);
        ASSERT_EQ(fields[278].values.size(), 1U);
        const std::uint32_t rowsPerStrip = fields[278].values[0];
        // The strip height is the writer's choice, but zero would break the division below.
        ASSERT_GE(rowsPerStrip, 1U);
        const auto& offsets = fields[273].values;
        const auto& counts = fields[279].values;
        EXPECT_EQ(fields[273].type, longType);
        EXPECT_EQ(fields[279].type, longType);
        // Rounds up, so a short last strip is counted: 7 rows in strips of 3 would give (7 + 3 -
        // 1) / 3 = 3 strips.
        ASSERT_EQ(offsets.size(), (static_cast<std::uint32_t>(size.height) + rowsPerStrip - 1) / rowsPerStrip);
        ASSERT_EQ(counts.size(), offsets.size());
        const std::size_t rowBytes = static_cast<std::size_t>(size.width) * 4;
        // The first strip may begin anywhere; from there on, a strip must start where the one
        // before it ended.
        std::size_t position = offsets[0];
        std::vector<std::uint8_t> strips;
        for (std::size_t strip = 0; strip < offsets.size(); ++strip) {
            SCOPED_TRACE(strip);
            EXPECT_EQ(offsets[strip], position);
            // All strips but the last are full. With 7 rows in strips of 3, the last one holds 7 -
            // 2 * 3 = 1.
            const std::size_t rows = strip + 1 < offsets.size()
                                         ? rowsPerStrip
                                         : static_cast<std::size_t>(size.height) - strip * rowsPerStrip;
            ASSERT_EQ(counts[strip], rows * rowBytes);
            // Must hold before the copy below, which would otherwise run past the end of the file.
            ASSERT_LE(position + counts[strip], file.size());
            strips.insert(strips.end(), file.begin() + static_cast<std::ptrdiff_t>(position),
                          file.begin() + static_cast<std::ptrdiff_t>(position + counts[strip]));
            position += counts[strip];
        }
        // Nothing may follow the last strip, so the directory and its out-of-line values have to
        // come before the strips.
        EXPECT_EQ(position, file.size());
        EXPECT_TRUE(strips == pixels);
    }
}

TEST(TIFFRepresentation, ReadsBackWithThePixelsItWasMadeFrom) {
    // The decoder counts pixels over rows padded to its alignment: room for the 1 x 20000 picture.
    constexpr BitmapImage::Limits limits{1 << 24, 1 << 24};
    for (auto size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto pixels = patterned(size);
        auto again = BitmapImage::decode(tiffOf(size, pixels), limits);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->width(), size.width);
        EXPECT_EQ(again->height(), size.height);
        // Alpha is part of the pattern, so this also fails if the colours were multiplied by it on
        // the way out or back.
        EXPECT_TRUE(again->pixels() == pixels);
    }
}

// libtiff, a reader of its own, complains about nothing and reads the same rows.
std::vector<std::string> libtiffMessages;

// libtiff's handler type has no room for a context pointer, so messages go to a variable outside
// the test. Text beyond 511 characters is cut, and the module name may be null.
void collect(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    libtiffMessages.push_back(std::string(module ? module : "") + ": " + text);
}

TEST(TIFFRepresentation, ReadsBackInLibtiff) {
    // The handlers apply to the whole process; the previous ones are kept to be put back at the
    // end.
    auto previousWarning = TIFFSetWarningHandler(collect);
    auto previousError = TIFFSetErrorHandler(collect);
    for (auto size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        libtiffMessages.clear();
        auto pixels = patterned(size);
        auto file = tiffOf(size, pixels);
        ASSERT_FALSE(file.empty());
        // An anonymous file in memory gives libtiff a real descriptor without a file on disk.
        UniqueFd memory(::memfd_create("picture.tiff", MFD_CLOEXEC));
        ASSERT_TRUE(memory);
        ASSERT_EQ(::write(memory.get(), file.data(), file.size()), static_cast<ssize_t>(file.size()));
        // The write left the position at the end; reading starts from the header.
        ASSERT_EQ(::lseek(memory.get(), 0, SEEK_SET), 0);
        // libtiff closes the descriptor it is given.
        TIFF* tiff = TIFFFdOpen(memory.release(), "picture.tiff", "r");
        ASSERT_NE(tiff, nullptr);
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0, extraCount = 0;
        std::uint16_t* extra = nullptr;
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar));
        // The extra samples come as a count and a pointer into memory that libtiff owns, so they
        // have to be read before TIFFClose.
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
        EXPECT_EQ(width, static_cast<std::uint32_t>(size.width));
        EXPECT_EQ(height, static_cast<std::uint32_t>(size.height));
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(samples, 4);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        ASSERT_EQ(extraCount, 1);
        EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        // TIFFReadScanline fills a whole scanline without knowing the buffer's size, so the two
        // must agree before the first read. At width 16385 that is 65,540 bytes.
        ASSERT_EQ(TIFFScanlineSize(tiff), static_cast<tmsize_t>(size.width) * 4);
        std::vector<std::uint8_t> rows;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
        for (std::uint32_t index = 0; index < height; ++index) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), index, 0), 1);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        // Moving on to another directory must fail, because the file holds one picture.
        EXPECT_FALSE(TIFFReadDirectory(tiff));
        TIFFClose(tiff);
        EXPECT_TRUE(rows == pixels);
        // Checked after TIFFClose, so messages from opening, reading and closing all count.
        EXPECT_THAT(libtiffMessages, ::testing::IsEmpty());
    }
    TIFFSetWarningHandler(previousWarning);
    TIFFSetErrorHandler(previousError);
}

}  // namespace
}  // namespace kavri
