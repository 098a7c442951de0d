#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavri {

// What bounds a clipboard transfer; the frame header and control validation use these too.
struct Clipboard {
    static constexpr std::int64_t chunkBytes = 131072;
    static constexpr std::int64_t window = 262144;
    static constexpr std::int64_t maximumBytes = 1073741824;

    // What one clipboard item is: an image with its type identifier, a file with its name, or a text.
    class Kind {
    public:
        enum class Case { image, file, text };

        static Kind image(std::string typeIdentifier) { return Kind(Case::image, std::move(typeIdentifier)); }
        static Kind file(std::string name) { return Kind(Case::file, std::move(name)); }
        static Kind text() { return Kind(Case::text, {}); }

        // Parses "text", "image:<type>" or "file:<name>"; a file name is made safe on the way in,
        // so a kind read from a device always names a safe file.
        static std::optional<Kind> fromDescriptor(std::string_view descriptor);

        // A received file name cut to one safe component; may be empty.
        static std::string safeName(std::string_view name);

        std::string descriptor() const;
        Case which() const { return case_; }
        // The image's type identifier or the file's name; empty for a text.
        const std::string& value() const { return value_; }

        bool operator==(const Kind&) const = default;

    private:
        Kind(Case kindCase, std::string value) : case_(kindCase), value_(std::move(value)) {}

        Case case_;
        std::string value_;
    };

    // The folder in the user's Downloads folder that receives files: the Mac's alone, so it is
    // defined with the clipboard's host side (KavriMac/clipboard/download_folder.hpp).
    struct Folder;
};

}  // namespace kavri
