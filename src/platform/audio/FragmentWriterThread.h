#pragma once
// Runs an AacFragmentWriter on a thread of its own, fed through a bounded queue, so the thread
// that captures only copies samples and never waits for the encoder or the disk. The writer
// thread takes what is queued whenever it is woken and writes it as AacFragmentWriter does, a
// fragment at a time made durable; the queue holds at most `capacity` samples.
//
// One thread pushes (the capture thread); any thread may finish. A block that does not fit is
// refused whole, so the file never has a gap: the caller must end the recording then.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane {

class AacFragmentWriter;

class FragmentWriterThread {
public:
    using FinishHandler = std::function<void(bool successfully)>;

    // `writer` has begun its file and outlives this object.
    FragmentWriterThread(AacFragmentWriter& writer, size_t capacity);
    // Finishes the file if nobody did, and waits for the thread.
    ~FragmentWriterThread();
    FragmentWriterThread(const FragmentWriterThread&) = delete;
    FragmentWriterThread& operator=(const FragmentWriterThread&) = delete;

    // Queues a copy of the samples. False when they do not all fit, when a write has failed or
    // once finishing began; nothing is queued then.
    bool push(const float* samples, size_t count);
    // Lets the writer thread take what was pushed since it last woke.
    void wake();

    // Writes what is queued, finishes the file and waits for the thread. True when every
    // queued sample was written and the file finished. Later calls answer the same.
    bool finish();
    // Asks for the same without waiting; `then` runs on the writer thread once the file is
    // finished. Does nothing when finishing already began.
    void finishLater(FinishHandler then);

private:
    void run();

    AacFragmentWriter& writer_;
    const size_t capacity_;
    std::unique_ptr<float[]> ring_;

    std::mutex mutex_;
    std::condition_variable woken_;
    size_t head_ = 0;    // next sample the writer takes
    size_t queued_ = 0;  // samples between head_ and the producer's end
    bool wanted_ = false;
    bool finishing_ = false;
    bool failed_ = false;
    bool done_ = false;
    FinishHandler then_;
    std::thread thread_;
};

}  // namespace orvane
