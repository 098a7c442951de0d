/*
 * Serves a machine name and an arrow cursor size from one process-wide object. The host name fills
 * the name at construction and on reset, the setters replace either value, and a mutex guards each
 * access once the object exists.
 */
#include "platform/workspace/computer.hpp"

#include <unistd.h>

#include <array>
#include <utility>

namespace kavri {
namespace {

std::optional<std::string> machineName() {
    std::array<char, 256> name{};
    // The last byte is withheld from the call and stays zero, so a cut name still ends.
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name.data());
}

}  // namespace

Computer& Computer::current() { return SimulatedComputer::shared(); }

SimulatedComputer& SimulatedComputer::shared() {
    static SimulatedComputer computer;
    return computer;
}

SimulatedComputer::SimulatedComputer() : name_(machineName()) {}

void SimulatedComputer::reset() {
    // Fetched before locking, so readers do not wait on the system call.
    auto name = machineName();
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    cursor_ = standardArrowCursor;
}

void SimulatedComputer::setLocalizedName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void SimulatedComputer::setArrowCursorSize(Size size) {
    std::lock_guard lock(mutex_);
    cursor_ = size;
}

std::optional<std::string> SimulatedComputer::localizedName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

Size SimulatedComputer::arrowCursorSize() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}

}  // namespace kavri
