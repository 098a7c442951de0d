/*
 * Exercises ClipHistory, a list of clipboard entries with the newest at the front, made of local
 * texts and texts replayed from a host. The tests build entries with the two helpers, change the
 * history through its methods or by writing to entries directly, and compare what stays with what
 * is handed back. Two limits run through them: 50 unpinned entries and 500 dismissed keys. The
 * last tests take the history through JSON and check which stored files decode refuses.
 */
#include "KavriMac/clipboard/clip_history.hpp"

#include "core/kavri_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace kavri {
namespace {

// An entry without host id, epoch or host name, as a text copied on this device would be.
ClipEntry local(std::string text) { return ClipEntry::make(ClipEntry::Source::iPad, std::move(text)); }

// An entry as a host sends it. Host name, epoch and id together form its key, here "Studio:5:id";
// a different epoch stands for another run of the same host.
ClipEntry fromHost(std::string text, std::uint64_t id, std::uint64_t epoch = 5, std::string mac = "Studio") {
    return ClipEntry::make(ClipEntry::Source::mac, std::move(text), {}, {}, id, epoch, std::move(mac));
}

TEST(ClipHistoryPreview, CutsAtWholeCharactersWithinBytes) {
    // 2000 bytes is the limit itself, so this text comes back whole and unmarked, while one byte
    // more is cut and marked.
    std::string exact(2000, 'a');
    EXPECT_EQ(ClipHistory::preview(exact).text, exact);
    EXPECT_FALSE(ClipHistory::preview(exact).truncated);
    auto over = ClipHistory::preview(std::string(2001, 'a'));
    EXPECT_EQ(over.text, exact);
    EXPECT_TRUE(over.truncated);
    // The emoji takes four bytes in UTF-8, 2003 in total. One byte would still fit after the 1999
    // letters, but it would split the character, so the cut falls before it.
    auto emoji = ClipHistory::preview(std::string(1999, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(emoji.text, std::string(1999, 'a'));
    EXPECT_TRUE(emoji.truncated);
}

TEST(ClipHistoryKeys, NameTheHostRun) {
    // A missing host name and epoch give the prefix 0. Without an id there is no key at all, as
    // nothing would tell the items apart.
    EXPECT_EQ(ClipHistory::key(std::nullopt, std::nullopt, 7), "0:7");
    EXPECT_EQ(ClipHistory::key("Studio", 5, 7), "Studio:5:7");
    EXPECT_FALSE(ClipHistory::key("Studio", 5, std::nullopt));
}

TEST(ClipHistoryKeys, SameContentIsTheSameTextWithTheSameCutAndNoImage) {
    auto base = local("text");
    struct Row {
        const char* change;
        std::function<void(ClipEntry&)> apply;
        bool same;
    };
    const Row rows[] = {
        {"nothing", [](ClipEntry&) {}, true},
        {"another source and date", [](ClipEntry& entry) { entry = fromHost("text", 4); }, true},
        {"another text", [](ClipEntry& entry) { entry.text = "other"; }, false},
        {"a preview only", [](ClipEntry& entry) { entry.truncated = true; }, false},
        {"an image", [](ClipEntry& entry) { entry.imageFile = "a.png"; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        auto other = base;
        row.apply(other);
        // Asked in both directions, since the answer must not depend on which entry is already in
        // the history.
        EXPECT_EQ(ClipHistory::sameContent(base, other), row.same);
        EXPECT_EQ(ClipHistory::sameContent(other, base), row.same);
    }
}

TEST(ClipHistory, AddingTheSameTextKeepsTheFirstEntry) {
    ClipHistory history;
    history.add(local("a"));
    // A copy, not a reference: the adds below change the vector, and a reference into it could
    // dangle.
    auto first = history.entries.front();
    history.togglePin(first.id);
    history.add(local("b"));
    history.add(local("a"));
    ASSERT_EQ(history.entries.size(), 2U);
    // Adding "a" again brings the first entry back to the front with its id and pin, and makes no
    // second one.
    EXPECT_EQ(history.entries.front().id, first.id);
    EXPECT_TRUE(history.entries.front().pinned);
}

TEST(ClipHistory, TrimsOnlyUnpinnedEntries) {
    ClipHistory history;
    history.add(local("pinned"));
    history.togglePin(history.entries.front().id);
    for (int index = 0; index < 50; ++index) history.add(local("t" + std::to_string(index)));
    EXPECT_EQ(history.entries.size(), 51U);
    // This is the 51st unpinned entry, so the oldest unpinned one, t0, leaves. The pinned entry is
    // older still and stays at the back, outside the count.
    auto trimmed = history.add(local("t50"));
    ASSERT_EQ(trimmed.size(), 1U);
    EXPECT_EQ(trimmed[0].text, "t0");
    EXPECT_EQ(history.entries.back().text, "pinned");
}

// A history over its limit, as a stored file may hold one: trimming keeps the pinned entries and
// the newest 50 unpinned ones in their order and hands back the rest, oldest first.
TEST(ClipHistory, TrimmingKeepsTheNewestAndReturnsTheRestOldestFirst) {
    ClipHistory history;
    // Writes to entries directly, because add would trim along the way. Index 0 is the newest; a
    // pinned entry follows u19, u39 and u59, which makes 63 in all.
    for (int index = 0; index < 60; ++index) {
        history.entries.push_back(local("u" + std::to_string(index)));
        if (index % 20 == 19) {
            history.entries.push_back(local("p" + std::to_string(index)));
            history.entries.back().pinned = true;
        }
    }
    auto trimmed = history.trimUnpinned();
    std::vector<std::string> texts;
    for (const auto& entry : trimmed) texts.push_back(entry.text);
    std::vector<std::string> expected;
    // u50 to u59 are over the limit and come back from the far end, u59 first.
    for (int index = 59; index >= 50; --index) expected.push_back("u" + std::to_string(index));
    EXPECT_EQ(texts, expected);
    // 63 less the 10 trimmed is 53. Each pinned entry shifts the ones behind it by one: u19 keeps
    // index 19, p19 has 20, and p39 has 41 after 40 unpinned and one pinned.
    ASSERT_EQ(history.entries.size(), 53U);
    EXPECT_EQ(history.entries[19].text, "u19");
    EXPECT_EQ(history.entries[20].text, "p19");
    EXPECT_EQ(history.entries[41].text, "p39");
    EXPECT_EQ(history.entries[51].text, "u49");
    EXPECT_EQ(history.entries[52].text, "p59");
    EXPECT_TRUE(history.trimUnpinned().empty());
}

// A stored file is read only as far as the history keeps it.
TEST(ClipHistory, ReadsAtMostWhatTheHistoryKeeps) {
    struct Row {
        int unpinned;
        int pinnedEvery;
        std::size_t dismissed;
        std::size_t entries;
        std::size_t keys;
    };
    // In the last row every tenth of 200 entries is pinned, which gives 20 pinned and 180
    // unpinned; 50 of those are kept, so 70 remain. A row with 0 keys leaves the dismissed field
    // out of the file.
    const Row rows[] = {
        {50, 0, 500, 50, 500},
        {51, 0, 501, 50, 500},
        {5000, 0, 0, 50, 0},
        {200, 10, 2000, 70, 500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.unpinned) + " unpinned, " + std::to_string(row.dismissed) + " keys");
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        nlohmann::ordered_json dismissed = nlohmann::ordered_json::array();
        for (int index = 0; index < row.unpinned; ++index) {
            auto entry = local("u" + std::to_string(index));
            // The test for 0 comes first, so a row without pins does not divide by zero.
            entry.pinned = row.pinnedEvery != 0 && index % row.pinnedEvery == 0;
            entries.push_back(entry);
        }
        for (std::size_t index = 0; index < row.dismissed; ++index) dismissed.push_back("0:" + std::to_string(index));
        nlohmann::ordered_json stored = {{"entries", entries}};
        if (row.dismissed != 0) stored["dismissed"] = dismissed;

        auto history = ClipHistory::decode(stored.dump());
        ASSERT_EQ(history.entries.size(), row.entries);
        EXPECT_EQ(history.entries.front().text, "u0");
        // The newest unpinned entries are kept; past the limit only pinned ones follow.
        std::size_t unpinned = 0;
        for (const auto& entry : history.entries) unpinned += entry.pinned ? 0 : 1;
        EXPECT_EQ(unpinned, 50U);
        EXPECT_TRUE(history.trimUnpinned().empty());
        // A file without the field must decode to no list, which is different from an empty one.
        ASSERT_EQ(history.dismissed.has_value(), row.dismissed != 0);
        if (!history.dismissed) continue;
        // Keys are stored oldest first and the oldest are dropped: of 501 keys, 0:0 goes and 0:1
        // to 0:500 stay.
        ASSERT_EQ(history.dismissed->size(), row.keys);
        EXPECT_EQ(history.dismissed->back(), "0:" + std::to_string(row.dismissed - 1));
        EXPECT_EQ(history.dismissed->front(), "0:" + std::to_string(row.dismissed - row.keys));
    }
}

TEST(ClipHistory, RemovedHostItemsStayAwayTrimmedOnesReturn) {
    ClipHistory history;
    history.addReplayed(fromHost("one", 1));
    history.addReplayed(fromHost("two", 2));
    ASSERT_EQ(history.entries.size(), 2U);
    auto one = std::find_if(history.entries.begin(), history.entries.end(), [](const auto& entry) { return entry.text == "one"; });
    history.remove(one->id);
    // Removing a host item records its key, and a later replay with the same key is then refused.
    EXPECT_EQ(history.dismissed, (std::vector<std::string>{"Studio:5:1"}));
    history.addReplayed(fromHost("one", 1));
    // Clearing records the host items it takes away as well, so afterwards neither "one" nor "two"
    // comes back.
    history.clearUnpinned();
    EXPECT_TRUE(history.entries.empty());
    history.addReplayed(fromHost("one", 1));
    history.addReplayed(fromHost("two", 2));
    EXPECT_TRUE(history.entries.empty());

    ClipHistory trimmed;
    // 51 adds leave 50 entries. The host entry pushed to the back is then the one over the limit,
    // so trimming takes it out; a replay must not lift the count above 50.
    for (int index = 0; index < 51; ++index) trimmed.add(local("x" + std::to_string(index)));
    trimmed.entries.push_back(fromHost("h", 3));
    trimmed.trimUnpinned();
    trimmed.addReplayed(fromHost("h", 3));
    EXPECT_EQ(trimmed.entries.size(), 50U);
}

TEST(ClipHistory, ReplayedTextTeachesTheLocalEntry) {
    ClipHistory history;
    history.add(local("same"));
    history.addReplayed(fromHost("same", 9));
    // The replay makes no second entry. The local one keeps its source and takes over the host id
    // 9.
    ASSERT_EQ(history.entries.size(), 1U);
    EXPECT_EQ(history.entries[0].source, ClipEntry::Source::iPad);
    EXPECT_EQ(history.entries[0].hostID, 9U);
}

TEST(ClipHistory, AFullHistoryEvictsAnOlderItemOfTheSameRun) {
    ClipHistory history;
    // 49 local entries and one from the host fill the history to its limit of 50.
    for (int index = 0; index < 49; ++index) history.add(local("l" + std::to_string(index)));
    history.entries.push_back(fromHost("old", 1));
    // Id 2 is newer than id 1 of the same host and epoch, so it takes that item's place and the
    // old one is returned. Local entries do not give way to a replay.
    auto evicted = history.addReplayed(fromHost("new", 2));
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->text, "old");
    EXPECT_EQ(history.entries.back().text, "new");
    // Epoch 6 has no older item here to replace, so the replay adds nothing and evicts nothing.
    EXPECT_FALSE(history.addReplayed(fromHost("other run", 3, 6)));
    EXPECT_EQ(history.entries.size(), 50U);
}

TEST(ClipHistory, KeepsTheNewest500Burials) {
    ClipHistory history;
    // Each entry is removed right after it is pushed, so just the keys pile up. The 501st pushes
    // out the first, and the list then starts at id 2.
    for (std::uint64_t id = 1; id <= 501; ++id) {
        history.entries.push_back(fromHost("t" + std::to_string(id), id));
        history.remove(history.entries.back().id);
    }
    ASSERT_EQ(history.dismissed->size(), 500U);
    EXPECT_EQ(history.dismissed->front(), "Studio:5:2");
}

TEST(ClipHistory, RoundTripsItsJSON) {
    ClipHistory history;
    history.add(local("plain"));
    history.addReplayed(fromHost("host", 4));
    history.dismissed = std::vector<std::string>{"0:1"};
    nlohmann::ordered_json json = history;
    ASSERT_EQ(history.entries[0].text, "plain");
    // The ordered JSON type keeps keys in the order they were written, so this fixes id as the
    // first field of an entry.
    EXPECT_EQ(json.at("entries")[0].begin().key(), "id");
    // An absent host id is left out of the object and not written as null.
    EXPECT_FALSE(json.at("entries")[0].contains("hostID"));
    EXPECT_EQ(json.at("entries")[0].at("source"), "iPad");
    EXPECT_EQ(json.at("entries")[1].at("hostID"), 4);
    EXPECT_EQ(json.get<ClipHistory>(), history);
}

TEST(ClipHistory, DecodesItsStoredText) {
    ClipHistory history;
    // The largest 64-bit value would not survive a trip through a double, and epoch 0 must come
    // back as a value and not as a missing one.
    history.addReplayed(fromHost("host", std::numeric_limits<std::uint64_t>::max(), 0));
    nlohmann::ordered_json json = history;
    EXPECT_EQ(ClipHistory::decode(json.dump()), history);
    EXPECT_THROW(ClipHistory::decode("{"), nlohmann::json::parse_error);
}

// A damaged or hostile file 100,000 levels deep fails as the decoder's error.
TEST(ClipHistory, RefusesDeepNestingAsADecoderError) {
    // The nesting sits under a key the history does not use, so the depth must be refused while
    // the text is being read, before the fields are looked at.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(ClipHistory::decode(R"({"extra":)" + deep + R"(,"entries":[]})"), nlohmann::json::parse_error);
}

// Host identifiers are whole numbers in range, never converted from a float or a negative.
TEST(ClipHistory, HostNumbersAreUnsignedIntegers) {
    nlohmann::ordered_json entry = fromHost("host", 4);
    for (const char* key : {"hostID", "hostEpoch"}) {
        // 18446744073709551616 is one more than the largest unsigned 64-bit value. 1.0 is whole
        // but is parsed as a float, and the quoted 4 is a string, so both are refused as well.
        for (const char* number : {"1e300", "-1", "1.5", "1.0", "18446744073709551616", "true", "\"4\""}) {
            SCOPED_TRACE(std::string(key) + " = " + number);
            auto changed = entry;
            changed[key] = nlohmann::ordered_json::parse(number);
            // Goes through text and decode, so the number is parsed again just as it would be from
            // a stored file.
            const auto text = R"({"entries":[)" + changed.dump() + "]}";
            try {
                ClipHistory::decode(text);
                ADD_FAILURE() << "decoded";
            } catch (const KavriError& error) {
                // Other exception types are not caught here and would fail the test, so a library
                // type error does not pass for this message.
                EXPECT_STREQ(error.what(), "Invalid clipboard history entry");
            }
        }
    }
}

}  // namespace
}  // namespace kavri
