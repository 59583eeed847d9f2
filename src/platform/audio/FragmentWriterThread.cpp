#include "platform/audio/FragmentWriterThread.h"

#include <pthread.h>

#include <algorithm>

#include "platform/audio/AacFragmentWriter.h"

namespace orvane {

FragmentWriterThread::FragmentWriterThread(AacFragmentWriter& writer, size_t capacity)
    // Left uninitialised: the pages are touched only as the ring fills.
    : writer_(writer), capacity_(std::max<size_t>(capacity, 1)), ring_(new float[capacity_]) {
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "orvane-encoder");
}

FragmentWriterThread::~FragmentWriterThread() { finish(); }

bool FragmentWriterThread::push(const float* samples, size_t count) {
    std::lock_guard lock(mutex_);
    if (failed_ || finishing_ || count > capacity_ - queued_) return false;
    const size_t tail = (head_ + queued_) % capacity_;
    const size_t first = std::min(count, capacity_ - tail);
    std::copy_n(samples, first, ring_.get() + tail);
    std::copy_n(samples + first, count - first, ring_.get());
    queued_ += count;
    return true;
}

void FragmentWriterThread::wake() {
    {
        std::lock_guard lock(mutex_);
        if (queued_ == 0) return;
        wanted_ = true;
    }
    woken_.notify_one();
}

void FragmentWriterThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        woken_.wait(lock, [this] { return (wanted_ && queued_ > 0) || finishing_; });
        wanted_ = false;
        while (queued_ > 0) {
            // Only the producer moves the end and only this thread the head, so the span stays
            // put while it is written without the lock.
            const size_t take = std::min(queued_, capacity_ - head_);
            const float* from = ring_.get() + head_;
            const bool write = !failed_;
            lock.unlock();
            bool written = true;
            if (write) {
                try {
                    writer_.write(from, take);
                } catch (const std::exception&) {
                    written = false;
                }
            }
            lock.lock();
            head_ = (head_ + take) % capacity_;
            queued_ -= take;
            if (!written) failed_ = true;
        }
        // Empty again: the next block goes to the start, so only the pages of the deepest the
        // queue ever got are ever touched.
        head_ = 0;
        if (finishing_) break;
    }
    bool successfully = !failed_;
    lock.unlock();
    try {
        writer_.finish();
    } catch (const std::exception&) {
        successfully = false;
    }
    lock.lock();
    failed_ = !successfully;
    done_ = true;
    FinishHandler then = std::move(then_);
    lock.unlock();
    if (then) then(successfully);
}

void FragmentWriterThread::finishLater(FinishHandler then) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_) return;
        finishing_ = true;
        then_ = std::move(then);
    }
    woken_.notify_one();
}

bool FragmentWriterThread::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    woken_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    std::lock_guard lock(mutex_);
    return done_ && !failed_;
}

}  // namespace orvane
