#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/mutex.h"

namespace qv::common {

// A map guarded by a reader-writer lock. Copies of a SafeMap share one lock and one map, like
// copies of a handle; `Get`/`Check` take the lock shared, the others exclusively. Each call is
// atomic on its own; a read followed by a store is not.
template <typename Key, typename Value>
class SafeMap {
 public:
  SafeMap() : state_(std::make_shared<State>()) {}

  std::optional<Value> Get(const Key& key) const {
    ReaderLock lock(state_->lock);
    auto it = state_->bm.find(key);
    if (it == state_->bm.end()) return std::nullopt;
    return it->second;
  }

  bool Set(const Key& key, Value value) {
    WriterLock lock(state_->lock);
    state_->bm.insert_or_assign(key, std::move(value));
    return true;
  }

  bool Check(const Key& key) const {
    ReaderLock lock(state_->lock);
    return state_->bm.contains(key);
  }

  void Delete(const Key& key) {
    WriterLock lock(state_->lock);
    state_->bm.erase(key);
  }

  void Clear() {
    WriterLock lock(state_->lock);
    state_->bm.clear();
  }

  size_t Size() const {
    ReaderLock lock(state_->lock);
    return state_->bm.size();
  }

  std::vector<Key> Keys() const {
    ReaderLock lock(state_->lock);
    std::vector<Key> keys;
    keys.reserve(state_->bm.size());
    for (const auto& [key, value] : state_->bm) keys.push_back(key);
    return keys;
  }

 private:
  struct State {
    mutable SharedMutex lock;
    std::map<Key, Value> bm QV_GUARDED_BY(lock);
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::common
