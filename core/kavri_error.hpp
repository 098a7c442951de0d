#pragma once

#include <stdexcept>
#include <string>

namespace kavri {

// The program's one error type. Protocol and validation faults carry a fixed English text;
// faults meant for the user carry a Korean text that went through L.
class KavriError : public std::runtime_error {
public:
    static KavriError invalid(std::string message) { return KavriError(std::move(message)); }

private:
    explicit KavriError(std::string message) : std::runtime_error(std::move(message)) {}
};

}  // namespace kavri
