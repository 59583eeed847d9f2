#pragma once
// The check that keeps a coroutine off an owner that was destroyed while it was suspended.

#include <QObject>
#include <QPointer>

namespace orvane {

// A member coroutine of a QObject keeps running after its object is destroyed (the frame lives
// until the awaited operation resumes it), so `this` may dangle after any co_await. Take a guard
// first and check it after every await, before touching the object:
//
//   QCoro::Task<> Controller::refresh() {
//       OwnerGuard self(this);
//       auto load = workers_.run([store = store_] { return store->unfinishedJobs(); });
//       auto jobs = co_await load;
//       if (!self) co_return;           // destroyed meanwhile: touch nothing, not even `this`
//       self->jobs_ = std::move(jobs);
//   }
//
// Only the main thread, which destroys the owner, may check the guard.
template <typename Owner>
class OwnerGuard {
public:
    explicit OwnerGuard(Owner* owner) : owner_(owner) {}

    explicit operator bool() const { return !owner_.isNull(); }
    Owner* get() const { return owner_.data(); }
    Owner* operator->() const { return owner_.data(); }

private:
    QPointer<Owner> owner_;
};

}  // namespace orvane
