#pragma once
// A stand-in for llama.cpp's llama-server on 127.0.0.1, speaking the part of its HTTP API the
// local language model uses, over a scripted model:
//   GET /health      200 {"status":"ok"}, or 503 "Loading model" while loading
//   GET /props       {"default_generation_settings":{"n_ctx":N}}
//   POST /tokenize   {"tokens":[...]}: one token per whitespace-separated word
//   POST /completion streamed "data: {...}" events, one per answer piece, at most n_predict of
//                    them, then a last event with "stop": true
// Each completion takes the next scripted answer (when none is left: the transcript between
// the prompt's markers, word by word). An answer may hold after its pieces until the client
// goes away, or drop the connection, as a server that is shut down does.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/common/ReservedPort.h"

namespace httplib {
class Server;
}

namespace orvane::testing {

struct LlamaStandInAnswer {
    enum class End {
        complete,  // stops after its pieces, or at n_predict
        hold,      // sends its pieces, then keeps the stream open until the client leaves
        drop,      // sends its pieces, then closes the connection without a last event
    };
    std::vector<std::string> pieces;
    End end = End::complete;

    // One piece per word: "a", " b", " c", ...
    static LlamaStandInAnswer words(const std::string& text, End end = End::complete);
};

struct LlamaCompletionRequest {
    std::string prompt;
    int64_t nPredict = 0;
    double temperature = -1;
    int64_t topK = -1;
    bool stream = false;
    // Pieces sent before the answer ended; whether the client left before the end.
    int64_t piecesSent = 0;
    bool abandoned = false;
};

class LlamaStandInServer {
public:
    enum class Health { ok, loading };

    LlamaStandInServer();
    ~LlamaStandInServer();
    LlamaStandInServer(const LlamaStandInServer&) = delete;
    LlamaStandInServer& operator=(const LlamaStandInServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string address() const;
    int port() const { return port_.port(); }
    // Stops answering; the port refuses connections from then on, and stays the stand-in's.
    void stop();

    void setHealth(Health health);
    void setContextSize(int64_t tokens);
    void script(std::vector<LlamaStandInAnswer> answers);
    // The answer when no scripted one is left, made from the prompt's transcript (default: the
    // transcript itself).
    void setDefaultAnswer(std::function<std::string(const std::string& transcript)> answer);

    std::vector<LlamaCompletionRequest> completions() const;
    // Every text /tokenize was asked about, in order.
    std::vector<std::string> tokenized() const;
    // Waits until a holding answer has sent its pieces; false if none did within a minute.
    bool waitUntilHolding();
    // Waits until the client of a holding answer has gone; false if it stayed a minute.
    bool waitUntilAbandoned();

private:
    struct State;
    std::shared_ptr<State> state_;
    ReservedPort port_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

}  // namespace orvane::testing
