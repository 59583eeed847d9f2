#pragma once
// Blocking service calls awaited from main-thread coroutines.

#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "async/MainThread.h"

namespace orvane {

template <typename Call>
class WorkerCall;

// A dedicated thread pool for the blocking calls of the services, so the main thread never
// blocks on one. The awaiting coroutine resumes on the main thread with the call's result, or
// with the exception the call threw, rethrown at the co_await:
//
//   QCoro::Task<> Controller::reload() {
//       OwnerGuard self(this);
//       auto load = workers_.run([store = store_] { return store->unfinishedJobs(); });
//       try {
//           auto jobs = co_await load;
//           if (!self) co_return;
//           self->setJobs(std::move(jobs));
//       } catch (const OutboxStoreError& error) {
//           if (self) self->showFailure(error);
//       }
//   }
//
// The call is named first and awaited in a statement of its own: g++ 12 destroys a lambda (or
// any aggregate) that is a temporary of a co_await's full expression twice, so awaiting the
// call as a temporary does not compile. Keep other temporaries with destructors (braced
// records, strings built in place) out of co_await expressions too: assign the awaited
// result to a local first.
//
// The call must not touch main-thread state; capture what it needs by value. Create the pool
// on the main thread; destroying it waits for the calls already started or queued.
class WorkerPool {
public:
    explicit WorkerPool(int maximumThreads = 4) { pool_.setMaxThreadCount(maximumThreads); }
    ~WorkerPool() { pool_.waitForDone(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The call, to be awaited once; it starts on a worker when awaited.
    template <typename Call>
    [[nodiscard]] WorkerCall<Call> run(Call call) {
        return WorkerCall<Call>(pool_, std::move(call));
    }

private:
    QThreadPool pool_;
};

template <typename Call>
class WorkerCall {
public:
    using Result = std::invoke_result_t<Call&>;

    WorkerCall(QThreadPool& pool, Call call) : pool_(&pool), call_(std::move(call)) {}

    class Awaiter;
    Awaiter operator co_await() & {
        if (!call_) throw std::logic_error("a worker call is awaited once");
        Awaiter awaiter(*pool_, std::move(*call_));
        call_.reset();
        return awaiter;
    }
    // See WorkerPool: a temporary call in a co_await expression would be destroyed twice.
    template <bool named = false>
    void operator co_await() && {
        static_assert(named, "name the worker call in its own statement, then co_await the name");
    }

private:
    QThreadPool* pool_;
    std::optional<Call> call_;
};

template <typename Call>
class WorkerCall<Call>::Awaiter {
public:
    Awaiter(QThreadPool& pool, Call call) : pool_(&pool), state_(std::make_shared<State>(std::move(call))) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        pool_->start([state = state_] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*state->call)();
                } else {
                    state->value.emplace((*state->call)());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            // What the call captured is released on the worker, before the coroutine goes on.
            state->call.reset();
            postToMainThread([state] { state->waiter.resume(); });
        });
    }

    Result await_resume() {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*state_->value);
    }

private:
    struct Empty {};
    struct State {
        explicit State(Call c) : call(std::move(c)) {}
        std::optional<Call> call;
        std::conditional_t<std::is_void_v<Result>, Empty, std::optional<Result>> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

    QThreadPool* pool_;
    std::shared_ptr<State> state_;
};

}  // namespace orvane
