/*
 * Serves a bundle from its folder on disk without caching, so each query looks at the files again.
 * Property list and resource bytes come through one size-limited reader that answers none on
 * failure, and the parsers work on what it returns. Listing the languages and loading a table
 * share the same file prefix, type and tag check.
 */
#include "platform/bundle/bundle.hpp"

#include "core/strict_json.hpp"
#include "core/unique_fd.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri {

namespace {

// Bundle files are small; anything larger is not one of ours.
constexpr off_t maximumFileBytes = 4 << 20;

std::optional<std::vector<std::uint8_t>> readSmallFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check
    // below then turns it away. O_NOFOLLOW refuses a link only in the last path component.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // A read may deliver fewer bytes than asked for, so it repeats until the size reported by
    // fstat is filled. A file that shrank meanwhile yields a count of 0 and the result is none,
    // not a partly filled buffer.
    while (done < bytes.size()) {
        ssize_t count = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (count <= 0) return std::nullopt;
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

constexpr std::string_view tablePrefix = "Localizable.";
constexpr std::string_view tableType = "json";

// Language tags are letters, digits and hyphens; anything else names no localisation.
bool isLanguageTag(std::string_view text) {
    return !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") ==
                                std::string_view::npos;
}

// The folder of the running executable, or the current folder when the link cannot be read.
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
    // A slash in either part could lead out of Resources, so such a name finds nothing.
    if (file.find('/') != std::string::npos) return std::nullopt;
    return readSmallFile(root_ / "Contents" / "Resources" / file);
}

std::vector<std::string> FolderBundle::localizations() const {
    std::vector<std::string> languages;
    std::error_code error;
    // A missing folder sets the error and the loop never starts, which gives an empty list.
    for (std::filesystem::directory_iterator entry(root_ / "Contents" / "Resources", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(tablePrefix) || entry->path().extension() != "." + std::string(tableType)) continue;
        // For "Localizable.en-GB.json" this takes 22 - 12 - 4 - 1 = 5 characters from index 12,
        // "en-GB"; the final 1 is the dot before the type.
        std::string language = name.substr(tablePrefix.size(), name.size() - tablePrefix.size() - tableType.size() - 1);
        if (isLanguageTag(language) && entry->is_regular_file(error)) languages.push_back(std::move(language));
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

std::optional<LocalizationTable> Bundle::localizationTable(std::string_view language) const {
    // The language becomes part of a file name, so it is checked before any path is built from it.
    if (!isLanguageTag(language)) return std::nullopt;
    auto bytes = resource(std::string(tablePrefix) + std::string(language), tableType);
    if (!bytes) return std::nullopt;
    try {
        auto document = StrictJson("invalid table").parse(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!document.is_object()) return std::nullopt;
        LocalizationTable table;
        for (const auto& [key, value] : document.items()) {
            // A single value that is no text rejects the whole table, so callers never get a
            // partial one.
            if (!value.is_string()) return std::nullopt;
            table.emplace(key, value.get<std::string>());
        }
        return table;
    } catch (const KavriError&) {
        return std::nullopt;
    }
}

std::optional<std::filesystem::path> FolderBundle::resourceFolder() const {
    auto folder = root_ / "Contents" / "Resources";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

const Bundle& Bundle::main() {
    // Built on the first call and kept; the program's folder is not looked up again.
    static const FolderBundle bundle(programFolder());
    return bundle;
}

}  // namespace kavri
