#pragma once
// A worker call that counts itself as in flight from the moment it is awaited until the
// awaiting coroutine is back on the main thread with the result, so its owner can tell when
// no blocking call is outstanding (nothing has started, finished unseen or waits to resume).

#include <coroutine>
#include <memory>
#include <utility>

#include "async/WorkerPool.h"

namespace orvane {

template <typename Call>
class CountedWorkerCall {
public:
    // `inFlight` is read and written on the main thread only.
    CountedWorkerCall(WorkerCall<Call> call, std::shared_ptr<int> inFlight)
        : call_(std::move(call)), inFlight_(std::move(inFlight)) {}

    class Awaiter {
    public:
        using Inner = typename WorkerCall<Call>::Awaiter;
        Awaiter(Inner inner, std::shared_ptr<int> inFlight) : inner_(std::move(inner)), inFlight_(std::move(inFlight)) {}

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            ++*inFlight_;
            inner_.await_suspend(waiter);
        }
        auto await_resume() {
            --*inFlight_;
            return inner_.await_resume();
        }

    private:
        Inner inner_;
        std::shared_ptr<int> inFlight_;
    };

    Awaiter operator co_await() & { return Awaiter(call_.operator co_await(), inFlight_); }
    // As with WorkerCall: name the call in its own statement, then co_await the name.
    template <bool named = false>
    void operator co_await() && {
        static_assert(named, "name the worker call in its own statement, then co_await the name");
    }

private:
    WorkerCall<Call> call_;
    std::shared_ptr<int> inFlight_;
};

}  // namespace orvane
