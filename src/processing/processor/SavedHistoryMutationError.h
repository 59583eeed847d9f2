#pragma once
// Refused: a version cannot be added to a Saved item whose deletion from the service is queued
// (the controller raises it before asking the service client).

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace orvane {

class SavedHistoryMutationError : public std::runtime_error {
public:
    enum class Case { itemQueuedForDeletion };

    static SavedHistoryMutationError itemQueuedForDeletion() {
        return SavedHistoryMutationError(Case::itemQueuedForDeletion);
    }

    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const SavedHistoryMutationError& a, const SavedHistoryMutationError& b) {
        return a.case_ == b.case_;
    }

private:
    explicit SavedHistoryMutationError(Case c)
        : std::runtime_error("The Saved item is queued for deletion"), case_(c) {}

    Case case_;
};

}  // namespace orvane

template <>
struct std::hash<orvane::SavedHistoryMutationError> {
    size_t operator()(const orvane::SavedHistoryMutationError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
