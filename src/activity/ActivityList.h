#pragma once
// A list the Activity page reads: either its own entries, or a look at a list another object
// keeps (the controller's finished lists, which a long history makes large: the page reads them
// where they are instead of holding a copy of every text). Reads as a const std::vector; a
// change made through it first takes a copy of what it looked at.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace orvane {

template <class T>
class ActivityList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = typename std::vector<T>::iterator;

    ActivityList() = default;
    ActivityList(std::vector<T> items) : own_(std::move(items)) {}  // NOLINT: implicit on purpose
    ActivityList(std::initializer_list<T> items) : own_(items) {}
    ActivityList(const ActivityList& other) : own_(other.own_), seen_(other.seen_) {}
    ActivityList(ActivityList&& other) noexcept : own_(std::move(other.own_)), seen_(other.seen_) {
        other.seen_ = nullptr;
    }
    ActivityList& operator=(const ActivityList& other) {
        own_ = other.own_;
        seen_ = other.seen_;
        return *this;
    }
    ActivityList& operator=(ActivityList&& other) noexcept {
        own_ = std::move(other.own_);
        seen_ = other.seen_;
        other.seen_ = nullptr;
        return *this;
    }
    ActivityList& operator=(std::vector<T> items) {
        own_ = std::move(items);
        seen_ = nullptr;
        return *this;
    }
    ActivityList& operator=(std::initializer_list<T> items) {
        own_ = items;
        seen_ = nullptr;
        return *this;
    }

    // A look at `items`, which must outlive it (or be looked at anew) and must not move.
    static ActivityList lookingAt(const std::vector<T>& items) {
        ActivityList list;
        list.seen_ = &items;
        return list;
    }
    bool looksElsewhere() const { return seen_ != nullptr; }

    const std::vector<T>& items() const { return seen_ ? *seen_ : own_; }
    operator const std::vector<T>&() const { return items(); }  // NOLINT: implicit on purpose
    // The entries to change; a look becomes a copy of what it looked at.
    std::vector<T>& edit() {
        if (seen_) {
            own_ = *seen_;
            seen_ = nullptr;
        }
        return own_;
    }

    size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T* data() const { return items().data(); }
    const T& operator[](size_t i) const { return items()[i]; }
    const T& front() const { return items().front(); }
    const T& back() const { return items().back(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }

    T* data() { return edit().data(); }
    T& operator[](size_t i) { return edit()[i]; }
    T& front() { return edit().front(); }
    T& back() { return edit().back(); }
    iterator begin() { return edit().begin(); }
    iterator end() { return edit().end(); }
    void push_back(T item) { edit().push_back(std::move(item)); }
    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        return edit().emplace_back(std::forward<Arguments>(arguments)...);
    }
    iterator insert(const_iterator at, T item) {
        std::vector<T>& items = edit();
        return items.insert(items.begin() + (at - const_cast<const std::vector<T>&>(items).begin()), std::move(item));
    }
    iterator erase(const_iterator at) {
        std::vector<T>& items = edit();
        return items.erase(items.begin() + (at - const_cast<const std::vector<T>&>(items).begin()));
    }
    void clear() {
        own_.clear();
        seen_ = nullptr;
    }
    void reserve(size_t count) { edit().reserve(count); }
    void resize(size_t count) { edit().resize(count); }

    friend bool operator==(const ActivityList& a, const ActivityList& b) { return a.items() == b.items(); }
    friend bool operator==(const ActivityList& a, const std::vector<T>& b) { return a.items() == b; }

private:
    std::vector<T> own_;
    const std::vector<T>* seen_ = nullptr;
};

}  // namespace orvane
