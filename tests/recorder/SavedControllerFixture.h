/*
 * Puts a real controller subclass under the base fixture's tests and gives them typed errors,
 * sample records and a way to run value-returning coroutines. The constructor replaces the factory
 * the base builds controllers with, so whatever it builds is also reachable through `open`. The
 * coroutine helpers hand their work to the base's `finish` and then read the stored answer.
 */
#pragma once
// The controller with its own Saved, export and deletion routines (none scripted away), on the
// fixture of the other controller tests.

#include <QCoroTask>

#include <exception>
#include <optional>

#include "platform/http/HttpSession.h"
#include "recorder/RecorderControllerFixture.h"

namespace orvane::testing {

// The routines a pass calls, opened for the tests that call them directly.
class OpenRecorderController : public RecorderController {
public:
    using RecorderController::RecorderController;
    using RecorderController::sendPendingSavedDeletions;
    using RecorderController::syncSavedResults;
    using RecorderController::wipeLocalData;
};

class SavedControllerTest : public RecorderControllerTest {
protected:
    // The raw pointer is taken before ownership leaves with the return value.
    SavedControllerTest() {
        makeController = [this](RecorderServices services, RecorderPlatform platform) {
            auto made = std::make_unique<OpenRecorderController>(std::move(services), std::move(platform));
            open = made.get();
            return made;
        };
    }

    static std::exception_ptr unauthorized() { return std::make_exception_ptr(PipelineClientError::unauthorized()); }
    static std::exception_ptr missingCredential() {
        return std::make_exception_ptr(PipelineClientError::missingCredential());
    }
    static std::exception_ptr offline() {
        return std::make_exception_ptr(HttpTransportError(HttpTransportError::Kind::offline, "no route"));
    }
    static std::exception_ptr serverError() {
        return std::make_exception_ptr(PipelineClientError::server(std::string("history"), true));
    }
    static PipelineHistoryItem historyItem(const Uuid& id) {
        PipelineHistoryItem item;
        item.id = id;
        item.cleaned = "Saved text.";
        return item;
    }
    // The random operation id keeps two receipts of the same status distinct.
    static AccountDeletionReceipt receipt(const std::string& status) {
        AccountDeletionReceipt made;
        made.operationId = Uuid::random();
        made.status = status;
        return made;
    }

    // Runs a routine that answers a date to its end.
    std::optional<Date> finishDate(QCoro::Task<std::optional<Date>> task) {
        auto answer = std::make_shared<std::optional<Date>>();
        // The lambda captures nothing on purpose: a coroutine's parameters move into its frame,
        // while captures would die with the temporary lambda at its first suspension.
        finish([](QCoro::Task<std::optional<Date>> inner, std::shared_ptr<std::optional<Date>> out) -> QCoro::Task<> {
            *out = co_await std::move(inner);
        }(std::move(task), answer));
        return *answer;
    }
    bool finishBool(QCoro::Task<bool> task) {
        // A task that throws skips the assignment, so false can also mean that no answer came.
        auto answer = std::make_shared<bool>(false);
        finish([](QCoro::Task<bool> inner, std::shared_ptr<bool> out) -> QCoro::Task<> {
            *out = co_await std::move(inner);
        }(std::move(task), answer));
        return *answer;
    }

    // Read anew at each call: once the clock has moved 10 s, the result is 10 s later too, so keep
    // the value to compare it.
    Date in15s() const { return clock.now() + std::chrono::seconds(15); }

    // Not owned: null until the factory runs, dangling once that controller is destroyed.
    OpenRecorderController* open = nullptr;
};

}  // namespace orvane::testing
