/*
 * Covers the stored list of custom presets, the card that shows it and the draft in which one
 * preset is edited. A draft collects keys and gives out a preset once the keys can be saved;
 * save() puts it into ShortcutPresets, whose data() writes JSON that the constructor reads back.
 * Reading fails on two levels: a document of the wrong form gives no presets at all, while a
 * well-formed record with unusable values is skipped alone. Draft and reader keep the same limits:
 * one to five different keys, at least one of them not a modifier.
 */
#include "KavriMac/device/keyboard/shortcut_presets.hpp"

#include "KavriMac/device/keyboard/shortcut_draft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kavri {
namespace {

using K = ShortcutKey;
using Drop = ShortcutDraft::Drop;

// Both ids are in upper case because data() writes them that way; lower-case constants would not
// match the written document.
constexpr const char* idA = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* idB = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

// Characters are copied one by one with no encoding step, so the invalid UTF-8 used in a test
// below reaches the reader unchanged.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }
// The result is dereferenced directly, so the text has to be a valid UUID.
Uuid id(const char* text) { return *parseUuid(text); }

// The ids of the presets read from `document`, in order.
std::vector<std::string> idsRead(std::string_view document) {
    std::vector<std::string> ids;
    const ShortcutPresets presets(bytes(document));
    for (const auto& preset : presets.custom()) ids.push_back(uuidText(preset.id));
    return ids;
}

TEST(ShortcutPresets, DocumentRoundTrip) {
    ShortcutPresets presets;
    EXPECT_EQ(text(presets.data()), "[]");
    presets.save({id(idA), ShortcutIcon::duck, {K::command, K::shift, K::z}});
    presets.save({id(idB), ShortcutIcon::moon, {K::escape}});
    const std::string document = text(presets.data());
    // The written form has no white space and a fixed field order, and stores keys by code:
    // Command, Shift, Z becomes 55, 56, 6. The keys are not sorted, since their order decides the
    // order of the steps.
    EXPECT_EQ(document, std::string("[{\"id\":\"") + idA + "\",\"icon\":\"duck\",\"keys\":[55,56,6]},{\"id\":\"" + idB +
                            "\",\"icon\":\"moon\",\"keys\":[53]}]");
    const ShortcutPresets read(bytes(document));
    EXPECT_EQ(read, presets);
    EXPECT_EQ(text(read.data()), document);
    // Lower-case ids and white space are read too; the document is then written in its own form.
    std::string relaxed = " [ {\"keys\": [55, 56, 6], \"icon\": \"duck\", \"extra\": {\"a\": [1]}, \"id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\"},"
                          "{\"id\":\"0E984725-C51C-4BF4-9960-E1C80E27ABA0\",\"icon\":\"moon\",\"keys\":[53]} ]\n";
    // Fields are found by name: here keys comes before id, and the unknown field extra is passed
    // over along with its nested content.
    EXPECT_EQ(ShortcutPresets(bytes(relaxed)), presets);
}

TEST(ShortcutPresets, UnreadableDocumentsGiveNoPresets) {
    const std::string good = std::string("{\"id\":\"") + idA + "\",\"icon\":\"star\",\"keys\":[55,8]}";
    // The good record comes first, so an empty result shows that the bad second record cost the
    // good one as well.
    auto withSecond = [&](std::string_view record) { return "[" + good + "," + std::string(record) + "]"; };
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    struct Case {
        const char* name;
        std::string document;
    };
    // These are errors of form: broken JSON, a missing field, a value of the wrong type, an id
    // that is no UUID or a number that does not fit 16 bits. Even 8.0 is refused, as a key must be
    // written as an integer.
    const Case cases[] = {
        {"empty", ""},
        {"object", "{}"},
        {"null", "null"},
        {"not JSON", "[{"},
        {"trailing text", "[" + good + "] x"},
        {"too deep", "[" + good + "," + deep + "]"},
        {"id not a UUID", withSecond("{\"id\":\"not-a-uuid\",\"icon\":\"star\",\"keys\":[8]}")},
        {"id a number", withSecond("{\"id\":7,\"icon\":\"star\",\"keys\":[8]}")},
        {"id with braces", withSecond(std::string("{\"id\":\"{") + idB + "}\",\"icon\":\"star\",\"keys\":[8]}")},
        {"key a float", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[8.0]}")},
        {"key negative", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[-1]}")},
        {"key too large", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[65536]}")},
        {"key a text", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[\"8\"]}")},
        {"key a Boolean", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[true]}")},
        {"keys not a list", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":8}")},
        {"icon missing", withSecond(std::string("{\"id\":\"") + idB + "\",\"keys\":[8]}")},
        {"icon null", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":null,\"keys\":[8]}")},
        {"icon a number", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":5,\"keys\":[8]}")},
        {"record a list", withSecond("[]")},
        {"invalid UTF-8", withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"st\xff\",\"keys\":[8]}")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(idsRead(row.document).empty());
    }
    EXPECT_TRUE(ShortcutPresets().custom().empty());
    EXPECT_EQ(idsRead("[" + good + "]"), std::vector<std::string>{idA});
    // 65535 fits 16 bits but names no key, so its record alone is skipped. 65536 in the table
    // above does not fit and empties the whole result.
    EXPECT_EQ(idsRead(withSecond(std::string("{\"id\":\"") + idB + "\",\"icon\":\"star\",\"keys\":[65535]}")),
              std::vector<std::string>{idA});
}

TEST(ShortcutPresets, RecordsThatCannotBeSavedAreSkipped) {
    auto record = [](const char* id, const char* icon, const char* keys) {
        return std::string("{\"id\":\"") + id + "\",\"icon\":\"" + icon + "\",\"keys\":" + keys + "}";
    };
    const std::string standardCopy = "00000000-0000-4000-8000-000000000001";
    struct Case {
        const char* name;
        std::string record;
        bool kept;
    };
    // Each value here has the right type, so a bad one costs only its own record. A standard icon,
    // a standard id and an id that occurs twice are all accepted on reading, although save()
    // ignores a preset with a standard id.
    const Case cases[] = {
        {"icon in the wrong case", record(idB, "Star", "[55,8]"), false},
        {"unknown key", record(idB, "star", "[55,10]"), false},
        {"Caps Lock", record(idB, "star", "[57,8]"), false},
        {"only a modifier", record(idB, "star", "[55]"), false},
        {"no keys", record(idB, "star", "[]"), false},
        {"a key twice", record(idB, "star", "[8,8]"), false},
        {"six keys", record(idB, "star", "[55,56,58,59,0,1]"), false},
        {"five keys", record(idB, "star", "[55,56,58,59,0]"), true},
        {"a standard icon", record(idB, "copy", "[126]"), true},
        {"a standard preset's id", record(standardCopy.c_str(), "copy", "[55,8]"), true},
        {"the same id again", record(idA, "moon", "[48]"), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The record under test stands between two valid ones. A count of 3 or 2 tells whether it
        // was kept, and the front and back records show that its neighbours came through in order.
        const std::string document = "[" + record(idA, "star", "[55,8]") + "," + row.record + "," + record(idA, "cat", "[0]") + "]";
        const ShortcutPresets presets(bytes(document));
        EXPECT_EQ(presets.custom().size(), row.kept ? 3u : 2u);
        EXPECT_EQ(presets.custom().front(), (ShortcutPreset{id(idA), ShortcutIcon::star, {K::command, K::c}}));
        EXPECT_EQ(presets.custom().back(), (ShortcutPreset{id(idA), ShortcutIcon::cat, {K::a}}));
    }
}

TEST(ShortcutPresets, SaveDeleteAndTheCard) {
    ShortcutPresets presets;
    const ShortcutPreset standardPaste{id("00000000-0000-4000-8000-000000000003"), ShortcutIcon::star, {K::a}};
    // The id alone decides. This preset has another icon and another key than the standard paste
    // preset, but it carries that preset's id, so save() leaves the list as it was.
    presets.save(standardPaste);
    EXPECT_TRUE(presets.custom().empty());
    EXPECT_EQ(presets.all(), ShortcutPreset::standard());

    const ShortcutPreset first{id(idA), ShortcutIcon::heart, {K::command, K::s}};
    const ShortcutPreset second{id(idB), ShortcutIcon::cloud, {K::f}};
    presets.save(first);
    presets.save(second);
    const ShortcutPreset edited{id(idA), ShortcutIcon::heart, {K::command, K::shift, K::s}};
    presets.save(edited);
    // Saving a known id replaces the record where it stands, so the edited preset stays ahead of
    // the second one instead of moving to the end.
    EXPECT_EQ(presets.custom(), (std::vector{edited, second}));
    EXPECT_TRUE(presets.isCustom(id(idA)));
    EXPECT_FALSE(presets.isCustom(standardPaste.id));

    auto all = ShortcutPreset::standard();
    all.push_back(edited);
    all.push_back(second);
    EXPECT_EQ(presets.all(), all);

    const auto card = presets.card();
    // Five standard presets, the password item and two custom presets make eight, so custom items
    // start at index 6.
    ASSERT_EQ(card.size(), 8u);
    for (std::size_t index = 0; index < 5; ++index) EXPECT_EQ(card[index].preset, ShortcutPreset::standard()[index]);
    EXPECT_TRUE(card[5].isPassword());
    EXPECT_EQ(card[5], ShortcutCardItem::password());
    EXPECT_EQ(card[6].preset, edited);
    EXPECT_EQ(card[7].preset, second);
    EXPECT_NE(card[6], card[7]);

    // The id of a standard preset matches nothing in the custom list, so this call removes nothing
    // and only the next one has an effect.
    presets.delete_(standardPaste.id);
    presets.delete_(id(idA));
    EXPECT_EQ(presets.custom(), std::vector{second});
    EXPECT_FALSE(presets.isCustom(id(idA)));

    // A document with two records of one id loses both to one delete.
    const ShortcutPresets twice(bytes(std::string("[{\"id\":\"") + idA + "\",\"icon\":\"star\",\"keys\":[8]},{\"id\":\"" +
                                      idA + "\",\"icon\":\"cat\",\"keys\":[9]}]"));
    ShortcutPresets copy = twice;
    copy.save({id(idA), ShortcutIcon::duck, {K::q}});
    // save() replaces the first record with the id and stops there: code 8 has become Q, while the
    // second record still holds 9, which is V. delete_ has to go through the whole list, or the
    // twin would remain after a delete.
    EXPECT_EQ(copy.custom()[0].keys, std::vector{K::q});
    EXPECT_EQ(copy.custom()[1].keys, std::vector{K::v});
    copy.delete_(id(idA));
    EXPECT_TRUE(copy.custom().empty());
}

TEST(ShortcutCardItem, PasswordControls) {
    EXPECT_TRUE(ShortcutCardItem::passwordControls("").empty());
    const auto sent = ShortcutCardItem::passwordControls("비밀 pass\n");
    ASSERT_EQ(sent.size(), 1u);
    // The password travels whole as one text control, Korean letters and line break included, so
    // it does not depend on which characters have a key code.
    EXPECT_EQ(sent[0], Control(Control::Kind::text, 0, 0, 0, false, "비밀 pass\n"));
    EXPECT_NO_THROW(sent[0].validate());
}

// Pressing a key toggles it: a key already in the draft is taken out, a new one is added at the
// end.
TEST(ShortcutDraft, PressingKeys) {
    ShortcutDraft draft(ShortcutIcon::cat, {K::command, K::c});
    EXPECT_EQ(draft.editing(), std::nullopt);
    draft.press(K::c);
    EXPECT_EQ(draft.keys(), std::vector{K::command});

    ShortcutDraft empty;
    EXPECT_EQ(empty.icon(), ShortcutIcon::star);
    EXPECT_TRUE(empty.keys().empty());
    const std::vector five{K::a, K::b, K::c, K::d, K::e};
    for (K key : five) empty.press(key);
    EXPECT_EQ(empty.keys(), five);
    // With five keys set, a sixth is ignored. Pressing one of the five still removes it and frees
    // a place, as C does next.
    empty.press(K::f);
    EXPECT_EQ(empty.keys(), five);
    empty.press(K::c);
    EXPECT_EQ(empty.keys(), (std::vector{K::a, K::b, K::d, K::e}));
    // Set from outside, a repeated key is taken out at its first place.
    empty.setKeys({K::a, K::b, K::a});
    empty.press(K::a);
    EXPECT_EQ(empty.keys(), (std::vector{K::b, K::a}));
}

TEST(ShortcutDraft, CanSave) {
    struct Case {
        std::vector<K> keys;
        bool savable;
    };
    const Case cases[] = {
        {{K::command, K::shift}, false},
        {{}, false},
        {{K::tab}, true},
        {{K::command, K::shift, K::option, K::control, K::z}, true},
        {{K::command, K::shift, K::option, K::control, K::z, K::x}, false},
        {{K::z, K::z}, false},
        {{K::command, K::command, K::c}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.keys.size());
        // The constructor takes the list as it is, so a draft can hold six keys or the same key
        // twice. The limits apply when saving: preset() is empty in exactly the rows where
        // canSave() is false.
        const ShortcutDraft draft(ShortcutIcon::star, row.keys);
        EXPECT_EQ(draft.canSave(), row.savable);
        EXPECT_EQ(draft.preset().has_value(), row.savable);
    }
}

TEST(ShortcutDraft, PresetIds) {
    const ShortcutDraft fresh(ShortcutIcon::flower, {K::tab});
    const auto one = fresh.preset();
    // A draft that edits no stored preset has no id, so each call makes a new one. A caller that
    // needs the same id twice must keep the first result or pass an id.
    const auto two = fresh.preset();
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->id, two->id);
    EXPECT_EQ(*fresh.preset(id(idB)), (ShortcutPreset{id(idB), ShortcutIcon::flower, {K::tab}}));

    const ShortcutPreset stored{id(idA), ShortcutIcon::sparkle, {K::control, K::l}};
    ShortcutDraft editing{std::optional(stored)};
    EXPECT_EQ(editing.editing(), id(idA));
    EXPECT_EQ(editing.preset(), stored);
    editing.setIcon(ShortcutIcon::heart);
    editing.press(K::shift);
    // Changing the icon and keys keeps the stored id, so saving this result replaces the old
    // record instead of adding another.
    EXPECT_EQ(editing.preset(), (ShortcutPreset{id(idA), ShortcutIcon::heart, {K::control, K::l, K::shift}}));
    // An id passed in wins even over the one being edited.
    EXPECT_EQ(editing.preset(id(idB))->id, id(idB));
}

TEST(ShortcutDraft, MovingAndRemoving) {
    ShortcutDraft draft(ShortcutIcon::star, {K::a, K::b, K::c, K::d});
    // The target is the index after the key has been taken out. Moving 0 to 3 removes A, leaves B,
    // C, D and puts A at index 3, the end.
    draft.move(0, 3);
    EXPECT_EQ(draft.keys(), (std::vector{K::b, K::c, K::d, K::a}));
    draft.move(3, 1);
    EXPECT_EQ(draft.keys(), (std::vector{K::b, K::a, K::c, K::d}));
    // Indexes are signed, so -1 arrives as it is and can be refused. With four keys the valid
    // positions are 0 to 3 for source and target alike; 4 is not accepted as a way to say "after
    // the last".
    for (auto [from, to] : {std::pair<std::ptrdiff_t, std::ptrdiff_t>{4, 0}, {0, 4}, {-1, 0}, {0, -1}}) draft.move(from, to);
    EXPECT_EQ(draft.keys(), (std::vector{K::b, K::a, K::c, K::d}));
    draft.remove(4);
    draft.remove(-1);
    draft.remove(3);
    EXPECT_EQ(draft.keys(), (std::vector{K::b, K::a, K::c}));
}

TEST(ShortcutDraft, DropsOfADraggedChip) {
    // A quotient that is infinite or not a number has no index, so it must end in stay. 1e300 /
    // 1e-300 overflows to infinity and stays, while 1e300 / 1 is finite and is clamped to the last
    // index.
    const double inf = INFINITY;
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::ptrdiff_t from;
        Size translation;
        double pitch;
        Drop drop;
        std::vector<K> after;
    };
    const std::vector abcd{K::a, K::b, K::c, K::d};
    // The sideways distance divided by the pitch is rounded to whole steps, then the target is
    // clamped to the list. From index 1, 100 / 48 is about 2.08, so 2 steps lead to 3. 200 / 48 is
    // about 4.17, and 4 steps would lead to 5, which becomes 3. -30 / 48 is -0.625, so 1 step left
    // leads to 0.
    const Case cases[] = {
        {"two steps right", 1, {100, 0}, 48, Drop::move(3), {K::a, K::c, K::d, K::b}},
        {"clamped to the end", 1, {200, 0}, 48, Drop::move(3), {K::a, K::c, K::d, K::b}},
        {"one step left", 1, {-30, 0}, 48, Drop::move(0), {K::b, K::a, K::c, K::d}},
        {"clamped to the start", 1, {-1000, 0}, 48, Drop::move(0), {K::b, K::a, K::c, K::d}},
        {"half a step rounds away", 1, {24, 0}, 48, Drop::move(2), {K::a, K::c, K::b, K::d}},
        {"too short", 1, {20, 0}, 48, Drop::stay(), abcd},
        {"pulled up", 1, {100, -60}, 48, Drop::delete_(), {K::a, K::c, K::d}},
        {"pulled exactly far enough", 2, {0, -50}, 48, Drop::delete_(), {K::a, K::b, K::d}},
        {"not far enough up", 1, {0, -49}, 48, Drop::stay(), abcd},
        {"no pitch", 1, {0, 0}, 0, Drop::stay(), abcd},
        {"negative pitch", 1, {100, 0}, -48, Drop::stay(), abcd},
        {"no such chip", 4, {0, -60}, 48, Drop::stay(), abcd},
        {"negative chip", -1, {100, 0}, 48, Drop::stay(), abcd},
        {"endless drag", 1, {inf, 0}, 48, Drop::stay(), abcd},
        {"drag of no number", 1, {nan, 0}, 48, Drop::stay(), abcd},
        {"pitch of no number", 1, {100, 0}, nan, Drop::stay(), abcd},
        {"huge drag", 0, {1e300, 0}, 1e-300, Drop::stay(), abcd},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ShortcutDraft draft(ShortcutIcon::star, abcd);
        // The last argument is the distance that deletes a chip. Up is negative, so -50 deletes
        // and -49 does not, and a long enough pull wins over sideways movement, as with {100,
        // -60}. An index without a chip gives stay even for a pull of 60.
        const Drop drop = draft.drop(row.from, row.translation, row.pitch, 50);
        EXPECT_EQ(drop, row.drop);
        draft.apply(drop, row.from);
        EXPECT_EQ(draft.keys(), row.after);
    }
    // Far but finite: clamped.
    EXPECT_EQ(ShortcutDraft(ShortcutIcon::star, abcd).drop(0, {1e300, 0}, 1, 50), Drop::move(3));
    // An empty draft has no chip 0, so the pull finds nothing to delete.
    EXPECT_EQ(ShortcutDraft(ShortcutIcon::star, {}).drop(0, {0, -60}, 48, 50), Drop::stay());
}

}  // namespace
}  // namespace kavri
