#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kavri::testing {

// A fresh folder of the user's own (mode 0700) under the system's temporary folder, named
// "<prefix>-XXXXXX", removed with all it holds when the object goes. A member of a fixture
// should be declared before the members that keep files in it open, so it goes after them.
class TemporaryFolder {
public:
    // Throws when the folder cannot be made, so a test never runs against a folder it lacks.
    explicit TemporaryFolder(std::string_view prefix) {
        const std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
        std::string name = pattern;  // mkdtemp may leave a tried name behind when it fails
        if (::mkdtemp(name.data()) == nullptr) {
            const int error = errno;
            throw std::runtime_error("cannot make the temporary folder " + pattern + ": " + std::strerror(error));
        }
        path_ = name;
    }
    ~TemporaryFolder() {
        std::error_code ignored;  // a destructor must not throw; a leftover folder is harmless
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kavri::testing
