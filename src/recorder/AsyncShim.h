/*
 * Moves blocking work off the awaiting thread: onWorker wraps a callable in a WorkerAwaitable, and
 * co_await suspends the coroutine while a pool thread runs it. The outcome is kept in the
 * awaitable, then a queued call resumes the coroutine on the application object's thread, whose
 * event loop must be running for that to happen.
 */
#pragma once
// Interim main-thread helpers (a worker pool for blocking calls, an injected scheduler) used
// until the shared async library is in place; kept apart in their own namespace.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "common/Cancellation.h"

namespace orvane::interim {

class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, CancellationToken token) = 0;
    virtual std::unique_ptr<RepeatingTimer> repeat(std::chrono::nanoseconds interval, std::function<void()> tick) = 0;
};

inline QThreadPool& shimWorkerPool() {
    static QThreadPool* pool = [] {
        // Never deleted, so no destructor waits for unfinished work at exit. Beyond eight running
        // tasks, further ones queue.
        auto* p = new QThreadPool();
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

template <class R>
class WorkerAwaitable {
public:
    explicit WorkerAwaitable(std::function<R()> work) : work_(std::move(work)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The task writes through this, so the suspended coroutine that holds the awaitable must
        // stay alive until it is resumed.
        shimWorkerPool().start([this, handle] {
            try {
                if constexpr (std::is_void_v<R>)
                    work_();
                else
                    result_.emplace(work_());
            } catch (...) {
                error_ = std::current_exception();
            }
            // Posted last, once the result or error is stored, so await_resume can read them
            // without a lock.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    R await_resume() {
        // Checked first, because result_ is empty when the work threw.
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*result_);
    }

private:
    std::function<R()> work_;
    // The optional spares R a default constructor; void cannot be stored, so a char takes its
    // place.
    std::conditional_t<std::is_void_v<R>, char, std::optional<R>> result_{};
    std::exception_ptr error_;
};

template <class F>
auto onWorker(F work) {
    using R = std::invoke_result_t<F>;
    // std::function needs a copyable callable, so a lambda that owns a unique_ptr will not compile
    // here.
    return WorkerAwaitable<R>(std::function<R()>(std::move(work)));
}

}  // namespace orvane::interim
