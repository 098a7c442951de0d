#include "platform/workspace/bitmap_image.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits keep each run quick; the limit checks themselves are part of what is read.
    constexpr BitmapImage::Limits limits{1U << 20, 1 << 18};
    auto image = BitmapImage::decode({data, size}, limits);
    if (!image) return 0;
    KAVRI_FUZZ_CHECK(image->width() > 0 && image->height() > 0);
    KAVRI_FUZZ_CHECK(static_cast<std::int64_t>(image->width()) * image->height() <= limits.maximumPixels);
    KAVRI_FUZZ_CHECK(image->pixels().size() == static_cast<std::size_t>(image->width()) * image->height() * 4);
    // What the pasteboard is given must read back as the same picture.
    if (auto png = image->pngRepresentation()) {
        auto again = BitmapImage::decode(*png, {png->size(), limits.maximumPixels});
        KAVRI_FUZZ_CHECK(again && again->width() == image->width() && again->height() == image->height());
    }
    return 0;
}
