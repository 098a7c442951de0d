#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavri::cf {

// The small part of the platform's reference-counted objects that the audio plug-in and its
// host exchange: texts, booleans, numbers, UUIDs, URLs and bundles. Objects cross between the
// plug-in module and its host, each with its own copy of this code, so every object carries
// the function that frees it; whichever side releases the last reference calls the maker's.

enum class TypeID : std::uint32_t { string = 1, boolean, number, uuid, url, bundle };

struct Object {
    static constexpr std::int32_t immortal = -1;

    constexpr Object(TypeID type, std::int32_t references, void (*destroy)(const Object*))
        : type(type), references(references), destroy(destroy) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    TypeID type;
    mutable std::atomic<std::int32_t> references;  // immortal: never counted, never freed
    void (*destroy)(const Object*);
};
using TypeRef = const Object*;

// A text in UTF-8. Constants are immortal objects over static text.
struct String : Object {
    constexpr String(std::string_view text, std::int32_t references = immortal,
                     void (*destroy)(const Object*) = nullptr)
        : Object(TypeID::string, references, destroy), bytes(text.data()), length(text.size()) {}

    std::string_view text() const { return {bytes, length}; }

    const char* bytes;
    std::size_t length;
};
using StringRef = const String*;

struct Boolean : Object {
    constexpr explicit Boolean(bool value) : Object(TypeID::boolean, immortal, nullptr), value(value) {}
    bool value;
};
using BooleanRef = const Boolean*;

struct Number : Object {
    Number(std::int64_t integer, double real, bool isReal, void (*destroy)(const Object*))
        : Object(TypeID::number, 1, destroy), integer(integer), real(real), isReal(isReal) {}
    std::int64_t integer;
    double real;
    bool isReal;
};
using NumberRef = const Number*;

struct UUIDBytes {
    std::uint8_t bytes[16];
};
static_assert(sizeof(UUIDBytes) == 16);

struct UUID : Object {
    UUID(const UUIDBytes& bytes, void (*destroy)(const Object*)) : Object(TypeID::uuid, 1, destroy), bytes(bytes) {}
    UUIDBytes bytes;
};
using UUIDRef = const UUID*;

struct URL : Object {
    URL(std::string path, void (*destroy)(const Object*)) : Object(TypeID::url, 1, destroy), path(std::move(path)) {}
    std::string path;  // a file path
};
using URLRef = const URL*;

struct Bundle : Object {
    Bundle(std::string identifier, std::string folder)
        : Object(TypeID::bundle, immortal, nullptr), identifier(std::move(identifier)), folder(std::move(folder)) {}
    std::string identifier;
    std::string folder;
};
using BundleRef = const Bundle*;

// Null-safe; answers its argument.
TypeRef retain(TypeRef object);
void release(TypeRef object);
// The count of a counted object; immortal ones answer a negative number.
std::int32_t retainCount(TypeRef object);

BooleanRef booleanTrue();
BooleanRef booleanFalse();
BooleanRef boolean(bool value);

// Null unless `object` is of that type.
StringRef asString(TypeRef object);
BooleanRef asBoolean(TypeRef object);
NumberRef asNumber(TypeRef object);
UUIDRef asUUID(TypeRef object);
URLRef asURL(TypeRef object);

StringRef createString(std::string_view text);
bool stringEqual(StringRef a, StringRef b);

NumberRef createNumber(std::int32_t value);
NumberRef createNumber(double value);
// The number as a signed 32-bit integer: a real is truncated toward zero and held to the
// 32-bit range (NaN is 0); a wide integer is cut to 32 bits.
std::int32_t numberInt32(NumberRef number);

// Null when the bytes cannot be made into an object (never on this machine).
UUIDRef createUUID(const UUIDBytes& bytes);
bool uuidEqual(UUIDRef a, UUIDRef b);

URLRef createFileURL(std::string path);

// A bundle loaded into this process with that identifier, or null. Not retained. A module
// belongs to a bundle when it lies in <bundle>/Contents/MacOS and <bundle>/Contents/Info.plist
// names the identifier.
BundleRef bundleWithIdentifier(StringRef identifier);
// <bundle>/Contents/Resources/<name>.<type> when that file exists, else null.
URLRef copyResourceURL(BundleRef bundle, std::string_view name, std::string_view type);

// A one-line description on standard error, as the platform's debugging printer does.
std::string describe(TypeRef object);
void show(TypeRef object);

}  // namespace kavri::cf
