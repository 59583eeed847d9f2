/*
 * Checks how speech assets are prepared and how recorded audio becomes text, using a fake engine
 * and a fake clock. A requested locale is first mapped to one the engine supports, and that one is
 * used from then on. Preparation may download, with a poller reporting progress through a
 * main-thread runner until completion or failure; transcription only uses what is already
 * installed. The engine's event log shows the order of analysis, finalising and cancelling. Some
 * tests run preparation on a second thread, so the recorded progress is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ExpectLocalError.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "support/common/FakeClock.h"
#include "support/ondevice/FakeSpeechEngine.h"

using namespace orvane;
using orvane::testing::expectLocalError;
using orvane::testing::FakeClock;
using orvane::testing::FakeSpeechEngine;
using Status = SpeechAssetStatus;
using ErrorCase = OnDevicePipelineError::Case;

namespace {

// The adapter is declared last because its initialiser uses the engine and clock, and its runner
// captures the fixture. Members are destroyed in reverse order, so whatever it refers to outlives
// it.
class SpeechAdapterTest : public ::testing::Test {
protected:
    // Asking for "en_GB" and getting "en_US" lets tests tell the requested locale from the
    // supported one. Locales not mapped here, such as "de_DE", have no equivalent.
    SpeechAdapterTest() {
        engine->mapLocale("en_GB", "en_US");
        engine->mapLocale("en_US", "en_US");
    }

    // Progress values, each delivered through the main-thread runner.
    std::vector<double> reports() {
        // Returns a copy taken under the lock, since a preparation on another thread may be adding
        // values at the same moment.
        std::lock_guard lock(mutex);
        return reported;
    }
    OnDeviceSpeechAdapter::ProgressHandler recorder() {
        return [this](double value) {
            std::lock_guard lock(mutex);
            // The flag is true only while the runner executes its work, so a report made directly
            // from the poller or the calling thread fails here.
            EXPECT_TRUE(onMainThread) << "progress outside the main-thread runner";
            reported.push_back(value);
        };
    }

    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    FakeClock clock;
    std::mutex mutex;
    std::vector<double> reported;
    bool onMainThread = false;
    int runnerCalls = 0;
    OnDeviceSpeechAdapter adapter{engine, clock, [this](std::function<void()> work) {
                                   {
                                       // The inner block releases the mutex before the work runs.
                                       // The progress handler locks the same mutex, which is not
                                       // recursive, so holding it across the call would deadlock.
                                       std::lock_guard lock(mutex);
                                       ++runnerCalls;
                                       onMainThread = true;
                                   }
                                   work();
                                   std::lock_guard lock(mutex);
                                   onMainThread = false;
                               }};
};

}  // namespace

// Supported and downloading both map to assetRequired, because neither can transcribe yet. A
// missing transcriber or an unmapped locale gives unavailable even though the status says
// installed, so those two checks outrank the asset status.
TEST_F(SpeechAdapterTest, AvailabilityFollowsTheEngineAndNeverPrepares) {
    const std::string installed = speechModelIdentifier("en_US");
    struct Case {
        const char* name;
        bool transcriberAvailable;
        std::string locale;
        Status status;
        LocalStageAvailability expected;
    };
    const Case cases[] = {
        {"installed", true, "en_GB", Status::installed, LocalStageAvailability::available(installed)},
        {"supported", true, "en_GB", Status::supported, LocalStageAvailability::assetRequired()},
        {"downloading", true, "en_GB", Status::downloading, LocalStageAvailability::assetRequired()},
        {"unsupported", true, "en_GB", Status::unsupported, LocalStageAvailability::unavailable()},
        {"no transcriber", false, "en_GB", Status::installed, LocalStageAvailability::unavailable()},
        {"no equivalent locale", true, "de_DE", Status::installed, LocalStageAvailability::unavailable()},
    };
    for (const auto& c : cases) {
        engine->setTranscriberAvailable(c.transcriberAvailable);
        engine->setAssetStatuses({c.status});
        EXPECT_EQ(adapter.availability(c.locale), c.expected) << c.name;
    }
    // The status is asked of a transcriber for the supported locale, not the requested one.
    for (const auto& locale : engine->transcriberLocales()) EXPECT_EQ(locale, "en_US");
}

TEST(OnDeviceModelIdentifiers, NameTheLocaleAndThreePartVersion) {
    EXPECT_EQ(versionTripleFromRelease("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(versionTripleFromRelease("6.5"), "6.5.0");
    EXPECT_EQ(versionTripleFromRelease("5.15.153.1-microsoft-standard-WSL2"), "5.15.153");
    EXPECT_EQ(versionTripleFromRelease("weird"), "0.0.0");
    // Read from the running system, so the expected identifiers hold on whichever machine runs the
    // test.
    const std::string version = operatingSystemVersionString();
    EXPECT_EQ(speechModelIdentifier("en_US"), "apple-speech-transcription-en_US-" + version);
    EXPECT_EQ(foundationModelIdentifier(), "apple-foundation-model-" + version);
}

// All three entry points stop at the same two conditions, before the engine is asked for a status,
// a download or a file. The file path doesn't matter because nothing gets as far as opening it.
TEST_F(SpeechAdapterTest, NoTranscriberOrNoEquivalentLocaleIsModelUnavailableEverywhere) {
    struct Case {
        bool transcriberAvailable;
        std::string locale;
    };
    for (const Case& c : {Case{false, "en_US"}, Case{true, "fr_FR"}}) {
        engine->setTranscriberAvailable(c.transcriberAvailable);
        expectLocalError([&] { adapter.makeTranscriber(c.locale); }, ErrorCase::modelUnavailable);
        expectLocalError([&] { adapter.prepareAssets(c.locale, recorder()); }, ErrorCase::modelUnavailable);
        expectLocalError([&] { adapter.transcribe("/nowhere/audio.m4a", c.locale); }, ErrorCase::modelUnavailable);
    }
    EXPECT_EQ(engine->assetStatusCalls(), 0);
    EXPECT_EQ(engine->installationRequests(), 0);
    EXPECT_TRUE(engine->openedFiles().empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(SpeechAdapterTest, TranscriberUsesTheSupportedLocaleAndTranscriptionPreset) {
    const auto transcriber = adapter.makeTranscriber("en_GB");
    EXPECT_EQ(transcriber->localeIdentifier(), "en_US");
    EXPECT_EQ(transcriber->preset(), TranscriberPreset::transcription);
}

// With everything installed there is no poller, so the handler gets a single 1.0, and the one
// runner call shows that it too goes through the main thread.
TEST_F(SpeechAdapterTest, InstalledAssetsReportOnlyCompletionAndDownloadNothing) {
    engine->setAssetStatuses({Status::installed});
    adapter.prepareAssets("en_GB", recorder());
    EXPECT_EQ(reports(), std::vector<double>{1.0});
    EXPECT_EQ(runnerCalls, 1);
    EXPECT_EQ(engine->installationRequests(), 0);
    EXPECT_EQ(engine->downloads(), 0);
}

// An unsupported status can't be cured by a download, so none is requested and the handler hears
// nothing.
TEST_F(SpeechAdapterTest, UnsupportedAssetsFailBeforeAnyRequest) {
    engine->setAssetStatuses({Status::unsupported});
    expectLocalError([&] { adapter.prepareAssets("en_GB", recorder()); }, ErrorCase::modelUnavailable);
    EXPECT_EQ(engine->installationRequests(), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SpeechAdapterTest, DownloadReportsAtOnceThenEveryPeriodThenCompletion) {
    // The first status leads to the download and the second is what the check after it sees.
    engine->setAssetStatuses({Status::supported, Status::installed});
    engine->holdDownload();
    engine->setDownloadFraction(0.0);
    // The poller now sleeps until the test advances the clock, so its reports come at known points
    // and not by real time.
    clock.setSleepsWaitForAdvance(true);

    // Preparation blocks until the held download ends, so it needs its own thread while this one
    // moves the clock.
    auto preparing = std::async(std::launch::async, [&] { adapter.prepareAssets("en_GB", recorder()); });
    ASSERT_TRUE(engine->waitForDownloadToStart());
    ASSERT_TRUE(clock.waitForBlockedSleeps(1));
    EXPECT_EQ(reports(), std::vector<double>{0.0});  // the first report comes before any sleep

    engine->setDownloadFraction(0.25);
    // The polling period is 150 ms. After 100 ms the first sleep is still pending and 0.25 must
    // not appear; the further 50 ms below complete it.
    clock.advance(std::chrono::milliseconds{100});  // not a whole period yet
    ASSERT_TRUE(clock.waitForBlockedSleeps(1));
    EXPECT_EQ(reports(), std::vector<double>{0.0});
    clock.advance(std::chrono::milliseconds{50});
    // The poller wakes, reports and sleeps again; wait until its next sleep has begun.
    for (int i = 0; i < 5000 && clock.sleeps().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{1});
    ASSERT_TRUE(clock.waitForBlockedSleeps(1));
    EXPECT_EQ(reports(), (std::vector<double>{0.0, 0.25}));

    engine->setDownloadFraction(0.75);
    clock.advance(std::chrono::milliseconds{150});
    for (int i = 0; i < 5000 && clock.sleeps().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{1});
    ASSERT_TRUE(clock.waitForBlockedSleeps(1));
    EXPECT_EQ(reports(), (std::vector<double>{0.0, 0.25, 0.75}));

    engine->finishDownload();
    // Waits for the thread and rethrows any error from it. Only after this is the list of reports
    // final.
    preparing.get();
    // The poller was stopped with the download, and completion is reported last.
    EXPECT_EQ(reports(), (std::vector<double>{0.0, 0.25, 0.75, 1.0}));
    for (auto sleep : clock.sleeps()) EXPECT_EQ(sleep, std::chrono::milliseconds{150});
    EXPECT_EQ(engine->downloads(), 1);
    // A zero timeout asks whether a sleep is blocked right now; one would mean that the poller
    // outlived the call.
    EXPECT_FALSE(clock.waitForBlockedSleeps(1, std::chrono::milliseconds{0}));
}

// The end of a download is not proof of success: the status is read again, and anything but
// installed becomes modelUnavailable. The same holds if the engine offers no installation request,
// where the download count stays at 0.
TEST_F(SpeechAdapterTest, DownloadThatLeavesAssetsMissingIsModelUnavailable) {
    struct Case {
        const char* name;
        bool offersRequest;
        Status after;
        int downloads;
    };
    const Case cases[] = {
        {"downloaded but not installed", true, Status::supported, 1},
        {"still downloading", true, Status::downloading, 1},
        {"no request offered", false, Status::supported, 0},
    };
    for (const auto& c : cases) {
        engine->setAssetStatuses({Status::supported, c.after});
        engine->setOffersInstallation(c.offersRequest);
        // The engine is shared by the cases and its counter keeps growing, so each case compares
        // the difference.
        const int before = engine->downloads();
        {
            std::lock_guard lock(mutex);
            reported.clear();
        }
        expectLocalError([&] { adapter.prepareAssets("en_GB", recorder()); }, ErrorCase::modelUnavailable);
        EXPECT_EQ(engine->downloads() - before, c.downloads) << c.name;
        // Earlier progress values are allowed, but 1.0 stands for completion and must not be sent
        // when preparation fails.
        for (double value : reports()) EXPECT_NE(value, 1.0) << c.name << ": completion reported for a failure";
    }
}

TEST_F(SpeechAdapterTest, InstallationErrorsPassUnchanged) {
    // A type the adapter can't know about. If it wrapped or translated errors, the expectations on
    // this type would fail.
    struct Boom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    engine->setAssetStatuses({Status::supported});
    engine->setInstallationRequestError(std::make_exception_ptr(Boom("catalogue")));
    EXPECT_THROW(adapter.prepareAssets("en_GB", recorder()), Boom);
    EXPECT_EQ(engine->downloads(), 0);

    engine->setInstallationRequestError(nullptr);
    engine->setAssetStatuses({Status::supported, Status::installed});
    // The download is ended with its error in advance, because prepareAssets runs on this thread
    // and nobody could release a held download once it had started.
    engine->holdDownload();
    engine->finishDownload(std::make_exception_ptr(Boom("network")));
    // A try block instead of EXPECT_THROW, so that the message can be checked and the error is
    // known to come from the download.
    try {
        adapter.prepareAssets("en_GB", recorder());
        ADD_FAILURE() << "download error swallowed";
    } catch (const Boom& error) {
        EXPECT_STREQ(error.what(), "network");
    }
    for (double value : reports()) EXPECT_NE(value, 1.0);
}

TEST_F(SpeechAdapterTest, CancellingTheCallerStopsTheDownloadAndThePoller) {
    engine->setAssetStatuses({Status::supported, Status::installed});
    engine->holdDownload();
    clock.setSleepsWaitForAdvance(true);
    CancellationSource cancel;
    auto preparing = std::async(std::launch::async, [&] { adapter.prepareAssets("en_GB", recorder(), cancel.token()); });
    ASSERT_TRUE(engine->waitForDownloadToStart());
    ASSERT_TRUE(clock.waitForBlockedSleeps(1));
    // Cancelled while the download is held and the poller sleeps, so both have to be woken.
    // Nothing else would end them, as the clock isn't advanced and the download isn't finished.
    cancel.cancel();
    EXPECT_THROW(preparing.get(), CancellationError);
    EXPECT_FALSE(clock.waitForBlockedSleeps(1, std::chrono::milliseconds{0}));
}

// Transcription reports assetsNotInstalled for every status but installed, even unsupported, where
// preparation reports modelUnavailable. It stops before opening the audio file.
TEST_F(SpeechAdapterTest, TranscriptionNeverDownloadsMissingAssets) {
    for (Status status : {Status::supported, Status::downloading, Status::unsupported}) {
        engine->setAssetStatuses({status});
        expectLocalError([&] { adapter.transcribe("/audio.m4a", "en_GB"); }, ErrorCase::assetsNotInstalled);
    }
    EXPECT_EQ(engine->installationRequests(), 0);
    EXPECT_EQ(engine->downloads(), 0);
    EXPECT_TRUE(engine->openedFiles().empty());
}

TEST_F(SpeechAdapterTest, TranscriptIsTheTrimmedFinalResultsInOrder) {
    engine->setAudioSamples(40000);
    // The flag marks a final result; the others are interim guesses and are dropped, including the
    // last one with no final after it. The finals are joined as they come and trimmed only at the
    // outer ends, so the space after "there," survives inside the text.
    engine->setResults({{"hello", false},
                        {"  Hello there, ", true},
                        {"how", false},
                        {"how are you?\n", true},
                        {"unfinished guess", false}});
    const LocalSpeechTranscription result = adapter.transcribe("/outbox/job/audio.m4a", "en_GB");
    EXPECT_EQ(result.text, "Hello there, how are you?");
    EXPECT_EQ(result.modelIdentifier, speechModelIdentifier("en_US"));
    EXPECT_EQ(engine->openedFiles(), std::vector<std::filesystem::path>{"/outbox/job/audio.m4a"});
    EXPECT_EQ(engine->samplesRead(), 40000);
    // Finalising is given the end of the audio in seconds: 40000 samples give 2.5, just as 16000
    // give 1 in the tests below. A successful run has no cancel event.
    EXPECT_EQ(engine->analyzerEvents(), (std::vector<std::string>{"analyze", "finalize@2.5"}));
}

// Every empty outcome cancels the analyzer before the error leaves. Without samples there is
// nothing to finalise, so that step is missing, and the scripted "ghost" result is ignored in
// favour of emptyAudio. Blank finals count as no text because the result is trimmed before it is
// tested.
TEST_F(SpeechAdapterTest, NothingToTranscribe) {
    struct Case {
        const char* name;
        size_t samples;
        std::vector<SpeechTranscriptionResult> results;
        ErrorCase expected;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"no samples", 0, {{"ghost", true}}, ErrorCase::emptyAudio, {"analyze", "cancel"}},
        {"no results", 16000, {}, ErrorCase::emptyResult, {"analyze", "finalize@1", "cancel"}},
        {"only volatile results", 16000, {{"maybe", false}}, ErrorCase::emptyResult, {"analyze", "finalize@1", "cancel"}},
        {"blank finals", 16000, {{" ", true}, {"\n\t", true}}, ErrorCase::emptyResult, {"analyze", "finalize@1", "cancel"}},
    };
    for (const auto& c : cases) {
        // A new engine for each case, so the event log starts empty and can be compared as a
        // whole.
        auto local = std::make_shared<FakeSpeechEngine>();
        local->mapLocale("en_US", "en_US");
        local->setAudioSamples(c.samples);
        local->setResults(c.results);
        OnDeviceSpeechAdapter subject(local, clock);
        expectLocalError([&] { subject.transcribe("/a.m4a", "en_US"); }, c.expected);
        EXPECT_EQ(local->analyzerEvents(), c.events) << c.name;
    }
}

// An open error comes before the analyzer is started, so its event list stays empty. Once
// "analyze" is logged, each failure has to end with "cancel" or the analyzer would be left
// running. An error in the result stream shows up only after finalising.
TEST_F(SpeechAdapterTest, EngineErrorsPassUnchangedAndCancelTheAnalyzer) {
    struct EngineFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct Case {
        const char* name;
        std::function<void(FakeSpeechEngine&)> script;
        std::vector<std::string> events;
    };
    const auto failure = [](const char* what) { return std::make_exception_ptr(EngineFailure(what)); };
    const Case cases[] = {
        {"open", [&](FakeSpeechEngine& e) { e.setOpenError(failure("open")); }, {}},
        {"analyze", [&](FakeSpeechEngine& e) { e.setAnalyzeError(failure("analyze")); }, {"analyze", "cancel"}},
        {"finalize", [&](FakeSpeechEngine& e) { e.setFinalizeError(failure("finalize")); },
         {"analyze", "finalize@1", "cancel"}},
        {"result stream", [&](FakeSpeechEngine& e) { e.setStreamError(failure("result stream")); },
         {"analyze", "finalize@1", "cancel"}},
    };
    for (const auto& c : cases) {
        auto local = std::make_shared<FakeSpeechEngine>();
        local->mapLocale("en_US", "en_US");
        local->setResults({{"words", true}});
        c.script(*local);
        OnDeviceSpeechAdapter subject(local, clock);
        try {
            subject.transcribe("/a.m4a", "en_US");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EngineFailure& error) {
            // Each scripted error carries the name of its case, so this shows that the original
            // exception arrived and not one from another step.
            EXPECT_STREQ(error.what(), c.name);
        }
        EXPECT_EQ(local->analyzerEvents(), c.events) << c.name;
    }
}

// The caller's token lives as long as a pass; each transcription's callback goes with it.
TEST_F(SpeechAdapterTest, TranscriptionsOnALongLivedTokenLeaveNoCallbacksBehind) {
    engine->setResults({{"words", true}});
    CancellationSource pass;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(adapter.transcribe("/a.m4a", "en_US", pass.token()).text, "words");
    // A callback left on the token would pile up over a pass and could refer to a transcription
    // that has already ended.
    EXPECT_EQ(pass.token().callbackCount(), 0u);
}

TEST_F(SpeechAdapterTest, CancelledTranscriptionEndsWithCancellation) {
    engine->setResults({{"words", true}});
    CancellationSource cancel;
    // The token is cancelled before the call, yet the log still begins with "analyze":
    // cancellation takes effect once the analyzer has started, which is then cancelled without
    // being finalised. The scripted final result isn't returned.
    cancel.cancel();
    EXPECT_THROW(adapter.transcribe("/a.m4a", "en_US", cancel.token()), CancellationError);
    EXPECT_EQ(engine->analyzerEvents(), (std::vector<std::string>{"analyze", "cancel"}));
}
