#pragma once
// Shared states registered once at start-up and looked up by type. Registering
// a type a second time keeps the first value.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace fennlow {

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_);
    map_.emplace(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::any> map_;
};

}  // namespace fennlow
