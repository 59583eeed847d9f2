/*
 * Two threads block in poll until something happens, one on inotify for the job's folder and one
 * on an X connection for clipboard ownership, and each turns what it sees into a named time
 * relative to the press. Both threads and the caller feed one mutex-guarded map that keeps the
 * first time for a name. The constructor returns once both watchers are ready, and stop() wakes
 * and joins them before it adds the service's request times. Service intervals are filled only in
 * stop(), so serviceMilliseconds() and describe() are meaningful after it.
 */
#pragma once
// Where the moment after the second press goes, seen from outside the program: the job's
// folder (each state its record reaches, the chunk files, the chunk checkpoints), the test
// service (when each request had arrived whole and when its answer was ready) and the X
// clipboard (when the program took it over to paste). Nothing in the program is changed for it.
//
// Start it right before the press; stop() after the text is in the field; marks() then holds
// the moments as milliseconds after the press.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outbox/OutboxJob.h"
#include "support/service/TestService.h"

namespace orvane::bench {

class DictationTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // The job's folder must already exist, because its watch is added just once.
    DictationTimeline(std::filesystem::path jobFolder, Clock::time_point pressed)
        : jobFolder_(std::move(jobFolder)), pressed_(pressed), stop_(eventfd(0, EFD_CLOEXEC)) {
        // The futures are taken before each promise moves into its thread's lambda.
        std::promise<void> folderReady, clipboardReady;
        auto folderWatching = folderReady.get_future();
        auto clipboardWatching = clipboardReady.get_future();
        folderThread_ = std::thread([this, ready = std::move(folderReady)]() mutable { watchFolder(ready); });
        clipboardThread_ = std::thread([this, ready = std::move(clipboardReady)]() mutable { watchClipboard(ready); });
        // Nothing the press causes may come before the watches are in place.
        folderWatching.wait();
        clipboardWatching.wait();
    }
    ~DictationTimeline() { stop(); }
    DictationTimeline(const DictationTimeline&) = delete;
    DictationTimeline& operator=(const DictationTimeline&) = delete;

    // Ends watching; `landed` is when the field reported the text. The service's requests that
    // arrived after the press join the marks.
    void stop(std::optional<Clock::time_point> landed = std::nullopt,
              const orvane::testing::TestService* service = nullptr) {
        // The descriptor doubles as the running flag: the destructor's call after an explicit
        // stop() finds -1 and joins nothing.
        if (stop_ >= 0) {
            const uint64_t one = 1;
            // Neither thread reads the eventfd, so it stays readable and this single write wakes
            // both.
            [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
            // Join before closing, since both threads still poll this descriptor.
            folderThread_.join();
            clipboardThread_.join();
            ::close(stop_);
            stop_ = -1;
        }
        if (landed) mark("text in the field", *landed);
        if (!service) return;
        int upload = 0;
        for (const auto& request : service->requestTimings()) {
            // Earlier requests are skipped before the counter, so the first upload after the press
            // is number 1.
            if (request.arrived < pressed_) continue;
            std::string name;
            if (request.path == "/v1/transcriptions") {
                name = "chunk upload " + std::to_string(++upload);
            } else if (request.path == "/v1/clean") {
                // Repeated clean requests share this name: only the first is marked, but the
                // interval of each still counts below.
                name = "clean request";
            } else {
                name = request.method + " " + request.path;
            }
            mark(name + " arrived", request.arrived);
            mark(name + " answered", request.answered);
            serviceIntervals_.emplace_back(request.arrived, request.answered);
        }
    }

    // Each moment once (the first time it was seen), in time order.
    std::vector<std::pair<std::string, double>> marks() const {
        std::lock_guard lock(mutex_);
        // The map yields name order, so the stable sort leaves equal times ordered by name.
        std::vector<std::pair<std::string, double>> sorted(marks_.begin(), marks_.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return sorted;
    }

    std::optional<double> at(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto found = marks_.find(name);
        if (found == marks_.end()) return std::nullopt;
        return found->second;
    }

    // Milliseconds in which at least one request was being answered by the service.
    double serviceMilliseconds() const {
        // Overlapping requests are merged so that shared time counts once: 10-30, 20-50 and 70-80
        // ms give 40 + 10 = 50 ms.
        auto intervals = serviceIntervals_;
        std::sort(intervals.begin(), intervals.end());
        double total = 0;
        std::optional<std::pair<Clock::time_point, Clock::time_point>> open;
        for (const auto& interval : intervals) {
            if (open && interval.first <= open->second) {
                // The maximum matters when a request lies inside an earlier one: 20-30 must not
                // shorten 10-50.
                open->second = std::max(open->second, interval.second);
                continue;
            }
            if (open) total += std::chrono::duration<double, std::milli>(open->second - open->first).count();
            open = interval;
        }
        // The last merged run has no successor to close it; without requests the total stays 0.
        if (open) total += std::chrono::duration<double, std::milli>(open->second - open->first).count();
        return total;
    }

    std::string describe() const {
        std::ostringstream out;
        // Times are cut, not rounded, to a tenth: 12.37 becomes 123, then 12.3.
        for (const auto& [name, ms] : marks()) out << "  +" << static_cast<int64_t>(ms * 10) / 10.0 << " ms  " << name << "\n";
        out << "  service answering: " << static_cast<int64_t>(serviceMilliseconds() * 10) / 10.0 << " ms\n";
        return out.str();
    }

    // A moment the caller saw itself.
    void mark(const std::string& name, Clock::time_point when) {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing name alone, which is what keeps the first sighting.
        marks_.emplace(name, std::chrono::duration<double, std::milli>(when - pressed_).count());
    }

private:
    // The file is read after its event, so the state marked is the one it holds by then, at the
    // time of the wakeup. Text that fails to decode adds no mark.
    void readState(Clock::time_point when) {
        std::ifstream in(jobFolder_ / "job.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            const auto job = OutboxJob::decodeJson(text);
            mark("job " + std::string(kOutboxJobStateRawValues.raw(job.state)), when);
        } catch (const std::exception&) {
        }
    }

    void watchFolder(std::promise<void>& ready) {
        // Non-blocking, so the read loop ends once the queue is drained instead of hanging where
        // stop() could not wake it.
        const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;
        const int jobWatch = inotify_add_watch(fd, jobFolder_.c_str(), kEvents);
        const auto chunkFolder = jobFolder_ / "upload-chunks";
        int chunkWatch = -1;
        auto watchChunks = [&] {
            if (chunkWatch < 0 && std::filesystem::exists(chunkFolder))
                chunkWatch = inotify_add_watch(fd, chunkFolder.c_str(), kEvents);
        };
        // The job's folder is already watched here, so a chunk folder created after this check
        // still raises an event that adds its watch.
        watchChunks();
        ready.set_value();
        std::vector<char> buffer(16384);
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            // Taken before any reading or parsing, and shared by all events handled in this
            // wakeup.
            const auto when = Clock::now();
            if (fds[1].revents) break;
            ssize_t length;
            while ((length = ::read(fd, buffer.data(), buffer.size())) > 0) {
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                    // Records vary in length: the name field's padded size follows the fixed
                    // header.
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    const std::string name = event->len ? event->name : "";
                    if (event->wd == jobWatch) {
                        // Creation alone is ignored, as the file may still be empty then.
                        if (name == "job.json" && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE))) readState(when);
                        if (name == "upload-chunks") watchChunks();
                        if (name.starts_with("chunk-checkpoint") && (event->mask & IN_MOVED_TO))
                            mark("checkpoint " + name.substr(name.rfind('-') + 1, name.find('.') - name.rfind('-') - 1) +
                                     " stored",
                                 when);
                    } else if (event->wd == chunkWatch && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE))) {
                        mark("chunk file " + name + " written", when);
                    }
                }
            }
        }
        ::close(fd);
    }

    void watchClipboard(std::promise<void>& ready) {
        Display* display = XOpenDisplay(nullptr);
        int eventBase = 0, errorBase = 0;
        if (!display || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
            if (display) XCloseDisplay(display);
            // Without a display or XFixes the constructor must still be released, or it would wait
            // forever; the timeline then has no clipboard marks.
            ready.set_value();
            return;
        }
        XFixesSelectSelectionInput(display, DefaultRootWindow(display), XInternAtom(display, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask);
        // The round trip makes sure the server has handled the selection request before readiness
        // is reported.
        XSync(display, False);
        ready.set_value();
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_, POLLIN, 0}};
            // Events Xlib has already queued no longer show on the socket, so poll is skipped
            // while some are pending.
            if (XPending(display) == 0 && poll(fds, 2, -1) < 0) continue;
            const auto when = Clock::now();
            if (fds[1].revents) break;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                // Extension event numbers are assigned by the server, hence the offset from the
                // base.
                if (event.type == eventBase + XFixesSelectionNotify) {
                    // Only this thread touches the counter, so it needs no lock.
                    const int count = ++clipboardChanges_;
                    mark(count == 1 ? "clipboard taken to paste" : "clipboard changed " + std::to_string(count), when);
                }
            }
        }
        XCloseDisplay(display);
    }

    std::filesystem::path jobFolder_;
    Clock::time_point pressed_;
    int stop_;
    // Guards marks_ alone.
    mutable std::mutex mutex_;
    std::map<std::string, double> marks_;
    // Kept apart from the marks because those drop repeated names.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> serviceIntervals_;
    int clipboardChanges_ = 0;
    std::thread folderThread_;
    std::thread clipboardThread_;
};

}  // namespace orvane::bench
