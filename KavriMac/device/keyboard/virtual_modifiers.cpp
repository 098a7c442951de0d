/*
 * Turns taps on on-screen modifier keys, and text typed with them, into messages for the host.
 * tap() moves a modifier between off, latched and locked; a latch stays local until a stroke uses
 * it, so only locking and unlocking send a key. type() chooses between plain text, shifted text
 * and key strokes made by begin() and end(), using the character tables below. begin() records in
 * wrapping_ the modifiers it pressed, and end() or reset() must follow to release them.
 */
#include "KavriMac/device/keyboard/virtual_modifiers.hpp"

#include "KavriMac/wire/control.hpp"
#include "KavriMac/wire/grapheme_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace kavri {
namespace {

constexpr std::uint16_t controlKey = 59;
constexpr std::uint16_t optionKey = 58;
constexpr std::uint16_t commandKey = 55;
constexpr std::uint16_t shiftKey = 56;
constexpr std::uint16_t capsLockKey = 57;

struct TableEntry {
    const char* character;
    std::uint16_t code;
};

// Characters typed without Shift on a US ANSI Mac keyboard; the jamo are the 2-set Korean layout
// on the same keys.
constexpr TableEntry plainEntries[] = {
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},   {"c", 8},  {"v", 9},
    {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"1", 18},  {"2", 19}, {"3", 20},
    {"4", 21}, {"6", 22}, {"5", 23}, {"=", 24}, {"9", 25}, {"7", 26}, {"-", 27}, {"8", 28},  {"0", 29}, {"]", 30},
    {"o", 31}, {"u", 32}, {"[", 33}, {"i", 34}, {"p", 35}, {"\n", 36}, {"\r", 36}, {"l", 37}, {"j", 38}, {"'", 39},
    {"k", 40}, {";", 41}, {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {"\t", 48}, {" ", 49},
    {"`", 50}, {"ㅂ", 12}, {"ㅈ", 13}, {"ㄷ", 14}, {"ㄱ", 15}, {"ㅅ", 17}, {"ㅛ", 16}, {"ㅕ", 32}, {"ㅑ", 34},
    {"ㅐ", 31}, {"ㅔ", 35}, {"ㅁ", 0}, {"ㄴ", 1}, {"ㅇ", 2}, {"ㄹ", 3}, {"ㅎ", 5}, {"ㅗ", 4}, {"ㅓ", 38}, {"ㅏ", 40},
    {"ㅣ", 37}, {"ㅋ", 6}, {"ㅌ", 7}, {"ㅊ", 8}, {"ㅍ", 9}, {"ㅠ", 11}, {"ㅜ", 45}, {"ㅡ", 46},
};

// Characters typed with Shift on the same layouts.
constexpr TableEntry shiftedEntries[] = {
    {"!", 18}, {"@", 19}, {"#", 20}, {"$", 21}, {"%", 23}, {"^", 22}, {"&", 26}, {"*", 28}, {"(", 25}, {")", 29},
    {"_", 27}, {"+", 24}, {"{", 33}, {"}", 30}, {"|", 42}, {":", 41}, {"\"", 39}, {"<", 43}, {">", 47}, {"?", 44},
    {"~", 50}, {"ㅃ", 12}, {"ㅉ", 13}, {"ㄸ", 14}, {"ㄲ", 15}, {"ㅆ", 17}, {"ㅒ", 31}, {"ㅖ", 35},
};

using CharacterCodes = std::map<std::string, std::uint16_t, std::less<>>;

template <std::size_t N>
CharacterCodes table(const TableEntry (&entries)[N]) {
    CharacterCodes codes;
    for (const auto& entry : entries) codes.emplace(entry.character, entry.code);
    return codes;
}

const CharacterCodes& plain() {
    static const CharacterCodes codes = table(plainEntries);
    return codes;
}

const CharacterCodes& shifted() {
    static const CharacterCodes codes = table(shiftedEntries);
    return codes;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Case mapping of the root locale: no language's special rules.
std::string upperCased(std::string_view text) { return utf8(unicode(text).toUpper(icu::Locale::getRoot())); }
std::string lowerCased(std::string_view text) { return utf8(unicode(text).toLower(icu::Locale::getRoot())); }

bool isAscii(std::string_view character) {
    return (character.size() == 1 && static_cast<unsigned char>(character[0]) < 128) || character == "\r\n";
}

// Plain character -> the character Shift makes of the same key, on the same layout.
const std::map<std::string, std::string, std::less<>>& shiftForms() {
    // Entries pair up when they share a key code and are both ASCII or both not. Code 12 holds
    // plain "q" and "ㅂ" and shifted "ㅃ": "ㅂ" maps to "ㅃ", while "q" gets no entry and is left to
    // case mapping.
    static const auto forms = [] {
        std::map<std::string, std::string, std::less<>> made;
        for (const auto& shiftedEntry : shiftedEntries) {
            for (const auto& plainEntry : plainEntries) {
                if (plainEntry.code == shiftedEntry.code && isAscii(plainEntry.character) == isAscii(shiftedEntry.character)) {
                    made.emplace(plainEntry.character, shiftedEntry.character);
                }
            }
        }
        return made;
    }();
    return forms;
}

bool isUpperCase(std::string_view character) {
    const auto text = unicode(character);
    // The property settles a single code point. A letter built from several, such as "E" with a
    // combining accent, needs the case-mapping test below, whose second half keeps out characters
    // without case.
    if (text.countChar32() == 1 && u_hasBinaryProperty(text.char32At(0), UCHAR_UPPERCASE)) return true;
    const std::string upper = upperCased(character);
    return upper == character && lowerCased(character) != character;
}

// The line-break scalars (U+000A to U+000D, U+0085, U+2028, U+2029) all have White_Space too.
bool beginsWithWhiteSpace(std::string_view character) {
    const auto text = unicode(character);
    return !text.isEmpty() && u_isUWhiteSpace(text.char32At(0));
}

// keyStroke() for a text already known to be one character.
std::optional<VirtualModifiers::KeyStroke> strokeOf(std::string_view character) {
    if (auto found = plain().find(character); found != plain().end()) return VirtualModifiers::KeyStroke{found->second, false};
    if (auto found = shifted().find(character); found != shifted().end()) {
        return VirtualModifiers::KeyStroke{found->second, true};
    }
    // "A" is in neither table, so it is lowered to "a" and gives code 0 with Shift.
    if (!isUpperCase(character)) return std::nullopt;
    const auto lower = GraphemeText::split(lowerCased(character));
    if (lower.empty()) return std::nullopt;
    if (auto found = plain().find(lower.front()); found != plain().end()) return VirtualModifiers::KeyStroke{found->second, true};
    return std::nullopt;
}

void append(std::vector<Control>& to, const std::vector<Control>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

VirtualModifiers::State VirtualModifiers::state(std::uint16_t code) const {
    auto found = states_.find(code);
    return found == states_.end() ? State::off : found->second;
}

bool VirtualModifiers::anyActive(std::initializer_list<std::uint16_t> of) const {
    return std::any_of(of.begin(), of.end(), [&](std::uint16_t code) { return state(code) != State::off; });
}

bool VirtualModifiers::isActive() const { return anyActive({controlKey, optionKey, commandKey, shiftKey}); }

std::vector<Control> VirtualModifiers::tap(std::uint16_t code, double time) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return {};
    std::optional<double> previous;
    // The old time must be read before it is overwritten, or the gap would come out as zero. It
    // can be missing when the latch came from setStates(); the tap then clears the latch instead
    // of locking.
    if (auto found = lastTap_.find(code); found != lastTap_.end()) previous = found->second;
    lastTap_[code] = time;
    switch (state(code)) {
        case State::off: states_[code] = State::next; return {};
        case State::next:
            if (previous && time - *previous <= lockInterval) {
                states_[code] = State::locked;
                return {Control::key(code, true)};
            }
            states_[code] = State::off;
            return {};
        case State::locked:
            states_[code] = State::off;
            lastTap_.erase(code);
            return {Control::key(code, false)};
    }
    return {};
}

Control VirtualModifiers::toggleCapsLock() {
    capsLock_ = !capsLock_;
    Control control = Control::key(capsLockKey, true);
    control.capsLock = capsLock_;
    return control;
}

// Presses a key inside the latched modifiers and spends those latches. With Command latched,
// begin(8, ...) sends 55 down, then 8 down. Locked modifiers are left out because tap() sent them
// down when it locked them.
std::vector<Control> VirtualModifiers::begin(std::uint16_t code, bool shift, const std::set<std::uint16_t>& held) {
    std::vector<std::uint16_t> apply;
    for (std::uint16_t modifier : codes) {
        if (state(modifier) == State::next) apply.push_back(modifier);
    }
    if (shift && state(shiftKey) == State::off) apply.push_back(shiftKey);
    // The entry is made even if no modifier ends up in it, so reset() can still find and release
    // the begun key.
    auto& wrapped = wrapping_[code];
    std::vector<Control> controls;
    for (std::uint16_t modifier : apply) {
        states_[modifier] = State::off;
        // A modifier held by other input, or pressed for a stroke still under way, is neither
        // pressed again nor recorded. Otherwise this stroke's end() would release it while its
        // other user still needs it. Its latch is spent all the same.
        const bool alreadyDown = held.contains(modifier) ||
                                 std::any_of(wrapping_.begin(), wrapping_.end(), [&](const auto& stroke) {
                                     const auto& list = stroke.second;
                                     return std::find(list.begin(), list.end(), modifier) != list.end();
                                 });
        if (alreadyDown) continue;
        wrapped.push_back(modifier);
        controls.push_back(Control::key(modifier, true));
    }
    controls.push_back(Control::key(code, true));
    return controls;
}

// Lifts the key before its modifiers, and those in reverse press order. A code with no record
// yields just its own key-up.
std::vector<Control> VirtualModifiers::end(std::uint16_t code) {
    std::vector<std::uint16_t> wrapped;
    if (auto found = wrapping_.find(code); found != wrapping_.end()) {
        wrapped = std::move(found->second);
        wrapping_.erase(found);
    }
    std::vector<Control> controls{Control::key(code, false)};
    for (auto modifier = wrapped.rbegin(); modifier != wrapped.rend(); ++modifier) {
        controls.push_back(Control::key(*modifier, false));
    }
    return controls;
}

Control VirtualModifiers::typedText(std::string_view text) const {
    return Control::typed(capsLock_ ? upperCased(text) : std::string(text));
}

// For text that goes out as text instead of strokes: the latch must not linger and catch a later
// key. Locked modifiers stay, as the host still has them down.
void VirtualModifiers::spendLatches() {
    for (std::uint16_t code : codes) {
        if (state(code) == State::next) states_[code] = State::off;
    }
}

// With Control latched, "cv" becomes 59 down, 8 down, 8 up, 59 up, 9 down, 9 up: the first begin()
// spends the latch, so the second key goes out bare.
std::vector<Control> VirtualModifiers::type(std::string_view text, const std::set<std::uint16_t>& held) {
    if (!isActive()) return {typedText(text)};
    // Shift alone can be applied to the text itself, which also covers letters that have no key in
    // the tables. When shiftedText() gives none, as for a space or a line break, real strokes with
    // Shift are tried instead.
    if (!anyActive({controlKey, optionKey, commandKey})) {
        if (auto shiftedForm = shiftedText(text)) {
            if (state(shiftKey) == State::next) states_[shiftKey] = State::off;
            return {Control::typed(std::move(*shiftedForm))};
        }
    }
    // All strokes are looked up before the first begin(), so one character without a key sends the
    // whole text as text, with no strokes already made for the part before it.
    std::vector<KeyStroke> strokes;
    for (const auto& character : GraphemeText::split(text)) {
        auto stroke = strokeOf(character);
        if (!stroke) {
            spendLatches();
            return {typedText(text)};
        }
        strokes.push_back(*stroke);
    }
    std::vector<Control> controls;
    for (const KeyStroke& stroke : strokes) {
        append(controls, begin(stroke.code, stroke.shift, held));
        append(controls, end(stroke.code));
    }
    return controls;
}

bool VirtualModifiers::observeHardware(const Control& control) {
    if (control.kind != Control::Kind::key) return false;
    bool changed = false;
    if (control.capsLock && *control.capsLock != capsLock_) {
        capsLock_ = *control.capsLock;
        changed = true;
    }
    if (control.down) return changed;
    if (state(control.code) == State::locked) {
        // The hardware key released the modifier on the host, so the on-screen lock ends with it.
        states_[control.code] = State::off;
        lastTap_.erase(control.code);
        return true;
    }
    return changed;
}

std::vector<Control> VirtualModifiers::reset() {
    // Begun stroke keys go up before the modifiers that wrap them.
    std::set<std::uint16_t> strokes;
    // Sets drop duplicates: a modifier can be locked while a stroke that pressed it is still under
    // way, and needs one release. Latched modifiers are not collected, since no key-down was sent
    // for them.
    std::set<std::uint16_t> modifiers;
    for (const auto& [code, wrapped] : wrapping_) {
        strokes.insert(code);
        modifiers.insert(wrapped.begin(), wrapped.end());
    }
    for (std::uint16_t code : codes) {
        if (state(code) == State::locked) modifiers.insert(code);
    }
    std::vector<Control> releases;
    for (std::uint16_t code : strokes) releases.push_back(Control::key(code, false));
    for (std::uint16_t code : modifiers) {
        if (!strokes.contains(code)) releases.push_back(Control::key(code, false));
    }
    states_.clear();
    lastTap_.clear();
    wrapping_.clear();
    return releases;
}

std::optional<VirtualModifiers::KeyStroke> VirtualModifiers::keyStroke(std::string_view character) {
    if (GraphemeText::count(character) != 1) return std::nullopt;
    return strokeOf(character);
}

std::optional<std::string> VirtualModifiers::shiftedText(std::string_view text) {
    const auto characters = GraphemeText::split(text);
    if (characters.empty()) return std::nullopt;
    std::string out;
    for (const auto& character : characters) {
        if (beginsWithWhiteSpace(character)) return std::nullopt;
        if (auto form = shiftForms().find(character); form != shiftForms().end()) {
            out += form->second;
            continue;
        }
        const std::string upper = upperCased(character);
        // Upper-casing can turn one character into several, as "ß" into "SS"; the original is kept
        // then. "1a" gives "!A", the first character from the table and the second from case
        // mapping.
        out += GraphemeText::count(upper) == 1 ? upper : character;
    }
    return out;
}

}  // namespace kavri
