/*
 * Plants the input as a defaults file, reads several keys through it in different types, then
 * writes one value and expects it back.
 */
#include "platform/defaults/user_defaults.hpp"
#include "tests/fuzz/temporary_folder.hpp"

using namespace kavri;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzz::temporaryFolder("defaults");
    const auto path = folder / "defaults.json";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    fuzz::writeFile(path, {data, size});
    {
        FileUserDefaults defaults(path);
        for (auto key : {"", "a", "enabled", "name", "statistics"}) {
            defaults.value(key);
            defaults.boolean(key);
            defaults.string(key);
        }
        // The first write keeps whatever the old file held and lands a readable one.
        defaults.set("fuzz", 7);
    }
    // The first instance is gone by now, so the value has to come from the file rather than from
    // its memory.
    FileUserDefaults reread(path);
    KAVRI_FUZZ_CHECK(reread.value("fuzz") == nlohmann::json(7));
    return 0;
}
