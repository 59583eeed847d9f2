// The orvane program killed (SIGKILL) again and again at random moments while a person
// dictates, on the end-to-end test bed (see tests/support/e2e), and then what became of every
// recording once the program has settled.
//
// Each round focuses the text field, starts a recording with the shortcut, speaks into the
// microphone, stops it with the shortcut and kills the program at one moment drawn from:
// while the recording starts, while it records, right after the stop, while the job is
// uploaded or processed, or while it is delivered; then starts the program again, and now and
// then kills that launch itself before starting it once more. Now and then the service goes
// off the network for a few rounds, so jobs wait and retry. The moments aim only: what counts
// is the job's record as the kill left it. A recording whose record had left "recording" was
// stopped; one still recording was cut, and is the person's to decide on.
//
// The service names each recording in its transcript (the job's id) and cleanup keeps the
// name, so every paste in the field says whose text it is.
//
// At the end the service is back and the program settles: no job under way or waiting. Then:
//   lost        a stopped recording whose job is gone, or that was neither delivered nor kept
//               for the person (action required) with its audio; a cut one not kept for the
//               person with its audio, unless the kill came before any audio file was written
//               (nothing said was cut; it is counted apart, and must be kept for the person)
//   twice       a job whose text landed in the field more than once
//   transient   a job still recording, uploading, transcribing or cleaning after settling
// and beside them what else became of the recordings: delivered, kept for the person, texts in
// the field, delivered by a later launch (whose text waits in Activity, unpasted), delivered
// with the kill before the paste, cleaned more than once, and what the service refused.
// The exit status is 1 when any of them is not 0, 2 when the storm could not run.
//
//   bench_kill_storm [--kills N] [--seed S] [--settle-seconds S]
//
// Run from the bench build: build/bench/bench/bench_kill_storm

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceRecorder.h"
#include "platform/audio/MediaInfo.h"
#include "support/common/TemporaryDirectory.h"
#include "support/e2e/ApplicationTestBed.h"
#include "support/pulse/PrivatePulseAudio.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::OutboxJob;
using orvane::Uuid;
using orvane::testing::ApplicationTestBed;
using State = OutboxJob::State;

// Generous: the machine is shared and may be slow.
constexpr auto kStart = 60s;
constexpr auto kProcessing = 120s;
// The service takes this long over each transcription, as a real one does, so a kill can land
// while an upload is in flight.
constexpr auto kTranscriptionLatency = 500ms;

enum class Moment { launch, starting, recording, afterStop, processing, delivery };
constexpr Moment kDictationMoments[] = {Moment::starting, Moment::recording, Moment::afterStop, Moment::processing,
                                        Moment::delivery};

const char* name(Moment moment) {
    switch (moment) {
        case Moment::launch: return "during the launch";
        case Moment::starting: return "while starting";
        case Moment::recording: return "while recording";
        case Moment::afterStop: return "right after the stop";
        case Moment::processing: return "during upload/processing";
        case Moment::delivery: return "during delivery";
    }
    return "?";
}

std::string stateName(State state) { return std::string(orvane::kOutboxJobStateRawValues.raw(state)); }

bool underWay(State state) {
    return state == State::recording || state == State::uploading || state == State::transcribing ||
           state == State::cleaning;
}
bool waiting(State state) {
    return state == State::waitingForNetwork || state == State::retryScheduled || state == State::waitingForModel;
}
// Where a job ends for now: delivered, or the person's to decide.
bool finished(State state) { return !underWay(state) && !waiting(state); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The key of the upload the service is answering on this thread: the service's observer sees
// each request on the thread that then answers it, and the transcript is made there.
thread_local std::string uploadKey;

struct Options {
    int kills = 36;
    uint64_t seed = 0;
    bool seedGiven = false;
    std::chrono::seconds settle{600};
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (argument == "--kills" && hasValue) {
                options.kills = std::stoi(argv[++i]);
            } else if (argument == "--seed" && hasValue) {
                options.seed = std::stoull(argv[++i]);
                options.seedGiven = true;
            } else if (argument == "--settle-seconds" && hasValue) {
                options.settle = std::chrono::seconds(std::stoi(argv[++i]));
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (options.kills < 1) return std::nullopt;
    return options;
}

// One recording as the storm saw it at the kill that came first after it began.
struct Recording {
    Uuid id;
    int round = 0;
    Moment moment = Moment::starting;
    State stateAtKill = State::recording;
    bool stopSent = false;
    // Whether the kill left an audio file: a kill before the recorder wrote one cuts nothing said.
    bool audioAtKill = true;
    bool cut() const { return stateAtKill == State::recording; }
};

class Storm {
public:
    Storm(const Options& options, orvane::testing::TemporaryDirectory& folder)
        : options_(options), random_(options.seed) {
        bed_ = std::make_unique<ApplicationTestBed>();
        speech_ = folder / "speech.wav";
        orvane::testing::PrivatePulseAudio::writeSpeech("Meet me at the station at noon.", speech_);

        auto& service = bed_->service();
        service.observe([](const orvane::testing::ServiceRequest& request) {
            if (request.path == orvane::testing::ProcessingTestService::kTranscriptionsPath)
                uploadKey = request.header("Idempotency-Key").value_or("");
        });
        // The first chunk's transcript names the job (the key starts with its id); cleanup adds a
        // full stop (see ApplicationTestBed), so the name reaches the field.
        bed_->processing().setTranscripts([](int64_t count, int64_t index) {
            if (index > 0) return "part " + std::to_string(index + 1) + " of " + std::to_string(count);
            return "dictation " + upper(uploadKey.substr(0, 36));
        });
        bed_->processing().setTranscriptionLatency(kTranscriptionLatency);
        field_ = &bed_->openTextWindow();
    }

    // The storm, then the settling; answers the exit status.
    int run() {
        const auto began = Clock::now();
        std::cout << "kill storm: " << options_.kills << " kills, seed " << options_.seed << "\n" << std::flush;
        for (int round = 1; kills_ < options_.kills; ++round) {
            weather(round);
            dictateAndKill(round);
            restart(round);
        }
        const auto stormEnded = Clock::now();
        const bool settled = settle();
        const auto settledAt = Clock::now();
        return report(settled, std::chrono::duration_cast<std::chrono::seconds>(stormEnded - began),
                      std::chrono::duration_cast<std::chrono::seconds>(settledAt - stormEnded));
    }

    std::string logs() const { return bed_ ? bed_->logs() : std::string(); }

private:
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    std::chrono::milliseconds upTo(std::chrono::milliseconds limit) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, limit.count())(random_));
    }

    void say(int round, const std::string& text) { std::cout << "round " << round << ": " << text << "\n" << std::flush; }

    // Takes the service off the network for a few rounds now and then.
    void weather(int round) {
        if (offlineRounds_ > 0 && --offlineRounds_ == 0) {
            bed_->bringServiceBack();
            say(round, "the service is back on the network");
        } else if (offlineRounds_ == 0 && chance(0.15)) {
            offlineRounds_ = std::uniform_int_distribution<int>(1, 3)(random_);
            bed_->takeServiceOffTheNetwork();
            say(round, "the service goes off the network for " + std::to_string(offlineRounds_) + " round(s)");
        }
    }

    std::optional<OutboxJob> job(const Uuid& id) const {
        for (auto& each : bed_->jobs())
            if (each.id == id) return each;
        return std::nullopt;
    }

    // Waits until the job's record satisfies `reached`; the job as last seen.
    std::optional<OutboxJob> waitForJob(const Uuid& id, const std::function<bool(const OutboxJob&)>& reached,
                                        std::chrono::milliseconds limit) {
        std::optional<OutboxJob> seen;
        bed_->waitUntil(
            [&] {
                seen = job(id);
                return seen && reached(*seen);
            },
            limit);
        return seen;
    }

    // Presses the shortcut until a job the storm has not seen appears. A press while the program
    // still finishes something is ignored, as it is for a person, who then presses again.
    std::optional<OutboxJob> startRecording() {
        const auto deadline = Clock::now() + kStart;
        const auto isNew = [&](const OutboxJob& each) { return !known_.count(each.id); };
        std::optional<OutboxJob> found;
        do {
            bed_->pressKeys("alt+space");
            bed_->waitUntil(
                [&] {
                    for (const auto& each : bed_->jobs())
                        if (isNew(each)) found = each;
                    return found.has_value();
                },
                10s);
        } while (!found && Clock::now() < deadline);
        return found;
    }

    pid_t startSpeaking() {
        return orvane::bench::spawnProgram({"paplay",
                                            std::string("--device=") + orvane::testing::PrivatePulseAudio::kMicrophoneFeed,
                                            speech_.string()});
    }
    static void stopSpeaking(pid_t player, bool interrupt) {
        if (interrupt) ::kill(player, SIGTERM);
        while (::waitpid(player, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    void dictateAndKill(int round) {
        const Moment moment = kDictationMoments[std::uniform_int_distribution<size_t>(0, 4)(random_)];
        field_->focus();
        stopSent_ = false;
        std::string note;
        if (moment == Moment::starting) {
            bed_->pressKeys("alt+space");
            std::this_thread::sleep_for(upTo(800ms));
            kill(round, moment, note);
            return;
        }
        const auto recording = startRecording();
        if (!recording) {
            kill(round, moment, "no recording started within " + std::to_string(kStart.count()) + " s");
            return;
        }
        const Uuid id = recording->id;
        if (moment == Moment::recording) {
            const pid_t player = startSpeaking();
            std::this_thread::sleep_for(upTo(3000ms));
            kill(round, moment, note);
            stopSpeaking(player, true);
            return;
        }
        stopSpeaking(startSpeaking(), false);
        bed_->pressKeys("alt+space");
        stopSent_ = true;
        std::function<bool(const OutboxJob&)> aim;
        std::string aimed;
        std::chrono::milliseconds after{0};
        if (moment == Moment::afterStop) {
            after = upTo(500ms);
        } else if (offlineRounds_ > 0) {
            // Nothing goes out: the job waits for the service after a failed attempt (a stopped
            // recording first waits in the queue, which is no attempt yet).
            aimed = "waiting after a failed attempt";
            aim = [](const OutboxJob& each) {
                return each.state == State::retryScheduled ||
                       (each.state == State::waitingForNetwork && each.processingReason &&
                        !(*each.processingReason == OutboxJob::ProcessingReason::queued));
            };
            after = upTo(moment == Moment::processing ? 300ms : 3000ms);
        } else if (moment == Moment::processing) {
            const State stages[] = {State::uploading, State::transcribing, State::cleaning};
            const State stage = stages[std::uniform_int_distribution<size_t>(0, 2)(random_)];
            aimed = stateName(stage);
            aim = [stage](const OutboxJob& each) { return each.state == stage; };
            // The service answers at once after the upload: only a prompt kill lands in a stage.
            after = upTo(150ms);
        } else {
            // The paste follows the record's "delivered", then the person's clipboard comes back.
            aimed = stateName(State::delivered);
            aim = [](const OutboxJob& each) { return each.state == State::delivered; };
            after = upTo(600ms);
        }
        if (aim) {
            const auto seen = waitForJob(id, [&](const OutboxJob& each) { return aim(each) || finished(each.state); },
                                         kProcessing);
            if (!seen || !aim(*seen))
                note = "aimed at " + aimed + ", saw " + (seen ? stateName(seen->state) : std::string("no job"));
        }
        std::this_thread::sleep_for(after);
        kill(round, moment, note);
    }

    // Kills the program and files the jobs that appeared since the last kill by their records.
    void kill(int round, Moment moment, const std::string& note) {
        if (!bed_->applicationRunning()) {
            say(round, "the program had ended by itself before the kill");
            endedByThemselves_++;
        }
        bed_->killApplication();
        ++kills_;
        ++killsAt_[moment];
        file(round, moment, note);
    }

    void file(int round, Moment moment, const std::string& note) {
        std::string filed;
        for (const auto& each : bed_->jobs()) {
            if (known_.count(each.id)) continue;
            known_.insert(each.id);
            std::error_code error;
            const bool audio = !each.audioFilename.empty() &&
                               fs::is_regular_file(bed_->outboxFolder() / each.id.upperString() / each.audioFilename, error);
            recordings_.push_back({each.id, round, moment, each.state, stopSent_ && moment != Moment::launch, audio});
            filed.append(" ").append(each.id.upperString().substr(0, 8)).append(" ").append(stateName(each.state));
            filed.append(each.state == State::recording ? " (cut)" : " (stopped)");
        }
        std::ostringstream line;
        line << "kill " << kills_ << " " << name(moment) << (offlineRounds_ > 0 ? ", service off the network" : "");
        if (filed.empty()) line << ", no new recording";
        else line << ";" << filed;
        if (!note.empty()) line << "; " << note;
        say(round, line.str());
    }

    // Starts the program again; now and then first kills a launch part-way.
    void restart(int round) {
        if (kills_ < options_.kills && chance(0.2)) {
            auto launch = bed_->launchAgain();
            std::this_thread::sleep_for(upTo(2500ms));
            if (!launch->running()) {
                say(round, "the launch ended by itself before the kill");
                endedByThemselves_++;
            }
            launch->signal(SIGKILL);
            launch->waitForExit(kStart);
            ++kills_;
            ++killsAt_[Moment::launch];
            file(round, Moment::launch, {});
        }
        try {
            bed_->startApplication();
        } catch (const std::exception& error) {
            // Once more, so one slow start does not end the storm; a second failure does.
            say(round, std::string("the program did not start: ") + error.what());
            ++failedStarts_;
            if (bed_->applicationRunning()) bed_->killApplication();
            bed_->startApplication();
        }
    }

    // The service back, the program running: waits until no job is under way or waiting.
    bool settle() {
        bed_->bringServiceBack();
        offlineRounds_ = 0;
        if (!bed_->applicationRunning()) bed_->startApplication();
        std::cout << "settling (up to " << options_.settle.count() << " s)\n" << std::flush;
        const bool settled = bed_->waitUntil(
            [&] {
                for (const auto& each : bed_->jobs())
                    if (!finished(each.state)) return false;
                return true;
            },
            options_.settle);
        // The last paste follows the last record; the field is quiet for a while once it is done.
        const auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline) {
            const size_t lines = field_->process().lines().size();
            size_t seen = 0;
            if (!field_->process().waitForLine([&](const std::string&) { return ++seen > lines; }, 10s)) break;
        }
        return settled;
    }

    std::string describe(const OutboxJob& each) const {
        return readAll(bed_->outboxFolder() / each.id.upperString() / "job.json");
    }

    // The audio's length, or nothing when there is no audio the media library can read.
    std::optional<double> audioSeconds(const OutboxJob& each) const {
        const fs::path audio = bed_->outboxFolder() / each.id.upperString() / each.audioFilename;
        std::error_code error;
        if (each.audioFilename.empty() || !fs::is_regular_file(audio, error)) return std::nullopt;
        try {
            return orvane::mediaDurationSeconds(audio);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    int report(bool settled, std::chrono::seconds storm, std::chrono::seconds settling) {
        const auto jobs = bed_->jobs();
        const std::string pasted = upper(field_->text());
        const auto cleaned = bed_->processing().cleanedTexts();
        std::map<std::string, int> uploadsOf;
        for (const auto& upload : bed_->processing().uploads()) ++uploadsOf[upper(upload.idempotencyKey.substr(0, 36))];

        int stopped = 0, stoppedDelivered = 0, stoppedForPerson = 0, cut = 0, cutKept = 0, lost = 0, twice = 0,
            transient = 0, stillWaiting = 0, cutBeforeAudio = 0, pasteKilled = 0, deliveredLater = 0, cleanedAgain = 0;
        std::vector<std::string> findings;
        for (const auto& recording : recordings_) {
            const std::string id = recording.id.upperString();
            const auto now = std::find_if(jobs.begin(), jobs.end(), [&](const OutboxJob& each) { return each.id == recording.id; });
            std::ostringstream seen;
            seen << id << " (round " << recording.round << ", killed " << name(recording.moment) << " while "
                 << stateName(recording.stateAtKill) << ")";
            const auto finding = [&](const std::string& what, const OutboxJob* each) {
                std::string text = what + ": " + seen.str();
                if (each) text.append("\n").append(describe(*each));
                findings.push_back(text);
            };
            if (recording.cut()) {
                ++cut;
            } else {
                ++stopped;
                if (!recording.stopSent) finding("left \"recording\" before the storm stopped it", nullptr);
            }
            if (now == jobs.end()) {
                ++lost;
                finding("lost, the job is gone", nullptr);
                continue;
            }
            const size_t pastes = occurrences(pasted, "DICTATION " + id);
            const long cleanups = std::count_if(cleaned.begin(), cleaned.end(), [&](const std::string& raw) {
                return upper(raw).find(id) != std::string::npos;
            });
            if (cleanups > 1) ++cleanedAgain;
            if (pastes > 1) {
                ++twice;
                finding("in the field " + std::to_string(pastes) + " times (" + std::to_string(cleanups) + " cleanups, " +
                            std::to_string(uploadsOf[id]) + " uploads)",
                        &*now);
            }
            if (underWay(now->state)) {
                ++transient;
                finding("still " + stateName(now->state) + " after settling", &*now);
            } else if (waiting(now->state)) {
                ++stillWaiting;
            }
            const auto audio = audioSeconds(*now);
            const bool keptForPerson = now->state == State::actionRequired && audio.has_value();
            if (recording.cut()) {
                if (keptForPerson) {
                    ++cutKept;
                } else if (!recording.audioAtKill && !audio && now->state == State::actionRequired) {
                    ++cutBeforeAudio;
                    finding("cut before its audio file was written, kept for the person without audio", &*now);
                } else {
                    ++lost;
                    finding(std::string("lost, cut and not kept for the person with its audio (") +
                                (audio ? "audio " + std::to_string(*audio) + " s" : "no readable audio") + ")",
                            &*now);
                }
                continue;
            }
            if (now->state == State::delivered) {
                ++stoppedDelivered;
                // A job delivered by a later launch is not pasted: its text waits in Activity.
                if (pastes == 0 && recording.stateAtKill == State::delivered) {
                    ++pasteKilled;
                    finding("delivered, the kill came before the paste", nullptr);
                } else if (pastes == 0) {
                    ++deliveredLater;
                }
            } else if (keptForPerson) {
                ++stoppedForPerson;
                finding("stopped, kept for the person", &*now);
            } else {
                ++lost;
                finding("lost, stopped and neither delivered nor kept for the person with its audio", &*now);
            }
        }
        // Jobs the storm never filed: none should exist, since every job is filed at a kill.
        for (const auto& each : jobs)
            if (!known_.count(each.id)) {
                if (underWay(each.state)) ++transient;
                findings.push_back("a job that appeared after the last kill: " + each.id.upperString() + "\n" + describe(each));
            }

        const auto minutes = [](std::chrono::seconds s) {
            return std::to_string(s.count() / 60) + " min " + std::to_string(s.count() % 60) + " s";
        };
        std::ostringstream byMoment;
        for (const auto& [moment, count] : killsAt_) byMoment << (byMoment.tellp() > 0 ? ", " : "") << name(moment) << " " << count;
        const auto row = [](const std::string& label, int value, const std::string& more = {}) {
            std::printf("  %-48s %5d%s\n", label.c_str(), value, more.empty() ? "" : ("   " + more).c_str());
        };
        std::printf("\nkill storm, seed %llu: storm %s, settling %s%s\n", static_cast<unsigned long long>(options_.seed),
                    minutes(storm).c_str(), minutes(settling).c_str(), settled ? "" : " (did not settle)");
        row("kills", kills_, "(" + byMoment.str() + ")");
        row("recordings started", static_cast<int>(recordings_.size()));
        row("stopped recordings", stopped);
        row("stopped recordings delivered", stoppedDelivered);
        row("stopped recordings kept for the person", stoppedForPerson);
        row("cut recordings", cut);
        row("cut recordings kept for the person, with audio", cutKept);
        row("cut before any audio file, kept without audio", cutBeforeAudio);
        row("lost", lost);
        row("delivered twice", twice);
        row("transient after settling", transient);
        row("still waiting after settling", stillWaiting);
        row("texts in the field", static_cast<int>(occurrences(pasted, "DICTATION ")));
        row("delivered by a later launch, not pasted", deliveredLater);
        row("delivered, killed before the paste", pasteKilled);
        row("cleaned more than once", cleanedAgain);
        row("ended by themselves before a kill", endedByThemselves_);
        row("starts that failed once", failedStarts_);
        const auto violations = bed_->service().violations();
        row("service violations", static_cast<int>(violations.size()));
        for (const auto& violation : violations) std::printf("  service: %s\n", violation.c_str());
        for (const auto& finding : findings) std::printf("\n%s\n", finding.c_str());
        std::fflush(stdout);
        return lost == 0 && twice == 0 && transient == 0 ? 0 : 1;
    }

    Options options_;
    std::mt19937_64 random_;
    std::unique_ptr<ApplicationTestBed> bed_;
    orvane::testing::TextWindow* field_ = nullptr;
    fs::path speech_;
    int kills_ = 0;
    bool stopSent_ = false;
    int offlineRounds_ = 0;
    int endedByThemselves_ = 0;
    int failedStarts_ = 0;
    std::map<Moment, int> killsAt_;
    std::set<Uuid> known_;
    std::vector<Recording> recordings_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: " << argv[0] << " [--kills N] [--seed S] [--settle-seconds S]\n";
        return 2;
    }
    if (!options->seedGiven) options->seed = std::random_device{}();
    orvane::testing::TemporaryDirectory folder;
    std::unique_ptr<Storm> storm;
    try {
        storm = std::make_unique<Storm>(*options, folder);
        return storm->run();
    } catch (const std::exception& error) {
        std::cerr << "the storm could not go on: " << error.what() << "\n";
        if (storm) std::cerr << storm->logs() << "\n";
        return 2;
    }
}
