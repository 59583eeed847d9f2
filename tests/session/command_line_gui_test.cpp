// The command-line toggles a desktop's own keyboard settings can run (a Wayland session binds
// them there), played on the private X desktop: they record and deliver as the shortcut does.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "support/e2e/ApplicationTestBed.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using State = OutboxJob::State;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The only job is delivered and the field holds its delivered text.
bool deliveredInto(ApplicationTestBed& bed, TextWindow& field) {
    const auto job = bed.waitForLastJob(1, State::delivered, 90s);
    if (!job || job->cleanedTextFilename.empty()) return false;
    const std::string text = readFile(bed.outboxFolder() / job->id.upperString() / job->cleanedTextFilename);
    return !text.empty() && field.waitForText(text, 30s);
}

TEST(CommandLine, AFirstToggleStartsTheProgramAndASecondOneStopsAndDelivers) {
    ApplicationTestBed bed({.settings = nlohmann::json::object(), .startApplication = false});
    auto& field = bed.openTextWindow();
    field.focus();

    // Nothing runs yet: this launch becomes the program and starts a recording.
    auto program = bed.launchAgain({"--toggle"});
    const auto recording = bed.waitForLastJob(1, State::recording, 90s);
    ASSERT_TRUE(recording) << bed.logs();
    EXPECT_EQ(recording->requestedOutput, OutboxJob::RequestedOutput::clean);
    field.focus();
    bed.speakIntoMicrophone();

    // A second launch hands the press to the running program and ends.
    auto toggle = bed.launchAgain({"--toggle"});
    const auto ended = toggle->waitForExit(30s);
    ASSERT_TRUE(ended) << bed.logs();
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
    ASSERT_TRUE(deliveredInto(bed, field)) << "field: " << field.text() << "\n" << bed.logs();
    EXPECT_TRUE(program->running());
    program->stop();
}

TEST(CommandLine, TheReduceToggleRecordsAReduceJob) {
    ApplicationTestBed bed;
    auto& field = bed.openTextWindow();
    field.focus();
    auto toggle = bed.launchAgain({"--toggle-reduce"});
    ASSERT_TRUE(toggle->waitForExit(30s));
    const auto recording = bed.waitForLastJob(1, State::recording, 60s);
    ASSERT_TRUE(recording) << bed.logs();
    EXPECT_EQ(recording->requestedOutput, OutboxJob::RequestedOutput::reduce);
    bed.speakIntoMicrophone();
    auto stop = bed.launchAgain({"--toggle-reduce"});
    ASSERT_TRUE(stop->waitForExit(30s));
    EXPECT_TRUE(field.waitForText(ApplicationTestBed::kReducedText, 90s)) << "field: " << field.text();
}

TEST(CommandLine, AnUnknownArgumentIsRefusedWithTheUsage) {
    ApplicationTestBed bed({.settings = nlohmann::json::object(), .startApplication = false});
    auto launch = bed.launchAgain({"--toggle", "--frobnicate"});
    const auto ended = launch->waitForExit(30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 2);
    EXPECT_NE(bed.applicationLog().find("usage: orvane"), std::string::npos) << bed.applicationLog();
    EXPECT_TRUE(bed.jobs().empty());
}

}  // namespace
}  // namespace orvane::testing
