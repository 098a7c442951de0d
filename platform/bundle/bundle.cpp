#include "platform/bundle/bundle.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri {

namespace {

// Bundle files are small; anything larger is not one of ours.
constexpr off_t maximumFileBytes = 4 << 20;

std::optional<std::vector<std::uint8_t>> readSmallFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (count <= 0) return std::nullopt;
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

std::filesystem::path programFolder() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : program.parent_path();
}

}  // namespace

std::optional<PropertyList> FolderBundle::infoDictionary() const {
    auto bytes = readSmallFile(root_ / "Contents" / "Info.plist");
    return bytes ? PropertyList::parse(*bytes) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> FolderBundle::resource(std::string_view name, std::string_view type) const {
    std::string file(name);
    file.append(".").append(type);
    if (file.find('/') != std::string::npos) return std::nullopt;
    return readSmallFile(root_ / "Contents" / "Resources" / file);
}

const Bundle& Bundle::main() {
    static const FolderBundle bundle(programFolder());
    return bundle;
}

}  // namespace kavri
