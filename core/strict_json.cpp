#include "core/strict_json.hpp"

namespace kavri {
namespace {

struct TooDeep {};

}  // namespace

template <typename Document>
Document StrictJson::parseDocument(std::string_view text) {
    // The callback sees each container before it is built, with the number of containers around it.
    auto refuseDeep = [](int depth, nlohmann::json::parse_event_t event, Document&) {
        if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maximumDepth)
            throw TooDeep{};
        return true;
    };
    // The parser takes a NUL for the end of its input and would ignore what follows; JSON never
    // holds a raw NUL, so the whole text is refused instead.
    if (text.find('\0') != std::string_view::npos)
        throw nlohmann::json::parse_error::create(101, 0, "JSON holds a NUL byte", nullptr);
    try {
        return Document::parse(text.begin(), text.end(), refuseDeep);
    } catch (const TooDeep&) {
        throw nlohmann::json::parse_error::create(101, 0, "JSON nested too deeply", nullptr);
    }
}

template nlohmann::json StrictJson::parseDocument<nlohmann::json>(std::string_view);
template nlohmann::ordered_json StrictJson::parseDocument<nlohmann::ordered_json>(std::string_view);

StrictJson::Json StrictJson::parse(std::string_view text) const {
    try {
        return parseDocument<Json>(text);
    } catch (const nlohmann::json::exception&) {
        throw failure();
    }
}

}  // namespace kavri
