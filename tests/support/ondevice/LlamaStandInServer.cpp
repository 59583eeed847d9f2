/*
 * Runs an HTTP server on its own thread and answers completion requests from a queue of scripted
 * answers. The route handlers and the public methods meet in one State, guarded by its mutex; its
 * condition variable wakes tests waiting for a held answer or a departed client. A completion
 * takes its answer and its slot in the record under one lock, then streams from a callback that
 * writes back into that slot. Routes are registered before the port is bound and the thread
 * starts. Shutdown raises the stopping flag first, so that a held stream ends and the thread can
 * be joined.
 */
#include "support/ondevice/LlamaStandInServer.h"

#include <httplib.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/ondevice/FakeLanguageModel.h"

namespace orvane::testing {

using Json = nlohmann::json;

struct LlamaStandInServer::State {
    std::mutex mutex;
    std::condition_variable changed;
    Health health = Health::ok;
    int64_t contextSize = 4096;
    std::deque<LlamaStandInAnswer> answers;
    std::function<std::string(const std::string&)> defaultAnswer;
    // Only ever appended to: a streaming callback finds its entry by index, which stays valid when
    // the vector reallocates, as a reference would not.
    std::vector<LlamaCompletionRequest> completions;
    std::vector<std::string> tokenized;
    // holding and abandoned are never set back to false, so once a first held answer has set them,
    // later waits return at once.
    bool holding = false;
    bool abandoned = false;
    bool stopping = false;
};

namespace {

// Runs of whitespace count as one separator, and blank text gives no words.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

void answerJson(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The blank line ends a server-sent event. dump() without indentation writes no raw line breaks,
// so the body fits on one data line.
std::string event(const Json& body) { return "data: " + body.dump() + "\n\n"; }

}  // namespace

LlamaStandInAnswer LlamaStandInAnswer::words(const std::string& text, End end) {
    LlamaStandInAnswer answer;
    answer.end = end;
    // Every piece but the first carries its leading space, so joining the pieces gives the text
    // back with single spaces: "a  b" becomes "a", " b".
    for (const auto& word : splitWords(text)) answer.pieces.push_back(answer.pieces.empty() ? word : " " + word);
    return answer;
}

LlamaStandInServer::LlamaStandInServer() : state_(std::make_shared<State>()), server_(std::make_unique<httplib::Server>()) {
    // Writing to a client that left must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // The handlers capture this shared pointer rather than the server object, so each keeps the
    // state alive by itself.
    auto state = state_;

    server_->Get("/health", [state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state->mutex);
        if (state->health == Health::ok) return answerJson(res, {{"status", "ok"}});
        answerJson(res, {{"error", {{"code", 503}, {"message", "Loading model"}, {"type", "unavailable_error"}}}}, 503);
    });

    server_->Get("/props", [state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state->mutex);
        answerJson(res, {{"default_generation_settings", {{"n_ctx", state->contextSize}, {"temperature", 0.8}}},
                         {"total_slots", 1}});
    });

    server_->Post("/tokenize", [state](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, malformed JSON parses to a discarded value that is not an object,
        // and ends in the 400 below.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("content") || !body["content"].is_string())
            return answerJson(res, {{"error", {{"code", 400}, {"message", "no content"}}}}, 400);
        const std::string content = body["content"];
        {
            std::lock_guard lock(state->mutex);
            state->tokenized.push_back(content);
        }
        // Starting from an explicit array makes empty content answer [] and not null. "a b c"
        // gives 1000, 1001, 1002.
        Json tokens = Json::array();
        for (size_t i = 0; i < splitWords(content).size(); ++i) tokens.push_back(1000 + i);
        answerJson(res, {{"tokens", tokens}});
    });

    server_->Post("/completion", [state](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_string())
            return answerJson(res, {{"error", {{"code", 400}, {"message", "no prompt"}}}}, 400);
        LlamaCompletionRequest request;
        request.prompt = body["prompt"];
        // An absent n_predict becomes -1, which the streaming loop takes as no limit.
        request.nPredict = body.value("n_predict", int64_t{-1});
        request.temperature = body.value("temperature", -1.0);
        request.topK = body.value("top_k", int64_t{-1});
        request.stream = body.value("stream", false);

        LlamaStandInAnswer answer;
        size_t index = 0;
        {
            // Taking the answer and recording the request under one lock keeps concurrent requests
            // matched: the first recorded gets the first scripted answer.
            std::lock_guard lock(state->mutex);
            if (!state->answers.empty()) {
                answer = std::move(state->answers.front());
                state->answers.pop_front();
            } else {
                const std::string transcript = FakeLanguageModel::transcriptOf(request.prompt);
                // The default answer function runs with the mutex held, so it must not call back
                // into this server's methods.
                answer = LlamaStandInAnswer::words(state->defaultAnswer ? state->defaultAnswer(transcript) : transcript);
            }
            index = state->completions.size();
            state->completions.push_back(request);
        }
        // Refused only after being recorded, so a non-streaming request still shows in
        // completions() and uses up an answer.
        if (!request.stream) return answerJson(res, {{"error", {{"code", 400}, {"message", "stream only"}}}}, 400);

        // The provider runs after this handler has returned, so it shares ownership of the answer
        // and copies the index and limit.
        auto answerPtr = std::make_shared<LlamaStandInAnswer>(std::move(answer));
        res.set_chunked_content_provider("text/event-stream", [state, answerPtr, index, limit = request.nPredict](
                                                                  size_t, httplib::DataSink& sink) {
            // Locks for one change at a time, never across a socket write, so a slow client does
            // not block the other handlers or the test.
            auto record = [&](auto change) {
                std::lock_guard lock(state->mutex);
                change(state->completions[index]);
                state->changed.notify_all();
            };
            int64_t sent = 0;
            for (const auto& piece : answerPtr->pieces) {
                // Checked before sending: a limit of 0 sends nothing, and 2 with three pieces
                // sends two.
                if (limit >= 0 && sent == limit) break;
                const std::string data = event({{"content", piece}, {"stop", false}});
                // A failed write means the client has gone. The piece is not counted, so
                // piecesSent covers successful writes only.
                if (!sink.write(data.data(), data.size())) {
                    record([](LlamaCompletionRequest& r) { r.abandoned = true; });
                    return false;
                }
                ++sent;
                record([sent](LlamaCompletionRequest& r) { r.piecesSent = sent; });
            }
            // Returning false makes httplib close the connection without the terminating chunk.
            if (answerPtr->end == LlamaStandInAnswer::End::drop) return false;
            if (answerPtr->end == LlamaStandInAnswer::End::hold) {
                std::unique_lock lock(state->mutex);
                state->holding = true;
                state->changed.notify_all();
                // Generation goes on until the client leaves: a comment line now and then finds
                // out when it has.
                while (!state->stopping) {
                    // The lock is released for the write and taken again before the flags are read
                    // or changed.
                    lock.unlock();
                    const std::string ping = ": generating\n\n";
                    const bool open = sink.write(ping.data(), ping.size());
                    lock.lock();
                    if (!open) {
                        state->completions[index].abandoned = true;
                        state->abandoned = true;
                        state->changed.notify_all();
                        return false;
                    }
                    // Paces the pings at about 10 ms; the notification from stop() ends the wait
                    // sooner.
                    state->changed.wait_for(lock, std::chrono::milliseconds(10));
                }
                return false;
            }
            // stopped_limit is also true when the limit equals the number of pieces: three pieces
            // with a limit of 3 report it, two pieces do not.
            const std::string last = event({{"content", ""},
                                            {"stop", true},
                                            {"stopped_limit", limit >= 0 && sent == limit},
                                            {"tokens_predicted", sent}});
            sink.write(last.data(), last.size());
            sink.done();
            return true;
        });
    });

    // Binding here rather than on the thread lets a failure reach the caller as an exception.
    if (!server_->bind_to_port("127.0.0.1", port_.port()))
        throw std::runtime_error("the llama stand-in cannot listen on port " + std::to_string(port_.port()));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to about five seconds for the listening loop, so that requests and stop() find it
    // running.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LlamaStandInServer::~LlamaStandInServer() { stop(); }

std::string LlamaStandInServer::address() const { return "http://127.0.0.1:" + std::to_string(port_.port()); }

// May be called again, as the destructor does after an explicit stop: the thread is joined only
// while joinable.
void LlamaStandInServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // Without this flag a held answer would keep pinging for as long as its client stayed, and
        // the join below would wait for it.
        state_->stopping = true;
        state_->changed.notify_all();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void LlamaStandInServer::setHealth(Health health) {
    std::lock_guard lock(state_->mutex);
    state_->health = health;
}

void LlamaStandInServer::setContextSize(int64_t tokens) {
    std::lock_guard lock(state_->mutex);
    state_->contextSize = tokens;
}

// Adds to the answers still queued; it does not replace them.
void LlamaStandInServer::script(std::vector<LlamaStandInAnswer> answers) {
    std::lock_guard lock(state_->mutex);
    for (auto& answer : answers) state_->answers.push_back(std::move(answer));
}

void LlamaStandInServer::setDefaultAnswer(std::function<std::string(const std::string&)> answer) {
    std::lock_guard lock(state_->mutex);
    state_->defaultAnswer = std::move(answer);
}

// Returns a copy, in which a request still streaming shows the pieces sent so far.
std::vector<LlamaCompletionRequest> LlamaStandInServer::completions() const {
    std::lock_guard lock(state_->mutex);
    return state_->completions;
}

std::vector<std::string> LlamaStandInServer::tokenized() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokenized;
}

bool LlamaStandInServer::waitUntilHolding() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return state_->holding; });
}

// Only a held answer sets this flag; a client that leaves during the pieces is marked on its own
// request alone.
bool LlamaStandInServer::waitUntilAbandoned() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(1), [this] { return state_->abandoned; });
}

}  // namespace orvane::testing
