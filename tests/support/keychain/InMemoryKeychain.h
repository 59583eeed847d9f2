#pragma once
// A keychain held in memory with the same matching and status rules as the Secret Service
// one, plus what tests need: scripted statuses, a log of calls and a view of stored items.

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/keychain/Keychain.h"

namespace orvane::testing {

class InMemoryKeychain final : public platform::Keychain {
public:
    enum class Operation { copyMatching, update, add, remove };

    struct Call {
        Operation operation;
        platform::KeychainQuery query;
    };

    struct Item {
        platform::KeychainItemAttributes attributes;
        Bytes value;
    };

    platform::KeychainReadResult copyMatching(const platform::KeychainQuery& query) override;
    platform::KeychainStatus update(const platform::KeychainQuery& query, const Bytes& value) override;
    platform::KeychainStatus add(const platform::KeychainQuery& query, const Bytes& value,
                                 platform::KeychainAccessibility accessibility) override;
    platform::KeychainStatus remove(const platform::KeychainQuery& query) override;

    // The next `times` calls of `operation` answer `status` and change nothing. A scripted
    // success of copyMatching answers without data.
    void failNext(Operation operation, platform::KeychainStatus status, int times = 1);
    // Stores an item as if another device or program had written it.
    void insert(const platform::KeychainItemAttributes& attributes, const Bytes& value);

    std::vector<Item> items() const;
    std::vector<Call> calls() const;
    void clearCalls();

private:
    std::optional<platform::KeychainStatus> scripted(Operation operation, const platform::KeychainQuery& query);

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::vector<Call> calls_;
    std::map<Operation, std::deque<platform::KeychainStatus>> scripted_;
};

}  // namespace orvane::testing
