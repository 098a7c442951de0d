/*
 * Lets platform calls be checked in one statement: zero returns normally, any other status throws.
 */
#include "KavriMac/media/os_status.hpp"

#include "core/kavri_error.hpp"

#include <string>

namespace kavri {

void check(std::int32_t status, std::string_view operation) {
    if (status != 0) {
        throw KavriError::invalid(std::string(operation) + ": OSStatus " + std::to_string(status));
    }
}

}  // namespace kavri
