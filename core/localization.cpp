/*
 * Looks up a text's translation in a process-wide table and fills in its arguments. L copies the
 * pattern while holding the lock and formats the copy after releasing it, so setTable may replace
 * the table meanwhile. The formatter scans once from left to right and writes whatever it cannot
 * fill as it stands.
 */
#include "core/localization.hpp"

#include <charconv>
#include <mutex>
#include <vector>

namespace kavri {
namespace {

std::mutex tableLock;
std::map<std::string, std::string, std::less<>>& currentTable() {
    static std::map<std::string, std::string, std::less<>> table;
    return table;
}

std::string argumentText(const LocalizedArgument& argument) {
    if (const auto* number = std::get_if<std::int64_t>(&argument)) return std::to_string(*number);
    return std::get<std::string>(argument);
}

// Fills "%@", "%d", "%ld", "%lld" and their positional forms "%N$..." from the arguments.
std::string format(std::string_view text, const std::vector<LocalizedArgument>& arguments) {
    std::string result;
    result.reserve(text.size());
    // Next argument for specifiers without a position. Positional ones leave it alone: "%2$@ %d"
    // with 7 and "a" gives "a 7".
    std::size_t next = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%' || index + 1 == text.size()) {
            result += text[index];
            continue;
        }
        if (text[index + 1] == '%') {
            result += '%';
            ++index;
            continue;
        }
        std::size_t cursor = index + 1;
        std::size_t position = next;
        std::size_t digitsEnd = cursor;
        while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') ++digitsEnd;
        // Digits count as a position only when "$" follows; otherwise cursor stays on them, no
        // specifier matches and the text is kept.
        bool positional = digitsEnd > cursor && digitsEnd < text.size() && text[digitsEnd] == '$';
        if (positional) {
            std::size_t number = 0;
            auto parsed = std::from_chars(text.data() + cursor, text.data() + digitsEnd, number);
            // Positions start at 1, so 0 would wrap in the subtraction below; a number too large
            // for size_t is refused here as well.
            if (parsed.ec != std::errc() || number == 0) {
                result += text[index];
                continue;
            }
            position = number - 1;
            cursor = digitsEnd + 1;
        }
        std::string_view rest = text.substr(cursor);
        std::size_t length = 0;
        for (std::string_view specifier : {"@", "lld", "ld", "d"}) {
            if (rest.starts_with(specifier)) {
                length = specifier.size();
                break;
            }
        }
        if (length == 0 || position >= arguments.size()) {
            // Only the percent sign is written here; the following turns copy the rest, so "%d"
            // without an argument stays "%d".
            result += text[index];
            continue;
        }
        result += argumentText(arguments[position]);
        if (!positional) ++next;
        // Stops on the specifier's last character, as the loop adds one more. Inserted text is
        // never scanned, so a "%" inside an argument stays literal.
        index = cursor + length - 1;
    }
    return result;
}

}  // namespace

void Localization::setTable(std::map<std::string, std::string, std::less<>> table) {
    std::lock_guard lock(tableLock);
    currentTable() = std::move(table);
}

std::string L(std::string_view key, std::initializer_list<LocalizedArgument> arguments) {
    std::string pattern;
    {
        std::lock_guard lock(tableLock);
        auto found = currentTable().find(key);
        pattern = found == currentTable().end() ? std::string(key) : found->second;
    }
    return format(pattern, std::vector<LocalizedArgument>(arguments));
}

}  // namespace kavri
