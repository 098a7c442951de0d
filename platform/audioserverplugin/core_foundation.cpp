/*
 * Implements a small set of reference-counted objects (strings, booleans, numbers, UUIDs and file
 * URLs) and finds bundles among the modules loaded in the process. Each object carries a type tag,
 * an atomic count and a destroy function, which release calls when the last reference goes. The
 * create functions and copyResourceURL hand out new objects that the caller must release. Bundles
 * differ: they sit in a table guarded by its own mutex, and callers only borrow them.
 */
#include "platform/audioserverplugin/core_foundation.hpp"

#include <link.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kavri::cf {
namespace {

// constinit makes these ready before any dynamic initializer runs. Each truth value has one
// object, so booleanTrue() and boolean(true) return the same address.
constinit Boolean trueObject(true);
constinit Boolean falseObject(false);

// The base String only points at its text, while this type also owns it. The base is built before
// `storage` exists, so it starts with an empty view and is pointed at the text in the body.
// Copying such an object would leave the copy pointing into the original.
struct OwnedString final : String {
    explicit OwnedString(std::string text)
        : String(std::string_view{}, 1, &destroyString), storage(std::move(text)) {
        bytes = storage.data();
        length = storage.size();
    }
    static void destroyString(const Object* object) { delete static_cast<const OwnedString*>(object); }
    std::string storage;
};

// destroy receives a plain Object, so each type has a function that casts back to the concrete
// type before deleting.
void destroyNumber(const Object* object) { delete static_cast<const Number*>(object); }
void destroyUUID(const Object* object) { delete static_cast<const UUID*>(object); }
void destroyURL(const Object* object) { delete static_cast<const URL*>(object); }

// A real cut toward zero, held to the integer's range; NaN is 0. A plain cast of a value out
// of range is undefined.
template <typename Int>
Int truncateToInteger(double value) {
    if (std::isnan(value)) return 0;
    // Both bounds are exact doubles: -2^(n-1) and 2^(n-1).
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    // The highest 64-bit integer, 2^63 - 1, has no exact double, so the test uses 2^63 with >=.
    // For 32 bits, 3e9 gives 2147483647 and -2.9 gives -2.
    constexpr double pastHighest = -lowest;
    if (value <= lowest) return std::numeric_limits<Int>::min();
    if (value >= pastHighest) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// The tag alone decides the cast, so T and `type` must belong together. Null or another type gives
// null.
template <typename T>
const T* as(TypeRef object, TypeID type) {
    return object != nullptr && object->type == type ? static_cast<const T*>(object) : nullptr;
}

// The identifier an Info.plist names, read as the one key this code needs.
std::optional<std::string> plistIdentifier(const std::filesystem::path& plist) {
    std::ifstream file(plist);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string key = "<key>CFBundleIdentifier</key>";
    auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    // A plain text search, not an XML parse: it takes the first string element after the key, and
    // entities such as &amp; stay as written.
    at = text.find("<string>", at + key.size());
    if (at == std::string::npos) return std::nullopt;
    // Skips the 8 characters of the opening tag.
    at += 8;
    const auto end = text.find("</string>", at);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(at, end - at);
}

// Called by dl_iterate_phdr for each loaded module. The main program is reported with an empty
// name and skipped; returning 0 continues the walk.
int collectModule(dl_phdr_info* info, std::size_t, void* data) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
    }
    return 0;
}

struct BundleTable {
    std::mutex mutex;
    // Held through unique_ptr so that a growing vector does not move a Bundle whose address a
    // caller already has.
    std::vector<std::unique_ptr<Bundle>> bundles;  // found bundles live as long as the process
};

BundleTable& bundleTable() {
    static BundleTable table;
    return table;
}

}  // namespace

TypeRef retain(TypeRef object) {
    // A negative count marks an object that is not counted; retain and release both leave it
    // alone.
    if (object != nullptr && object->references.load(std::memory_order_relaxed) >= 0) {
        object->references.fetch_add(1, std::memory_order_relaxed);
    }
    return object;
}

void release(TypeRef object) {
    if (object == nullptr || object->references.load(std::memory_order_relaxed) < 0) return;
    // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
    // order makes other threads' earlier writes to the object visible before it is destroyed.
    if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && object->destroy != nullptr) {
        object->destroy(object);
    }
}

std::int32_t retainCount(TypeRef object) {
    return object == nullptr ? 0 : object->references.load(std::memory_order_relaxed);
}

BooleanRef booleanTrue() { return &trueObject; }
BooleanRef booleanFalse() { return &falseObject; }
BooleanRef boolean(bool value) { return value ? &trueObject : &falseObject; }

StringRef asString(TypeRef object) { return as<String>(object, TypeID::string); }
BooleanRef asBoolean(TypeRef object) { return as<Boolean>(object, TypeID::boolean); }
NumberRef asNumber(TypeRef object) { return as<Number>(object, TypeID::number); }
UUIDRef asUUID(TypeRef object) { return as<UUID>(object, TypeID::uuid); }
URLRef asURL(TypeRef object) { return as<URL>(object, TypeID::url); }

// Copies the text, so the view need not outlive the call.
StringRef createString(std::string_view text) { return new OwnedString(std::string(text)); }

// Null equals nothing, not even another null.
bool stringEqual(StringRef a, StringRef b) { return a != nullptr && b != nullptr && a->text() == b->text(); }

NumberRef createNumber(std::int32_t value) { return new Number(value, value, false, &destroyNumber); }
NumberRef createNumber(double value) {
    // Both forms are stored: 2.7 keeps real 2.7 and integer 2.
    return new Number(truncateToInteger<std::int64_t>(value), value, true, &destroyNumber);
}

// Reals are held to the range, but integers keep their low 32 bits: a real 3e9 gives 2147483647,
// while an integer 2^32 + 5 gives 5.
std::int32_t numberInt32(NumberRef number) {
    if (number == nullptr) return 0;
    if (number->isReal) return truncateToInteger<std::int32_t>(number->real);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(number->integer)));
}

UUIDRef createUUID(const UUIDBytes& bytes) { return new UUID(bytes, &destroyUUID); }

bool uuidEqual(UUIDRef a, UUIDRef b) {
    if (a == nullptr || b == nullptr) return false;
    for (int i = 0; i < 16; ++i) {
        if (a->bytes.bytes[i] != b->bytes.bytes[i]) return false;
    }
    return true;
}

URLRef createFileURL(std::string path) { return new URL(std::move(path), &destroyURL); }

BundleRef bundleWithIdentifier(StringRef identifier) {
    if (identifier == nullptr) return nullptr;
    auto& table = bundleTable();
    // Held through the search and the file reads, so two threads asking for the same bundle cannot
    // both add it. A failed search is not remembered, and a module loaded later can still be
    // found.
    std::lock_guard lock(table.mutex);
    for (const auto& bundle : table.bundles) {
        if (bundle->identifier == identifier->text()) return bundle.get();
    }
    std::vector<std::string> modules;
    dl_iterate_phdr(&collectModule, &modules);
    for (const auto& module : modules) {
        const std::filesystem::path macos = std::filesystem::path(module).parent_path();
        const std::filesystem::path contents = macos.parent_path();
        if (macos.filename() != "MacOS" || contents.filename() != "Contents") continue;
        const auto found = plistIdentifier(contents / "Info.plist");
        if (!found || *found != identifier->text()) continue;
        table.bundles.push_back(std::make_unique<Bundle>(*found, contents.parent_path().string()));
        return table.bundles.back().get();
    }
    return nullptr;
}

URLRef copyResourceURL(BundleRef bundle, std::string_view name, std::string_view type) {
    if (bundle == nullptr) return nullptr;
    std::string file(name);
    // Name "logo" with type "png" gives logo.png; an empty type adds no dot.
    if (!type.empty()) file.append(".").append(type);
    const auto path = std::filesystem::path(bundle->folder) / "Contents" / "Resources" / file;
    std::error_code error;
    // The error_code overload returns false on a failed lookup instead of throwing, so the caller
    // gets null.
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    return createFileURL(path.string());
}

std::string describe(TypeRef object) {
    if (object == nullptr) return "(null)";
    switch (object->type) {
        case TypeID::string: return "\"" + std::string(static_cast<StringRef>(object)->text()) + "\"";
        case TypeID::boolean: return static_cast<BooleanRef>(object)->value ? "true" : "false";
        case TypeID::number: {
            const auto* number = static_cast<NumberRef>(object);
            // std::to_string prints reals with six decimals, so 0.5 reads 0.500000 and very small
            // values read as zero.
            return number->isReal ? std::to_string(number->real) : std::to_string(number->integer);
        }
        case TypeID::uuid: return "<uuid>";
        case TypeID::url: return "file://" + static_cast<URLRef>(object)->path;
        case TypeID::bundle: return "<bundle " + static_cast<BundleRef>(object)->identifier + ">";
    }
    // Reached only for a tag that has no case above.
    return "<object>";
}

void show(TypeRef object) { std::fprintf(stderr, "%s\n", describe(object).c_str()); }

}  // namespace kavri::cf
