#pragma once

#include "core/kavri_error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// What every fuzz target shares: the refusals a reader is allowed to answer with, a check that
// stops the run, and a cursor that cuts one input into the pieces of a structured one.
namespace kavri::fuzz {

// Runs `read` and swallows the errors a reader reports bad input with. Anything else (a
// standard library exception, a crash, a sanitizer report) ends the run as a finding.
template <class Read>
void tolerate(Read&& read) {
    try {
        read();
    } catch (const KavriError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define KAVRI_FUZZ_CHECK(condition) \
    do {                            \
        if (!(condition)) ::kavri::fuzz::fail(#condition); \
    } while (false)

class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

    bool empty() const { return data_.empty(); }
    std::uint8_t byte() {
        if (data_.empty()) return 0;
        std::uint8_t value = data_.front();
        data_ = data_.subspan(1);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
    // Up to `count` bytes; fewer at the end.
    std::span<const std::uint8_t> bytes(std::size_t count) {
        count = std::min(count, data_.size());
        auto piece = data_.first(count);
        data_ = data_.subspan(count);
        return piece;
    }
    std::span<const std::uint8_t> rest() { return bytes(data_.size()); }

private:
    std::span<const std::uint8_t> data_;
};

inline std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kavri::fuzz
