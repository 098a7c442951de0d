#pragma once

#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/temporary_folder.hpp"

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace kavri::fuzz {

// One private folder for a target's whole run, removed when the process ends.
inline const std::filesystem::path& temporaryFolder(const char* name) {
    static const testing::TemporaryFolder folder(std::string("kavri-fuzz-") + name);
    return folder.path();
}

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail("cannot write the input file");
}

}  // namespace kavri::fuzz
