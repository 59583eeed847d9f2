/*
 * Keeps keychain items in a vector and answers the four operations from it, all under one mutex.
 * Each operation first goes through scripted(), which logs the call and may hand back a status
 * queued by failNext(); only when none is queued are the items looked at or changed.
 */
#include "support/keychain/InMemoryKeychain.h"

#include <algorithm>

namespace orvane::testing {

using namespace platform;

// The caller must hold mutex_. The call is logged even when a scripted status answers it. After
// failNext(Operation::update, s, 2) the next two updates return s and the third works on the
// items.
std::optional<KeychainStatus> InMemoryKeychain::scripted(Operation operation, const KeychainQuery& query) {
    calls_.push_back({operation, query});
    auto& queue = scripted_[operation];
    if (queue.empty()) return std::nullopt;
    KeychainStatus status = queue.front();
    queue.pop_front();
    return status;
}

KeychainReadResult InMemoryKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Operation::copyMatching, query)) return {*status, std::nullopt};
    // The first match in order of insertion wins when several items fit the query.
    for (const auto& item : items_)
        if (keychainQueryMatches(query, item.attributes)) return {keychain_status::success, item.value};
    return {keychain_status::itemNotFound, std::nullopt};
}

KeychainStatus InMemoryKeychain::update(const KeychainQuery& query, const Bytes& value) {
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Operation::update, query)) return *status;
    bool found = false;
    for (auto& item : items_) {
        if (!keychainQueryMatches(query, item.attributes)) continue;
        // Every matching item gets the value, not just the first; attributes stay as they were.
        item.value = value;
        found = true;
    }
    return found ? keychain_status::success : keychain_status::itemNotFound;
}

KeychainStatus InMemoryKeychain::add(const KeychainQuery& query, const Bytes& value,
                                     KeychainAccessibility accessibility) {
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Operation::add, query)) return *status;
    // When no attributes come back, this status tells why, and nothing is stored.
    KeychainStatus refusal = keychain_status::success;
    auto attributes = keychainAttributesForAdd(query, accessibility, refusal);
    if (!attributes) return refusal;
    for (const auto& item : items_)
        if (keychainSameItem(item.attributes, *attributes)) return keychain_status::duplicateItem;
    items_.push_back({*attributes, value});
    return keychain_status::success;
}

KeychainStatus InMemoryKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Operation::remove, query)) return *status;
    // Removes every match; the count only decides between success and itemNotFound.
    auto removed = std::erase_if(items_, [&](const Item& item) { return keychainQueryMatches(query, item.attributes); });
    return removed > 0 ? keychain_status::success : keychain_status::itemNotFound;
}

void InMemoryKeychain::failNext(Operation operation, KeychainStatus status, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) scripted_[operation].push_back(status);
}

// Skips the script, the log and the duplicate check, so a test can store items that add() would
// refuse.
void InMemoryKeychain::insert(const KeychainItemAttributes& attributes, const Bytes& value) {
    std::lock_guard lock(mutex_);
    items_.push_back({attributes, value});
}

std::vector<InMemoryKeychain::Item> InMemoryKeychain::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void InMemoryKeychain::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace orvane::testing
