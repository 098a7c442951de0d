#pragma once

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kavri {

using Uuid = boost::uuids::uuid;

// UUIDs as the platform writes them: 36 characters, upper case.
std::string uuidText(const Uuid& id);
// Lower-case form, for the few places that ask for it.
std::string uuidLowerText(const Uuid& id);
// Accepts exactly the 36-character form with hexadecimal digits in either case.
std::optional<Uuid> parseUuid(std::string_view text);
Uuid randomUuid();

}  // namespace kavri
