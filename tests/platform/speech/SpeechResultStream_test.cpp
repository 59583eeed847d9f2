/*
 * Checks a queue that hands speech results from a producer to a consumer waiting in next().
 * Results leave in the order of yield(); after them finish() makes next() return nothing, while
 * fail() makes it throw the given exception. A wait can also be ended through a cancellation
 * token, which holds a wake-up callback while the wait lasts.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/speech/SpeechResultStream.h"

using namespace orvane;

TEST(SpeechResultStream, DeliversResultsInOrderThenTheEndOrTheFailure) {
    SpeechResultStream stream;
    stream.yield({"one", false});
    stream.yield({"one two", true});
    stream.finish();
    stream.yield({"late", true});  // after the end: dropped
    EXPECT_EQ(stream.next(), (SpeechTranscriptionResult{"one", false}));
    EXPECT_EQ(stream.next(), (SpeechTranscriptionResult{"one two", true}));
    EXPECT_FALSE(stream.next());
    // Asked a second time because the end is a lasting state, not an item that one call uses up.
    EXPECT_FALSE(stream.next());

    SpeechResultStream failing;
    failing.yield({"kept", true});
    failing.fail(std::make_exception_ptr(std::runtime_error("decoder broke")));
    EXPECT_EQ(failing.next(), (SpeechTranscriptionResult{"kept", true}));
    EXPECT_THROW(failing.next(), std::runtime_error);
}

TEST(SpeechResultStream, WaitingConsumerWakesForResultsAndForCancellation) {
    SpeechResultStream stream;
    auto consumer = std::async(std::launch::async, [&] { return stream.next(); });
    // Gives the consumer time to block, so that yield() has to wake it. Should the thread start
    // later than that, it finds the result queued and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    stream.yield({"hello", true});
    EXPECT_EQ(consumer.get(), (SpeechTranscriptionResult{"hello", true}));

    CancellationSource cancel;
    auto waiting = std::async(std::launch::async, [&] { return stream.next(cancel.token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    cancel.cancel();
    EXPECT_THROW(waiting.get(), CancellationError);
}

TEST(SpeechResultStream, CancellationAfterTheStreamIsGoneIsHarmless) {
    CancellationSource cancel;
    {
        SpeechResultStream stream;
        auto waiting = std::async(std::launch::async, [&] { return stream.next(cancel.token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
        stream.finish();
        EXPECT_FALSE(waiting.get());
    }
    // The wait registered a wake-up that refers to the stream. Had it stayed registered, this call
    // would reach into a destroyed object.
    cancel.cancel();
}

// Every wait on a long-lived token registers a wake-up; the wake-up goes when the wait ends.
TEST(SpeechResultStream, WaitsOnALongLivedTokenLeaveNoCallbacksBehind) {
    constexpr int kResults = 50;
    SpeechResultStream stream;
    CancellationSource pass;
    const CancellationToken token = pass.token();
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < kResults; ++i) {
            // Each result only once the consumer waits for it (or a wake-up was left behind).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
            while (token.callbackCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            stream.yield({"word", true});
        }
        stream.finish();
    });
    int received = 0;
    while (stream.next(token)) ++received;
    producer.get();
    EXPECT_EQ(received, kResults);
    // A wake-up left behind by a wait would show as a count above zero. The producer's 30-second
    // limit keeps a consumer that registers nothing from holding up the test for good.
    EXPECT_EQ(token.callbackCount(), 0u);
}
