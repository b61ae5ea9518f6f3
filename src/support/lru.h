#pragma once
// A least-recently-used map of fixed capacity: a lookup or an insert makes its entry the most recent; inserting
// a new key into a full map first evicts the least recent one.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace korvane {

template <class Key, class Value>
class LruMap {
public:
    explicit LruMap(std::size_t capacity) : capacity_(capacity) {}

    // The value, marked most recently used; nullopt when absent.
    std::optional<Value> get(const Key& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }

    // Inserts or replaces the value as the most recently used entry.
    void put(const Key& key, Value value) {
        if (auto found = index_.find(key); found != index_.end()) {
            found->second->second = std::move(value);
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        if (capacity_ == 0) return;
        if (order_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    bool erase(const Key& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return false;
        order_.erase(found->second);
        index_.erase(found);
        return true;
    }

    void clear() {
        index_.clear();
        order_.clear();
    }

    // Presence without touching the order.
    bool contains(const Key& key) const { return index_.contains(key); }
    std::size_t size() const { return order_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::size_t capacity_;
    Entries order_;  // most recent first
    std::unordered_map<Key, typename Entries::iterator> index_;
};

}  // namespace korvane
