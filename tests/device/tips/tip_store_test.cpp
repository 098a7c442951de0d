/*
 * Drives a TipStore through loading, buying and listening for updates on a ManualQueue, so a retry
 * or an answer happens when the test calls run or advance and no real time passes. SetUp writes a
 * product list, a SandboxPurchaseService serves it through TipSource::appStore, and the tests then
 * read back the store's phase and offers and the service's finished transactions. Two tests put
 * their own TipSource in between, one to note the time of each request and one to hold the answers
 * back. The service's counts and finished list build up over a test, so a case that buys
 * repeatedly compares differences.
 */
#include "KavriMac/device/tips/tip_store.hpp"

#include "core/manual_queue.hpp"
#include "platform/purchase/sandbox_purchase_service.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kavri {
namespace {

using Kind = TipStore::Phase::Kind;
// These two entries must equal the small and large identifiers in the list SetUp writes, or the
// store would find no products to offer.
constexpr std::string_view small = TipJar::productIDs[0];
constexpr std::string_view large = TipJar::productIDs[2];

class TipStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Out of order, with a product outside the list and a duplicate.
        writeProducts(R"([{"id":"com.quendrall.sollavine.tip.large","name":"Large","price":"₩5,500"},
                          {"id":"com.example.other","name":"Other","price":"₩1"},
                          {"id":"com.quendrall.sollavine.tip.small","name":"Small","price":"₩1,100"},
                          {"id":"com.quendrall.sollavine.tip.small","name":"Small again","price":"₩9"}])");
        service = std::make_shared<SandboxPurchaseService>(queue, folder / "products.json");
    }

    // The stream is a temporary that closes at the end of the statement, so the text is fully on
    // disk before a service can read it. Calling it again replaces the list.
    void writeProducts(const std::string& text) { std::ofstream(folder / "products.json") << text; }

    // Gives a store that has loaded its products and is listening. start only queues the work, and
    // run delivers the answer; a wrong phase is reported here, but the store is still returned.
    std::shared_ptr<TipStore> loadedStore() {
        auto store = TipStore::make(queue, TipSource::appStore(service));
        store->start();
        queue.run();
        EXPECT_EQ(store->phase().kind, Kind::ready);
        return store;
    }

    ManualQueue queue{1000};
    const testing::TemporaryFolder temporary{"kavri-tips-test"};
    // Initialised from the member above, so the order of these two declarations matters.
    const std::filesystem::path folder = temporary.path();
    std::shared_ptr<SandboxPurchaseService> service;
};

TEST_F(TipStoreTest, OffersFollowTheTipOrderAndTheFirstOfEachIdentifierStays) {
    auto store = loadedStore();
    // Small comes first although the file lists large first. "Small again" is dropped as the
    // second entry with its identifier, and the foreign product is dropped as well.
    std::vector<TipOffer> expected = {{std::string(small), "Small", "₩1,100"}, {std::string(large), "Large", "₩5,500"}};
    EXPECT_EQ(store->offers(), expected);
}

TEST_F(TipStoreTest, LoadRetriesAfterTwoFourEightAndSixteenSecondsThenIsUnavailable) {
    std::vector<double> requests;
    auto appStore = TipSource::appStore(service);
    // Notes the queue's time and passes the request on to the real source. The lambda holds
    // references, so the locals it uses are declared before the store and outlive it.
    TipSource source([&](TipSource::ProductsDone done) {
        requests.push_back(queue.now());
        appStore.products(std::move(done));
    });
    // Five failures use up the first request and its four retries.
    service->failProductRequests(5);
    auto store = TipStore::make(queue, source);
    bool ended = false;
    store->load([&] { ended = true; });
    EXPECT_EQ(store->phase().kind, Kind::loading);
    // Stops at 1029.9, just before the last request at 1000 + 2 + 4 + 8 + 16 = 1030.
    queue.advance(29.9);
    EXPECT_EQ(store->phase().kind, Kind::loading);
    queue.advance(60);
    EXPECT_EQ(requests, (std::vector<double>{1000, 1002, 1006, 1014, 1030}));
    EXPECT_EQ(store->phase().kind, Kind::unavailable);
    // The completion runs even though the load failed.
    EXPECT_TRUE(ended);

    // A later load keeps showing unavailable while it retries, until products arrive.
    service->failProductRequests(1);
    store->load();
    queue.run();
    EXPECT_EQ(store->phase().kind, Kind::unavailable);
    queue.advance(2);
    EXPECT_EQ(store->phase().kind, Kind::ready);
    EXPECT_EQ(store->offers().size(), 2u);
}

TEST_F(TipStoreTest, ASupersededLoadChangesNothing) {
    // The source never answers by itself. Keeping both callbacks lets the test answer the first
    // load after the second has replaced it.
    std::vector<TipSource::ProductsDone> answers;
    TipSource source([&](TipSource::ProductsDone done) { answers.push_back(std::move(done)); });
    auto store = TipStore::make(queue, source);
    int changes = 0;
    store->onChange = [&] { ++changes; };
    store->load();
    store->load();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(store->loads(), 2);
    // Taken after both loads, so the changes they caused themselves are not counted.
    int before = changes;

    TipProduct product{{std::string(small), "Small", "₩1,100"}, {}};
    // The answer to the first load arrives while the second is current, so it must leave offers,
    // phase and the change count alone.
    answers[0](std::vector<TipProduct>{product});
    EXPECT_TRUE(store->offers().empty());
    EXPECT_EQ(store->phase().kind, Kind::loading);
    EXPECT_EQ(changes, before);

    answers[1](std::vector<TipProduct>{product});
    EXPECT_EQ(store->phase().kind, Kind::ready);
    EXPECT_EQ(store->offers().size(), 1u);
}

TEST_F(TipStoreTest, ACancelledLoadStopsAtItsNextCheck) {
    service->failProductRequests(1);
    auto store = TipStore::make(queue, TipSource::appStore(service));
    Cancellation cancellation;
    bool ended = false;
    store->load([&] { ended = true; }, cancellation);
    queue.run();
    // The first request has failed by now and the store is waiting two seconds to retry.
    // Cancelling during that wait still runs the completion, but no second request goes out and
    // the phase stays at loading.
    cancellation.cancel();
    queue.advance(60);
    EXPECT_TRUE(ended);
    EXPECT_EQ(service->productRequests(), 1);
    EXPECT_EQ(store->phase().kind, Kind::loading);
}

TEST_F(TipStoreTest, LoadWithOffersPresentAsksNothing) {
    auto store = loadedStore();
    // A failed purchase gives a phase that a needless reload would overwrite, which makes the next
    // load's silence visible.
    service->setAnswer(std::string(small), SandboxPurchaseService::Answer::error);
    store->tip(std::string(small));
    queue.run();
    store->load();
    queue.run();
    // The one request is the load inside loadedStore.
    EXPECT_EQ(service->productRequests(), 1);
    EXPECT_EQ(store->phase().kind, Kind::failed);
    store->dismissMessage();
    EXPECT_EQ(store->phase().kind, Kind::ready);
}

TEST_F(TipStoreTest, PurchaseOutcomesSetThePhaseAndFinishEverySuccess) {
    using Answer = SandboxPurchaseService::Answer;
    struct Case {
        Answer answer;
        Kind phase;
        bool finished;
    };
    // An unverified purchase is finished although it is shown as failed. Both kinds of
    // cancellation return to ready without a message.
    const Case cases[] = {
        {Answer::verified, Kind::thanked, true},   {Answer::unverified, Kind::failed, true},
        {Answer::userCancelled, Kind::ready, false}, {Answer::pending, Kind::pending, false},
        {Answer::other, Kind::failed, false},      {Answer::cancelledError, Kind::ready, false},
        {Answer::error, Kind::failed, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.answer));
        auto store = loadedStore();
        service->setAnswer(std::string(large), row.answer);
        // The service is shared by all rows and its finished list keeps growing, so each row
        // counts only what it added.
        auto finishedBefore = service->finished().size();
        bool done = false;
        store->tip(std::string(large), [&] { done = true; });
        // Checked before the queue runs: buying is set within the call to tip, together with the
        // product's identifier.
        EXPECT_EQ(store->phase(), (TipStore::Phase{Kind::buying, std::string(large)}));
        queue.run();
        EXPECT_TRUE(done);
        EXPECT_EQ(store->phase().kind, row.phase);
        EXPECT_EQ(service->finished().size() - finishedBefore, row.finished ? 1u : 0u);
    }
}

TEST_F(TipStoreTest, ATipThatIsNotLoadedDoesNothing) {
    auto store = loadedStore();
    // The written list has no medium tip, so there is no product to buy and the phase never leaves
    // ready.
    store->tip("com.quendrall.sollavine.tip.medium");
    queue.run();
    EXPECT_EQ(store->phase().kind, Kind::ready);
}

TEST_F(TipStoreTest, UpdatesForTipsAreFinishedAndShownAndForeignOnesAreLeftAlone) {
    auto store = loadedStore();
    auto foreign = service->pushUpdate("com.example.other", true);
    queue.run();
    EXPECT_EQ(store->phase().kind, Kind::ready);
    // A transaction for a product that is not a tip stays unfinished, and the phase does not react
    // to it.
    EXPECT_TRUE(service->finished().empty());

    // A pending purchase approved later.
    auto approved = service->pushUpdate(std::string(small), true);
    queue.run();
    EXPECT_EQ(store->phase().kind, Kind::thanked);
    auto unverified = service->pushUpdate(std::string(large), false);
    queue.run();
    EXPECT_EQ(store->phase().kind, Kind::failed);
    // Both tip updates are finished in the order they came, the unverified one too.
    EXPECT_EQ(service->finished(), (std::vector<std::uint64_t>{approved.id, unverified.id}));
    (void)foreign;
}

TEST_F(TipStoreTest, TheListenerStartsOnceAndStopsWithTheStore) {
    auto store = loadedStore();
    store->start();
    queue.run();
    auto first = service->pushUpdate(std::string(small), true);
    queue.run();
    // With a second listener from the repeated start, this identifier could appear twice.
    EXPECT_EQ(service->finished(), std::vector<std::uint64_t>{first.id});

    // Drops the test's only reference. The update pushed next must then stay unfinished, which
    // fails if the listener keeps the store alive.
    store.reset();
    service->pushUpdate(std::string(small), true);
    queue.run();
    EXPECT_EQ(service->finished(), std::vector<std::uint64_t>{first.id});
}

}  // namespace
}  // namespace kavri
