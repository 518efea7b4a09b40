#pragma once
// Per-id memory: typed values keyed by widget id, temporary (dropped by clear_temp, e.g. when a window
// closes) or persisted (kept for the whole run, and handed to the program's save hook).
#include "uitk/id.hpp"

#include <any>
#include <map>
#include <typeindex>
#include <utility>

namespace uitk {

class IdTypeMap {
 public:
  template <class T>
  T* get_temp(Id id) { return get<T>(id); }
  template <class T>
  T* get_persisted(Id id) { return get<T>(id); }
  template <class T>
  void insert_temp(Id id, T v) { map_[{id, typeid(T)}] = {std::any(std::move(v)), false}; }
  template <class T>
  void insert_persisted(Id id, T v) { map_[{id, typeid(T)}] = {std::any(std::move(v)), true}; }
  // The value, inserted as a temporary default when missing.
  template <class T>
  T& get_temp_mut_or_default(Id id) {
    if (T* p = get<T>(id)) return *p;
    insert_temp<T>(id, T{});
    return *get<T>(id);
  }
  template <class T>
  void remove(Id id) { map_.erase({id, typeid(T)}); }
  void clear_temp() { std::erase_if(map_, [](const auto& e) { return !e.second.persisted; }); }
  size_t size() const { return map_.size(); }
  // The persisted entries of one type, for saving.
  template <class T, class F>
  void for_each_persisted(F&& f) const {
    for (const auto& [k, v] : map_)
      if (v.persisted && k.second == typeid(T)) f(k.first, *std::any_cast<T>(&v.value));
  }

 private:
  template <class T>
  T* get(Id id) {
    auto it = map_.find({id, typeid(T)});
    return it == map_.end() ? nullptr : std::any_cast<T>(&it->second.value);
  }
  struct Element {
    std::any value;
    bool persisted = false;
  };
  std::map<std::pair<Id, std::type_index>, Element> map_;
};

}  // namespace uitk
