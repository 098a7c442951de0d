/*
 * Checks SupportAdFlow from the first permission question to the shown ad, against scripted ad
 * services and a queue whose time moves only when told. A flow asks for tracking, updates and
 * gathers consent, starts the ad services, loads an ad and shows it, and returns to idle however
 * it ends. Tests set the script or hold one step before calling watch(), then run or advance the
 * queue and inspect the recorded calls and phases.
 */
#include "KavriMac/device/tips/support_ad_flow.hpp"

#include "core/manual_queue.hpp"
#include "platform/ads/simulated_ad_services.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavri {
namespace {

using Phase = SupportAdFlow::Phase;

class SupportAdFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.script.hasAdUnit = true;
        flow = SupportAdFlow::make(queue, services);
        flow->onChange = [this] {
            // Repeated notifications within one phase are folded, so tests compare only the
            // sequence of distinct phases.
            if (phases.empty() || phases.back() != flow->phase()) phases.push_back(flow->phase());
        };
    }

    int count(const std::string& member) const {
        // Calls accumulate over the whole test, so a second flow adds to the counts of the first.
        return static_cast<int>(std::count(services.calls().begin(), services.calls().end(), member));
    }

    ManualQueue queue{1000};
    // Declared after the queue it uses, so it is built later and destroyed earlier.
    SimulatedAdServices services{queue};
    std::shared_ptr<SupportAdFlow> flow;
    std::vector<Phase> phases;
};

TEST_F(SupportAdFlowTest, AFullFlowCallsTheServicesInOrderAndShowsOneAd) {
    bool done = false;
    flow->watch([&] { done = true; });
    queue.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(services.calls(), (std::vector<std::string>{"hasAdUnit", "prepareTrackingRequest", "trackingAuthorization",
                                                          "requestTrackingAuthorization", "updateConsentInfo",
                                                          "gatherConsent", "startAds", "loadInterstitial", "show"}));
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::preparing, Phase::loading, Phase::showing, Phase::idle}));
    EXPECT_EQ(services.loads(), std::vector<bool>{false});  // tracking denied: not personalised
}

TEST_F(SupportAdFlowTest, AdsArePersonalisedOnlyWithTrackingPermission) {
    services.script.status = TrackingAuthorization::authorized;
    flow->watch();
    queue.run();
    EXPECT_EQ(services.loads(), std::vector<bool>{true});
    // The permission is already granted, so the question is skipped.
    EXPECT_EQ(count("requestTrackingAuthorization"), 0);
}

TEST_F(SupportAdFlowTest, TwoFailedLoadsThenSuccessAfterOneAndTwoSeconds) {
    // The waits double: the loads happen at 0, 1 and 1 + 2 = 3 seconds. Checking a millisecond
    // before each moment shows that no retry comes early.
    services.script.loadFailures = 2;
    flow->watch();
    queue.run();
    EXPECT_EQ(services.loads().size(), 1u);
    queue.advance(0.999);
    EXPECT_EQ(services.loads().size(), 1u);
    queue.advance(0.001);
    EXPECT_EQ(services.loads().size(), 2u);
    queue.advance(1.999);
    EXPECT_EQ(services.loads().size(), 2u);
    queue.advance(0.001);
    EXPECT_EQ(services.loads().size(), 3u);
    EXPECT_EQ(services.shows(), 1);
    EXPECT_EQ(flow->phase(), Phase::idle);
}

TEST_F(SupportAdFlowTest, EveryLoadFailingEndsQuietly) {
    // Three attempts are the limit, so advancing 10 seconds brings no fourth, and the flow never
    // enters the showing phase.
    services.script.loadFailures = 3;
    flow->watch();
    queue.advance(10);
    EXPECT_EQ(services.loads().size(), 3u);
    EXPECT_EQ(services.shows(), 0);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::preparing, Phase::loading, Phase::idle}));
}

TEST_F(SupportAdFlowTest, ARefusedConsentStartsAndLoadsNothing) {
    // Ads are refused, but the privacy options are still reported as required.
    services.script.consent = {false, true};
    flow->watch();
    queue.run();
    EXPECT_EQ(count("startAds"), 0);
    EXPECT_EQ(count("loadInterstitial"), 0);
    EXPECT_TRUE(flow->privacyOptionsRequired());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::preparing, Phase::idle}));
}

TEST_F(SupportAdFlowTest, ConsentUpdatesAreRetriedThenGivenUp) {
    // The update gets three attempts as well; after the last failure the flow ends without asking
    // for consent.
    services.script.consentUpdateFailures = 3;
    flow->watch();
    queue.advance(10);
    EXPECT_EQ(count("updateConsentInfo"), 3);
    EXPECT_EQ(count("gatherConsent"), 0);
    EXPECT_EQ(flow->phase(), Phase::idle);
}

TEST_F(SupportAdFlowTest, TheAdServicesStartOnceForTheLifeOfTheFlow) {
    flow->watch();
    queue.run();
    flow->watch();
    queue.run();
    EXPECT_EQ(services.shows(), 2);
    // The second flow reuses the started services and still shows its own ad.
    EXPECT_EQ(count("startAds"), 1);
}

TEST_F(SupportAdFlowTest, WatchWhileRunningOrWithoutAnAdUnitReturnsAtOnce) {
    flow->watch();
    bool second = false;
    flow->watch([&] { second = true; });
    // The callback has run before the queue does, so a refused watch() completes synchronously and
    // the first flow continues alone.
    EXPECT_TRUE(second);
    queue.run();
    EXPECT_EQ(services.shows(), 1);

    // The script is left at its default, without an ad unit, so nothing beyond that check is
    // called.
    SimulatedAdServices none(queue);
    auto idle = SupportAdFlow::make(queue, none);
    idle->watch();
    queue.run();
    EXPECT_EQ(idle->phase(), Phase::idle);
    EXPECT_EQ(none.calls(), std::vector<std::string>{"hasAdUnit"});
}

TEST_F(SupportAdFlowTest, CancelWhileAQuestionIsOnScreenDoesNothing) {
    for (std::string question : {"requestTrackingAuthorization", "gatherConsent"}) {
        SCOPED_TRACE(question);
        services.hold(question);
        flow->watch();
        queue.run();
        ASSERT_TRUE(services.waiting(question));
        // A cancel is ignored while the system question or the consent form is up, so the flow
        // goes on to show its ad.
        flow->cancel();
        services.release(question);
        queue.run();
        EXPECT_EQ(flow->phase(), Phase::idle);
        // The count covers both rounds: one ad after the first, two after the second.
        EXPECT_EQ(count("show"), question == "gatherConsent" ? 2 : 1);
    }
}

TEST_F(SupportAdFlowTest, CancelWhilePreparingStopsBeforeTheConsentForm) {
    services.hold("updateConsentInfo");
    flow->watch();
    queue.run();
    // Here no question is on screen, so the cancel counts; it takes effect when the held update
    // returns, before the consent form.
    flow->cancel();
    services.release("updateConsentInfo");
    queue.run();
    EXPECT_EQ(flow->phase(), Phase::idle);
    EXPECT_EQ(count("gatherConsent"), 0);
}

TEST_F(SupportAdFlowTest, AnAdLoadedAfterCancelIsNotShown) {
    services.hold("loadInterstitial");
    flow->watch();
    queue.run();
    flow->cancel();
    // The load itself succeeds after the cancel, and its result must be discarded.
    services.release("loadInterstitial");
    queue.run();
    EXPECT_EQ(flow->phase(), Phase::idle);
    EXPECT_EQ(services.shows(), 0);
}

TEST_F(SupportAdFlowTest, CancelDuringTheRetryWaitStopsTheFlow) {
    services.script.loadFailures = 1;
    flow->watch();
    queue.run();
    EXPECT_EQ(flow->phase(), Phase::loading);
    flow->cancel();
    // Time is not advanced, so reaching idle shows that the cancel ends the wait at once instead
    // of after the full second. Advancing later must not bring the retry back.
    queue.run();
    EXPECT_EQ(flow->phase(), Phase::idle);
    queue.advance(10);
    EXPECT_EQ(services.loads().size(), 1u);
}

TEST_F(SupportAdFlowTest, PrivacyOptionsTellWhetherTheyAreStillRequired) {
    // The answer comes from the state after the form, not from before it.
    services.script.privacyRequiredAfterForm = true;
    flow->presentPrivacyOptions();
    queue.run();
    EXPECT_TRUE(flow->privacyOptionsRequired());
    EXPECT_EQ(flow->phase(), Phase::idle);
}

TEST_F(SupportAdFlowTest, TwoCallersShareOneTrackingQuestion) {
    services.hold("requestTrackingAuthorization");
    flow->watch();
    bool presented = false;
    // This second caller arrives while the first still waits for the tracking answer. It joins
    // that question instead of asking again, and the single release lets both continue: one form
    // and one ad.
    flow->presentPrivacyOptions([&] { presented = true; });
    queue.run();
    services.release("requestTrackingAuthorization");
    queue.run();
    EXPECT_TRUE(presented);
    EXPECT_EQ(count("requestTrackingAuthorization"), 1);
    EXPECT_EQ(count("prepareTrackingRequest"), 1);
    EXPECT_EQ(count("presentPrivacyOptionsForm"), 1);
    EXPECT_EQ(services.shows(), 1);
}

}  // namespace
}  // namespace kavri
