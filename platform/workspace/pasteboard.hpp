#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri {

// Type names of the pasteboard, as the system spells them.
struct PasteboardType {
    static constexpr std::string_view string = "public.utf8-plain-text";
    static constexpr std::string_view png = "public.png";
    static constexpr std::string_view tiff = "public.tiff";
    static constexpr std::string_view fileURL = "public.file-url";
};

// One item on the pasteboard: its representations, one per type, in the order they were set.
class PasteboardItem {
public:
    // Replaces an earlier representation of the same type.
    void setData(std::string_view type, std::vector<std::uint8_t> bytes);
    void setString(std::string_view type, std::string_view text);
    const std::vector<std::uint8_t>* data(std::string_view type) const;
    std::vector<std::string> types() const;

    static PasteboardItem fileURL(const std::filesystem::path& path);

private:
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> representations_;
};

// The general pasteboard, shaped as the program uses it. The change count moves on every
// clearContents() (the start of every copy), never on the writes that follow it.
// Main thread only in the program; the simulation also tolerates other threads.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() const = 0;
    // The types of every item on the pasteboard, each once, in the order they appear.
    virtual std::vector<std::string> types() const = 0;
    // The first item's text of `type`, when it is there and valid UTF-8.
    virtual std::optional<std::string> string(std::string_view type) const = 0;
    virtual std::optional<std::vector<std::uint8_t>> data(std::string_view type) const = 0;
    // Every file URL on the pasteboard, in item order (reading file URLs only).
    virtual std::vector<std::filesystem::path> fileURLs() const = 0;

    // Takes ownership of the pasteboard for a new copy; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    // Adds to the first item (made when there is none).
    virtual bool setString(std::string_view text, std::string_view type) = 0;
    virtual bool setData(std::span<const std::uint8_t> bytes, std::string_view type) = 0;
    // Adds whole items, e.g. PasteboardItem::fileURL(path).
    virtual bool writeItems(std::vector<PasteboardItem> items) = 0;

    // The process's general pasteboard.
    static std::shared_ptr<Pasteboard> general();

    // Whether `bytes` can be a string on the pasteboard: well-formed UTF-8 (no surrogates, no
    // overlong forms, nothing past U+10FFFF).
    static bool isText(std::span<const std::uint8_t> bytes);
};

// The pasteboard of this machine: kept in memory, set up and inspected by tests.
class SimulatedPasteboard : public Pasteboard {
public:
    SimulatedPasteboard();

    std::int64_t changeCount() const override;
    std::vector<std::string> types() const override;
    std::optional<std::string> string(std::string_view type) const override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::vector<std::filesystem::path> fileURLs() const override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;
    bool setData(std::span<const std::uint8_t> bytes, std::string_view type) override;
    bool writeItems(std::vector<PasteboardItem> items) override;

    // Another application's copy: clears the pasteboard and writes `items` in one step.
    std::int64_t copy(std::vector<PasteboardItem> items);
    std::int64_t copyText(std::string_view text, std::vector<std::string> extraTypes = {});
    std::vector<PasteboardItem> items() const;

private:
    mutable std::mutex mutex_;
    std::int64_t changeCount_;
    std::vector<PasteboardItem> items_;
};

}  // namespace kavri
