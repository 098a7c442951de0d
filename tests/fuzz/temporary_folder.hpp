#pragma once

#include "tests/fuzz/fuzz_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

namespace kavri::fuzz {

// One private folder for a target's whole run, removed when the process ends.
inline const std::filesystem::path& temporaryFolder(const char* name) {
    static const std::filesystem::path folder = [name] {
        std::string pattern = std::string("/tmp/kavri-fuzz-") + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(temporaryFolder(nullptr), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) fail("cannot write the input file");
}

}  // namespace kavri::fuzz
