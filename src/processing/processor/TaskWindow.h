#pragma once
// A small group of concurrent tasks whose outcomes come back to the owning thread one at a
// time, in the order the tasks finish. The owner keeps all bookkeeping on its own thread and
// starts a new task only when it has taken an outcome, which makes a sliding window.
//
// Every task gets the group's cancellation token; the group is cancelled by cancel(), by the
// parent token, and when it is destroyed, which also waits for every task to end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/Cancellation.h"

namespace orvane {

template <class Outcome>
class TaskWindow {
public:
    explicit TaskWindow(const CancellationToken& parent)
        : parentRegistration_(parent.registerCallback([source = source_]() mutable { source.cancel(); })) {}

    ~TaskWindow() {
        source_.cancel();
        for (auto& thread : threads_) thread.join();
    }

    TaskWindow(const TaskWindow&) = delete;
    TaskWindow& operator=(const TaskWindow&) = delete;

    CancellationToken token() const { return source_.token(); }
    void cancel() { source_.cancel(); }

    // `work` must not throw: a failure travels inside its Outcome.
    void start(std::function<Outcome(const CancellationToken&)> work) {
        ++outstanding_;
        threads_.emplace_back([this, work = std::move(work)] {
            Outcome outcome = work(source_.token());
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(outcome));
            }
            changed_.notify_one();
        });
    }

    // Tasks started whose outcome has not been taken yet.
    size_t outstanding() const { return outstanding_; }

    // The outcome of the next task to finish; only while outstanding() > 0.
    Outcome next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        --outstanding_;
        return outcome;
    }

private:
    CancellationSource source_;
    // The parent may live as long as a pass; its callback goes with the window.
    CancellationRegistration parentRegistration_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    std::vector<std::thread> threads_;
    size_t outstanding_ = 0;  // touched by the owning thread only
};

}  // namespace orvane
