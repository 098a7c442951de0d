#include "KavriMac/clipboard/clip_history.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Cursor cursor(data, size);
    // A preview budget, then a history file as a device writes it (or any text the Mac copied).
    std::size_t budget = cursor.u16();
    auto body = fuzz::text(cursor.rest());

    auto preview = ClipHistory::preview(body, budget);
    KAVRI_FUZZ_CHECK(preview.truncated ? preview.text.size() <= budget : preview.text == body);
    KAVRI_FUZZ_CHECK(preview.truncated == (body.size() > budget));
    // Texts reach the preview as valid UTF-8 (the pasteboard's strings, JSON's texts); only
    // those are cut at whole characters.
    fuzz::tolerate([&] {
        (void)nlohmann::json(body).dump();
        KAVRI_FUZZ_CHECK(body.starts_with(preview.text));
    });

    fuzz::tolerate([&] {
        auto json = nlohmann::ordered_json::parse(body);
        auto history = json.get<ClipHistory>();
        nlohmann::ordered_json written = history;
        KAVRI_FUZZ_CHECK(written.get<ClipHistory>() == history);
        for (const auto& entry : history.entries) ClipHistory::key(entry.hostMac, entry.hostEpoch, entry.hostID);
        history.trimUnpinned();
    });
    return 0;
}
