// The orvane program as a person uses it, on a desktop of the test's own: a shortcut pressed
// in another application, speech into the microphone, the shortcut again, and the clean text
// arrives in the field the person was typing in. Each test starts everything afresh (see
// ApplicationTestBed); the service is the loopback test service.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/AtomicFile.h"
#include "e2e/ApplicationScenario.h"
#include "outbox/OutboxStore.h"
#include "support/audio/AudioFixture.h"
#include "support/common/FileModesHold.h"
#include "support/common/WordRecall.h"

namespace orvane {
namespace {

using namespace e2e;
using testing::recall;

// X modifier masks of the keys the shortcuts use.
constexpr unsigned kAlt = 1u << 3;    // Mod1
constexpr unsigned kShift = 1u << 0;  // ShiftMask
constexpr unsigned kSuper = 1u << 6;  // Mod4

TEST_F(Application, DictationPastesTheCleanTextIntoTheFocusedFieldAndGivesTheClipboardBack) {
    start();
    const std::string copied = "What the person had copied before";
    bed->setClipboard(copied);
    auto& field = bed->openTextWindow();
    field.focus();

    // The first press also accepts the processing disclosure: no panel step is needed.
    // The service holds its answers a moment, so the heads-up panel can be seen at work.
    bed->processing().hold();
    const OutboxJob recording = dictate("alt+space", 0, "recording-heads-up");
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing));
    bed->screenshot("processing-heads-up");
    bed->processing().release();
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kCleanText, kProcessing)) << "field: " << field.text();
    bed->screenshot("delivered");

    ASSERT_TRUE(waitForState(recording.id, {State::delivered}, kProcessing));
    EXPECT_EQ(job(recording.id)->requestedOutput, OutboxJob::RequestedOutput::clean);
    EXPECT_EQ(bed->processing().uploads().size(), 1u);
    // The paste borrowed the clipboard; the person's own copy comes back afterwards.
    EXPECT_TRUE(bed->waitUntil([&] { return bed->clipboardText() == copied; }, kStart))
        << "clipboard: " << bed->clipboardText();
    EXPECT_EQ(field.text(), ApplicationTestBed::kCleanText);
}

// The session ends (or the person quits) right after a paste: the person's own copy is back
// on the clipboard before the program goes, so the desktop's clipboard manager keeps it.
TEST_F(Application, TerminatedRightAfterAPasteLeavesThePersonsClipboard) {
    start();
    bed->startClipboardManager();
    const std::string copied = "What the person had copied before";
    bed->setClipboard(copied);
    auto& field = bed->openTextWindow();
    field.focus();
    dictate("alt+space", 0);
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kCleanText, kProcessing)) << "field: " << field.text();
    bed->application().signal(SIGTERM);
    const auto status = bed->application().waitForExit(kProcessing);
    ASSERT_TRUE(status) << "the program waits for something after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(bed->clipboardText(), copied);
}

// At a logout the session manager sends SIGTERM and then SIGHUP; a person may press Ctrl+C
// twice. While an upload is under way the quit waits a moment for it: signals that come then,
// however many, end the program as the first one does, and the recording goes out next time.
TEST_F(Application, FurtherSignalsDuringTheQuitEndItCleanlyAndTheRecordingIsSentNextTime) {
    start();
    auto& field = bed->openTextWindow();
    field.focus();
    bed->processing().hold();
    const OutboxJob recording = dictate("alt+space", 0);
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing)) << "the upload never reached the service";

    // The first signal starts the quit; the others keep coming until the program has ended, so
    // some land in each of its steps, the wait for the upload's worker among them.
    bed->application().signal(SIGTERM);
    constexpr int kFurther[] = {SIGHUP, SIGINT, SIGTERM};
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + kStart;
    for (size_t sent = 0; !status && std::chrono::steady_clock::now() < deadline; ++sent) {
        bed->application().signal(kFurther[sent % std::size(kFurther)]);
        status = bed->application().waitForExit(50ms);
    }
    ASSERT_TRUE(status) << "the program did not end under repeated termination signals";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status
        << (WIFSIGNALED(*status) ? " (killed by signal " + std::to_string(WTERMSIG(*status)) + ")" : std::string());

    bed->processing().release();
    bed->startApplication();
    ASSERT_TRUE(waitForState(recording.id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording.id)->state);
    EXPECT_EQ(bed->jobs().size(), 1u);
}

TEST_F(Application, ReduceShortcutDeliversTheShorterVersion) {
    start();
    ASSERT_TRUE(bed->keysGrabbed("space", kAlt | kShift)) << "the Reduce shortcut is Alt+Shift+Space";
    auto& field = bed->openTextWindow();
    field.focus();

    const OutboxJob recording = dictate("alt+shift+space", 0);
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kReducedText, kProcessing)) << "field: " << field.text();
    ASSERT_TRUE(waitForState(recording.id, {State::delivered}, kProcessing));
    const auto delivered = job(recording.id);
    EXPECT_EQ(delivered->requestedOutput, OutboxJob::RequestedOutput::reduce);
    EXPECT_EQ(bed->processing().reducedTexts(), std::vector<std::string>{ApplicationTestBed::kCleanText});
}

TEST_F(Application, IncognitoShortcutIsThereWhileSavedIsOnAndMakesTheRecordingIncognito) {
    ApplicationTestBedOptions options;
    options.settings = {{"save-history", true}};
    start(options);
    // Registered once the Saved setting is read: the shortcut plus Super.
    ASSERT_TRUE(bed->waitUntil([&] { return bed->keysGrabbed("space", kAlt | kSuper); }, kStart))
        << "the Incognito shortcut is Alt+Super+Space";
    auto& field = bed->openTextWindow();
    field.focus();

    const OutboxJob recording = dictate("alt+super+space", 0);
    EXPECT_EQ(recording.retention, OutboxJob::Retention::incognito);
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kCleanText, kProcessing)) << "field: " << field.text();
    ASSERT_TRUE(waitForState(recording.id, {State::delivered}, kProcessing));
    EXPECT_EQ(job(recording.id)->retention, OutboxJob::Retention::incognito);
}

TEST_F(Application, OnDeviceOnlyTranscribesOnThisComputerAndWaitsAtCleanup) {
    ApplicationTestBedOptions options;
    options.settings = {{"processing-privacy", "onDeviceOnly"}};
    start(options);
    auto& field = bed->openTextWindow();
    field.focus();

    const OutboxJob recording = dictate("alt+space", 0);
    // No model server is named, so cleanup cannot run on this computer: the job waits for
    // the person with its raw transcript kept.
    ASSERT_TRUE(waitForState(recording.id, {State::actionRequired, State::waitingForModel}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording.id)->state);
    const auto waiting = job(recording.id);
    EXPECT_EQ(waiting->failureStage, OutboxJob::FailureStage::cleanup);
    const fs::path raw = bed->outboxFolder() / recording.id.upperString() / "raw.txt";
    ASSERT_TRUE(fs::exists(raw));
    // Speech played through a sound server on a loaded machine loses words; most remain.
    EXPECT_GE(recall(ApplicationTestBed::kSpeech, e2e::readFile(raw)), 0.3) << e2e::readFile(raw);
    bed->screenshot("on-device-waiting");

    EXPECT_TRUE(bed->service().requests(ProcessingTestService::kTranscriptionsPath).empty());
    EXPECT_TRUE(bed->service().requests(ProcessingTestService::kCleanPath).empty());
    EXPECT_EQ(field.text(), "");
}

TEST_F(Application, AJobWaitsWhileTheServiceIsUnreachableAndIsDeliveredByItselfWhenItIsBack) {
    start();
    auto& field = bed->openTextWindow();
    field.focus();

    bed->pressKeys("alt+space");
    const auto recording = bed->waitForLastJob(1, State::recording, kStart);
    ASSERT_TRUE(recording);
    bed->takeServiceOffTheNetwork();
    bed->speakIntoMicrophone();
    bed->pressKeys("alt+space");

    // The job waits with its audio kept.
    ASSERT_TRUE(waitForState(recording->id, {State::waitingForNetwork, State::retryScheduled}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording->id)->state);
    EXPECT_TRUE(fs::exists(bed->outboxFolder() / recording->id.upperString() / "audio.m4a"));
    bed->screenshot("waiting-for-the-service");
    EXPECT_EQ(field.text(), "");

    // Nobody touches anything: the job goes out when the service can be reached again.
    bed->bringServiceBack();
    ASSERT_TRUE(field.waitForText(ApplicationTestBed::kCleanText, kProcessing)) << "field: " << field.text();
    EXPECT_TRUE(waitForState(recording->id, {State::delivered}, kProcessing));
}

TEST_F(Application, KilledWhileRecordingTheJobIsRecoveredWithItsAudio) {
    start();
    auto& field = bed->openTextWindow();
    field.focus();

    bed->pressKeys("alt+space");
    const auto recording = bed->waitForLastJob(1, State::recording, kStart);
    ASSERT_TRUE(recording);
    bed->speakIntoMicrophone();
    bed->killApplication();
    const fs::path audio = bed->outboxFolder() / recording->id.upperString() / "audio.m4a";
    ASSERT_TRUE(fs::exists(audio));

    bed->startApplication();
    // The recording is kept for the person to decide, with what was captured before the kill.
    ASSERT_TRUE(waitForState(recording->id, {State::actionRequired}, kStart))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording->id)->state);
    EXPECT_EQ(job(recording->id)->failureStage, OutboxJob::FailureStage::capture);
    EXPECT_GT(mediaDurationSeconds(audio), 2.0);
    EXPECT_EQ(bed->jobs().size(), 1u);
}

// A job folder the program cannot open at launch (a backup tool, another user's chmod or a
// careless chmod -R leaves it so) holds up no other recording: the launch recovers and sends
// the others and names the folder. Once its owner makes it readable again, the recording a
// crash cut in it is recovered and sent, without another launch.
TEST_F(Application, AFolderTheLaunchCannotOpenHoldsUpNoOtherRecordingAndIsSentOnceItOpens) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    start(options);
    // Two uploads cut by a crash, as a run that ended mid-upload leaves them.
    std::vector<Uuid> cut;
    {
        OutboxStore earlierRun(bed->outboxFolder());
        // Of different lengths: the service takes the same audio under another key for a fault.
        for (const double seconds : {6.0, 7.0}) {
            const auto prepared = earlierRun.prepareRecording(OutboxJob::Retention::notSaved,
                                                              OutboxJob::RequestedOutput::clean, ProcessingPrivacy::automatic,
                                                              "en_US", PipelineRoutingPolicy::builtIn());
            testing::copyAudioFixture(testing::speechFixture(seconds), prepared.audioURL);
            earlierRun.markWaitingForNetwork(prepared.job.id, seconds, std::nullopt, OutboxJob::ProcessingReason::queued);
            earlierRun.markUploading(prepared.job.id);
            cut.push_back(prepared.job.id);
        }
    }
    const fs::path odd = bed->outboxFolder() / cut[1].upperString();
    fs::permissions(odd, fs::perms::none);

    bed->startApplication();
    ASSERT_TRUE(waitForState(cut[0], {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(cut[0])->state);
    EXPECT_NE(bed->applicationLog().find(odd.string()), std::string::npos) << "the folder is named";
    EXPECT_EQ(job(cut[1])->state, State::uploading) << "left as it was";

    fs::permissions(odd, fs::perms::owner_all);
    auto& field = bed->openTextWindow();
    field.focus();
    const OutboxJob next = dictate("alt+space", 2);
    ASSERT_TRUE(waitForState(next.id, {State::delivered}, kProcessing));
    EXPECT_TRUE(waitForState(cut[1], {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(cut[1])->state);
}

// A recording of six seconds that an earlier run left waiting for the network.
PreparedRecording recordingLeftWaiting(ApplicationTestBed& bed) {
    OutboxStore earlierRun(bed.outboxFolder());
    const auto prepared = earlierRun.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                      ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
    testing::copyAudioFixture(testing::speechFixture(6.0), prepared.audioURL);
    earlierRun.markWaitingForNetwork(prepared.job.id, 6.0, std::nullopt, OutboxJob::ProcessingReason::queued);
    return prepared;
}

// A waiting recording in a folder the program cannot open while it runs. Once its owner mends
// the folder, the program notices by itself, with nobody dictating, opening its panel or
// changing the network, and sends the recording.
TEST_F(Application, AFolderMendedWhileTheProgramRunsIsNoticedAndItsRecordingSentWithNobodyActing) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    start(options);
    const Uuid waiting = recordingLeftWaiting(*bed).job.id;
    const fs::path folder = bed->outboxFolder() / waiting.upperString();
    fs::permissions(folder, fs::perms::none);

    bed->startApplication();
    ASSERT_TRUE(bed->waitUntil([&] { return bed->applicationLog().find(folder.string()) != std::string::npos; }, kStart))
        << "the folder is named";
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(waitForState(waiting, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(waiting)->state);
}

// The processor time the program has used so far, all its threads.
std::chrono::milliseconds processorTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // After the command's name in parentheses: state, then ten fields, then utime and stime.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    long long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// What the running program uses of the processor over `idle` with nobody acting.
std::chrono::milliseconds processorTimeIdle(ApplicationTestBed& bed, std::chrono::seconds idle) {
    const pid_t pid = bed.application().pid();
    const auto before = processorTimeOf(pid);
    std::this_thread::sleep_for(idle);
    return processorTimeOf(pid) - before;
}

// A waiting recording whose folder reads but cannot be written: another user's folder, open to
// all, holding the person's files. A dictation's listing finds it waiting and a pass takes it, yet
// no try can write that it began; each is a failed try that waits its back-off, so with nobody
// acting the program uses hardly more of the processor than after a dictation over an empty
// outbox. Once the folder is the person's again, the recording is sent.
TEST_F(Application, AFolderThatReadsButCannotBeWrittenCostsNothingBetweenTriesAndIsSentOnceMended) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    start(options);
    auto& field = bed->openTextWindow();
    bed->startApplication();
    field.focus();
    const OutboxJob first = dictate("alt+space", 0);
    ASSERT_TRUE(waitForState(first.id, {State::delivered}, kProcessing));
    const auto emptyOutbox = processorTimeIdle(*bed, 30s);
    bed->application().signal(SIGTERM);
    ASSERT_TRUE(bed->application().waitForExit(kProcessing));

    const Uuid waiting = recordingLeftWaiting(*bed).job.id;
    const fs::path folder = bed->outboxFolder() / waiting.upperString();
    {
        // Made an hour before, so the dictation is the last job made (records keep whole seconds).
        OutboxJob left = OutboxJob::decodeJson(e2e::readFile(folder / "job.json"));
        left.createdAt -= std::chrono::hours(1);
        left.updatedAt = left.createdAt;
        writeFileAtomically(folder / "job.json", left.encodeJson());
    }
    fs::permissions(folder, fs::perms(0755));
    ASSERT_EQ(::chown(folder.c_str(), testing::FileModesHold::kOtherUser, testing::FileModesHold::kOtherUser), 0);
    bed->startApplication();
    ASSERT_TRUE(bed->waitUntil([&] { return bed->applicationLog().find(folder.string()) != std::string::npos; }, kStart))
        << "the folder is named";
    field.focus();
    const OutboxJob second = dictate("alt+space", 2);
    ASSERT_TRUE(waitForState(second.id, {State::delivered}, kProcessing));
    // Far above what an idle program needs, far below one pass after another (most of a core).
    const auto unwritable = processorTimeIdle(*bed, 30s);
    RecordProperty("processor_ms_over_an_empty_outbox", std::to_string(emptyOutbox.count()));
    RecordProperty("processor_ms_beside_the_folder", std::to_string(unwritable.count()));
    EXPECT_LE(unwritable, 2 * emptyOutbox + 3s)
        << "over an empty outbox: " << emptyOutbox.count() << " ms; beside the folder: " << unwritable.count() << " ms";
    EXPECT_EQ(job(waiting)->state, State::waitingForNetwork) << "nothing of a try could be written";
    EXPECT_EQ(bed->processing().uploads().size(), 2u) << "only the dictations";

    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(waitForState(waiting, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(waiting)->state);
    EXPECT_EQ(bed->processing().uploads().size(), 3u);
}

// A recording put back from a backup by another user (its audio that user's file, readable by
// others): the program cannot make its folder private, yet the folder reads and writes, so the
// recording is sent. The home page names the folder with what stands in the way until the
// person takes the file back.
TEST_F(Application, ARecordingWhoseAudioBelongsToAnotherUserIsSentAndTheCardSaysWhy) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    options.accessibility = true;
    start(options);
    const PreparedRecording prepared = recordingLeftWaiting(*bed);
    fs::permissions(prepared.audioURL, fs::perms(0644));
    ASSERT_EQ(::chown(prepared.audioURL.c_str(), 4242, 4242), 0);
    const Uuid waiting = prepared.job.id;
    const fs::path folder = bed->outboxFolder() / waiting.upperString();

    bed->startApplication();
    ASSERT_TRUE(waitForState(waiting, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(waiting)->state);
    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    EXPECT_TRUE(bed->waitForElement("The audio outbox needs attention. No audio was deleted. Look at the folder " +
                                        folder.string() + " (audio.m4a in it belongs to another user and cannot be made private).",
                                    "", kStart))
        << describe(bed->accessibleElements());

    ASSERT_EQ(::chown((folder / "audio.m4a").c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(bed->waitForNoElement("Needs attention", kStart)) << describe(bed->accessibleElements());
}

// Folders the program cannot open are named on its home page. They go by other hands while it
// runs, one deleted, the other replaced by a link: with nobody acting, the card names only the
// folder still there, then goes.
TEST_F(Application, TheOutboxCardNamesOnlyTheFoldersStillThereAndGoesWithTheLast) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    options.accessibility = true;
    start(options);
    fs::create_directories(bed->outboxFolder());
    std::vector<fs::path> folders;
    for (int i = 0; i < 2; ++i) {
        folders.push_back(bed->outboxFolder() / Uuid::random().upperString());
        fs::create_directory(folders.back());
        fs::permissions(folders.back(), fs::perms::none);
    }
    std::sort(folders.begin(), folders.end());
    const std::string notice = "The audio outbox needs attention. No audio was deleted. ";

    bed->startApplication();
    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    ASSERT_TRUE(bed->waitForElement(notice + "Look at the folders " + folders[0].string() + ", " + folders[1].string() + ".",
                                    "", kStart))
        << describe(bed->accessibleElements());

    fs::remove(folders[0]);
    EXPECT_TRUE(bed->waitForElement(notice + "Look at the folder " + folders[1].string() + ".", "", kStart))
        << describe(bed->accessibleElements());
    fs::remove(folders[1]);
    fs::create_directory_symlink(bed->outboxFolder().parent_path(), folders[1]);
    EXPECT_TRUE(bed->waitForNoElement("Needs attention", kStart)) << describe(bed->accessibleElements());
}

// Quitting is a person's choice made in the panel: with a recording running it asks first, and
// its answers either leave everything running or secure the recording before the end.
TEST_F(Application, QuittingWhileRecordingAsksFirstAndTheRecordingWaitsForTheNextStart) {
    ApplicationTestBedOptions options;
    options.accessibility = true;
    start(options);
    auto& field = bed->openTextWindow();
    field.focus();

    bed->pressKeys("alt+space");
    const auto recording = bed->waitForLastJob(1, State::recording, kStart);
    ASSERT_TRUE(recording);
    bed->speakIntoMicrophone();

    // The tray icon's right button opens the panel; the left one would stop the recording.
    const auto openPanelAndQuit = [&](const std::string& screenshot) {
        if (!findShowing(bed->accessibleElements(), "Quit", "push button")) bed->clickTrayIcon(3);
        const auto quit = bed->waitForElement("Quit", "push button", kStart);
        if (!quit) return false;
        if (!screenshot.empty()) bed->screenshot(screenshot);
        bed->click(*quit);
        return true;
    };
    ASSERT_TRUE(openPanelAndQuit("panel-while-recording")) << describe(bed->accessibleElements());
    const auto keep = bed->waitForElement("Keep orvane running", "push button", kStart);
    ASSERT_TRUE(keep) << describe(bed->accessibleElements());
    bed->screenshot("quit-confirmation-while-recording");
    const auto shown = bed->accessibleElements();
    EXPECT_TRUE(findShowing(shown, "Finish this recording before quitting?")) << describe(shown);
    EXPECT_TRUE(findShowing(shown, "Finish recording and quit safely", "push button")) << describe(shown);
    EXPECT_TRUE(bed->applicationRunning());
    EXPECT_EQ(job(recording->id)->state, State::recording);

    // Keeping it running changes nothing.
    bed->click(*keep);
    ASSERT_TRUE(bed->waitForNoElement("Keep orvane running", kStart)) << describe(bed->accessibleElements());
    EXPECT_TRUE(bed->applicationRunning());
    EXPECT_EQ(job(recording->id)->state, State::recording);

    // Asked again, the first answer secures the recording, then the program ends. The service
    // is away meanwhile, so the recording cannot go out before the end.
    bed->takeServiceOffTheNetwork();
    ASSERT_TRUE(openPanelAndQuit({})) << describe(bed->accessibleElements());
    const auto finish = bed->waitForElement("Finish recording and quit safely", "push button", kStart);
    ASSERT_TRUE(finish) << describe(bed->accessibleElements());
    bed->click(*finish);
    const auto status = bed->application().waitForExit(kProcessing);
    ASSERT_TRUE(status) << "the program keeps running after the quit was confirmed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    const fs::path audio = expectRecordingSecured(recording->id);

    // The next start takes the recording up again and delivers it once the service is back.
    bed->startApplication();
    bed->bringServiceBack();
    ASSERT_TRUE(waitForState(recording->id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording->id)->state);
    EXPECT_EQ(bed->jobs().size(), 1u);
    // On a slow machine the recording can outgrow one chunk; each chunk still goes out once.
    const auto uploads = bed->processing().uploads();
    std::set<std::string> keys;
    for (const auto& upload : uploads) keys.insert(upload.idempotencyKey);
    EXPECT_FALSE(uploads.empty());
    EXPECT_EQ(keys.size(), uploads.size());
    if (mediaDurationSeconds(audio) <= 55) {  // the one-upload limit
        EXPECT_EQ(uploads.size(), 1u);
    }
}

TEST_F(Application, TerminatedWhileRecordingEndsWithoutAskingAndKeepsTheRecording) {
    start();
    auto& field = bed->openTextWindow();
    field.focus();

    bed->pressKeys("alt+space");
    const auto recording = bed->waitForLastJob(1, State::recording, kStart);
    ASSERT_TRUE(recording);
    bed->speakIntoMicrophone();
    // Nobody is there to answer a dialog when the session ends.
    bed->application().signal(SIGTERM);
    const auto status = bed->application().waitForExit(kProcessing);
    ASSERT_TRUE(status) << "the program waits for something after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    expectRecordingSecured(recording->id);

    bed->startApplication();
    ASSERT_TRUE(waitForState(recording->id, {State::delivered}, kProcessing))
        << "state: " << kOutboxJobStateRawValues.raw(job(recording->id)->state);
    EXPECT_EQ(bed->jobs().size(), 1u);
    EXPECT_EQ(bed->processing().uploads().size(), 1u);
}

// A morning's use, then a look at Activity: every recording is there with what became of it.
TEST_F(Application, ActivityListsEveryRecordingWithWhatBecameOfIt) {
    ApplicationTestBedOptions options;
    options.accessibility = true;
    start(options);
    auto& field = bed->openTextWindow();
    field.focus();

    // Pasted at the cursor.
    const OutboxJob pasted = dictate("alt+space", 0);
    ASSERT_TRUE(waitForState(pasted.id, {State::delivered}, kProcessing));

    // Reduced, the panel looked at while the service works on it.
    bed->processing().hold();
    const OutboxJob reduced = dictate("alt+shift+space", 1);
    ASSERT_TRUE(bed->processing().waitForHeld(1, kProcessing));
    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    bed->screenshot("panel-processing");
    ASSERT_TRUE(focusAwayFromThePanel(field));
    bed->processing().release();
    ASSERT_TRUE(waitForState(reduced.id, {State::delivered}, kProcessing));

    // Cut off by a crash, kept for the person to decide.
    const auto interrupted = startRecording("alt+space", 2);
    ASSERT_TRUE(interrupted);
    bed->speakIntoMicrophone();
    bed->killApplication();
    bed->startApplication();
    ASSERT_TRUE(waitForState(interrupted->id, {State::actionRequired}, kStart));

    // Waiting for the service, which is away.
    bed->takeServiceOffTheNetwork();
    const OutboxJob waiting = dictate("alt+space", 3);
    ASSERT_TRUE(waitForState(waiting.id, {State::waitingForNetwork, State::retryScheduled}, kProcessing));

    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    bed->screenshot("panel-after-four-recordings");
    const auto activity = waitForShowingStartingWith("Open Activity", "push button");
    ASSERT_TRUE(activity) << describe(bed->accessibleElements());
    bed->click(*activity);
    // In selection mode each row offers its check box, named after what the row says of it.
    const auto select = bed->waitForElement("Select Activity items", "push button", kStart);
    ASSERT_TRUE(select) << describe(bed->accessibleElements());
    bed->screenshot("panel-activity");
    bed->click(*select);
    const auto listedAs = [&](const std::multiset<std::string>& expected) {
        std::multiset<std::string> rows;
        return bed->waitUntil(
            [&] {
                rows = activityRows();
                return rows == expected;
            },
            kProcessing) ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << "rows: " << ::testing::PrintToString(rows) << "\n"
                                                         << describe(bed->accessibleElements());
    };
    EXPECT_TRUE(listedAs({"Needs attention", "Sending will retry", "finished dictation", "finished dictation"}));
    bed->screenshot("panel-activity-selecting");

    // The waiting recording goes out once the service is back, and the page says so.
    bed->bringServiceBack();
    ASSERT_TRUE(waitForState(waiting.id, {State::delivered}, kProcessing));
    EXPECT_TRUE(listedAs({"Needs attention", "finished dictation", "finished dictation", "finished dictation"}));
    bed->screenshot("panel-activity-after-the-service-came-back");
}

TEST_F(Application, ASecondLaunchOpensThePanelOfTheRunningOneAndEnds) {
    start();
    const auto atStart = bed->applicationWindowNames();
    ASSERT_TRUE(atStart.empty()) << "nothing but the tray icon shows at start: " << ::testing::PrintToString(atStart);

    auto second = bed->launchAgain();
    const auto status = second->waitForExit(kStart);
    ASSERT_TRUE(status) << "the second launch keeps running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    EXPECT_TRUE(bed->waitUntil([&] { return !bed->applicationWindowNames().empty(); }, kStart))
        << "the running instance shows its panel";
    bed->screenshot("panel-after-second-launch");
    EXPECT_TRUE(bed->applicationRunning());
}

// A person who types with an on-screen keyboard: its window never takes the focus, so a click on
// its keys keeps the panel open and the letters land in the panel's focused search field; a click
// into another application's window still closes the panel, and nothing typed went there.
TEST_F(Application, AnOnScreenKeyboardTypesIntoThePanelAndAClickIntoAnotherApplicationClosesIt) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.accessibility = true;
    start(options);
    bed->seedDeliveredResults({"Hills beyond the river.", "A quiet morning."});
    bed->startApplication();
    testing::TextWindow& other = bed->openTextWindow();
    ASSERT_EQ(testing::runProgram({"xdotool", "windowmove", "--sync", other.windowId(), "40", "200"}).exitCode, 0);
    other.focus();
    testing::OnScreenKeyboard& keyboard = bed->openOnScreenKeyboard(40, 700);

    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    const auto activity = waitForShowingStartingWith("Open Activity", "push button");
    ASSERT_TRUE(activity) << describe(bed->accessibleElements());
    bed->click(*activity);
    const auto search = bed->waitForElement("Search clean and raw text", "", kStart);
    ASSERT_TRUE(search) << describe(bed->accessibleElements());
    bed->click(*search);
    const auto panel = bed->showingFromTheTop("orvane", "frame");
    ASSERT_FALSE(panel.empty());
    const auto [x, y, width, height] = keyboard.place();
    const testing::ScreenRect frame = panel.front().second;
    ASSERT_TRUE(x + width <= frame.x || frame.x + frame.width <= x || y + height <= frame.y ||
                frame.y + frame.height <= y)
        << "the keyboard lies over the panel";

    const auto searchText = [&] { return bed->text(*search).value_or("(no text)"); };
    std::string typed;
    for (const char letter : std::string("hil")) {
        keyboard.click(letter);
        typed += letter;
        EXPECT_TRUE(bed->waitUntil([&] { return searchText() == typed; }, kStart))
            << "after the key \"" << letter << "\" the search field holds \"" << searchText() << "\"";
        ASSERT_TRUE(findShowing(bed->accessibleElements(), "orvane", "frame"))
            << "the key \"" << letter << "\" closed the panel";
    }
    EXPECT_EQ(other.text(), "") << "the keyboard typed into the other application";
    bed->screenshot("panel-typed-with-an-on-screen-keyboard");

    // A click into the other application's window closes the panel.
    const auto place = testing::runProgram({"xdotool", "getwindowgeometry", "--shell", other.windowId()}).output;
    const auto value = [&](const std::string& name) {
        const auto at = place.find(name + "=");
        return at == std::string::npos ? -1 : std::stoi(place.substr(at + name.size() + 1));
    };
    ASSERT_GE(value("X"), 0) << place;
    ASSERT_EQ(testing::runProgram({"xdotool", "mousemove", "--sync", std::to_string(value("X") + value("WIDTH") / 2),
                                   std::to_string(value("Y") + value("HEIGHT") / 2), "click", "1"})
                  .exitCode,
              0);
    EXPECT_TRUE(bed->waitUntil([&] { return !findShowing(bed->accessibleElements(), "orvane", "frame"); }, kStart))
        << "a click into another application's window left the panel open";
}

}  // namespace
}  // namespace orvane
