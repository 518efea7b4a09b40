#pragma once
// Per-id memory: typed values keyed by widget id, temporary (dropped by clear_temp, e.g. when a window
// closes) or persisted (kept for the whole run, and handed to the program's save hook).
#include "uitk/id.hpp"

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace uitk {

class IdTypeMap {
 public:
  // How the persisted values of a type are saved between runs: a name that identifies the type in the
  // saved text, and its value as text and back.
  template <class T>
  static void register_persisted_type(std::string name, std::function<std::string(const T&)> save,
                                      std::function<std::optional<T>(std::string_view)> load) {
    Codec c;
    c.name = std::move(name);
    c.save = [save](const std::any& a) { return save(*std::any_cast<T>(&a)); };
    c.load = [load](std::string_view t) -> std::optional<std::any> {
      auto v = load(t);
      if (!v) return std::nullopt;
      return std::any(std::move(*v));
    };
    codecs().insert_or_assign(std::type_index(typeid(T)), std::move(c));
  }

  template <class T>
  T* get_temp(Id id) {
    return get<T>(id);
  }
  // A persisted value, read back from the loaded text on first use.
  template <class T>
  T* get_persisted(Id id) {
    if (T* v = get<T>(id)) return v;
    auto c = codecs().find(std::type_index(typeid(T)));
    if (c == codecs().end()) return nullptr;
    auto raw = raw_.find({id, c->second.name});
    if (raw == raw_.end()) return nullptr;
    std::optional<std::any> v = c->second.load(raw->second);
    raw_.erase(raw);
    if (!v) return nullptr;
    map_[{id, typeid(T)}] = {std::move(*v), true};
    return get<T>(id);
  }
  template <class T>
  void insert_temp(Id id, T v) {
    map_[{id, typeid(T)}] = {std::any(std::move(v)), false};
  }
  template <class T>
  void insert_persisted(Id id, T v) {
    map_[{id, typeid(T)}] = {std::any(std::move(v)), true};
  }
  // The value, inserted as a temporary default when missing.
  template <class T>
  T& get_temp_mut_or_default(Id id) {
    if (T* p = get<T>(id)) return *p;
    insert_temp<T>(id, T{});
    return *get<T>(id);
  }
  template <class T>
  void remove(Id id) {
    map_.erase({id, typeid(T)});
  }
  // Every value of the type, persisted or not, and its saved text not yet read back.
  template <class T>
  void remove_all() {
    std::erase_if(map_, [](const auto& e) { return e.first.second == std::type_index(typeid(T)); });
    auto c = codecs().find(std::type_index(typeid(T)));
    if (c != codecs().end()) std::erase_if(raw_, [&](const auto& e) { return e.first.second == c->second.name; });
  }
  void clear_temp() {
    std::erase_if(map_, [](const auto& e) { return !e.second.persisted; });
  }
  // The persisted entries of registered types as text (one line per entry), and back; a line that cannot
  // be read is passed over. Loading keeps the entries as text until they are asked for.
  std::string save_persisted() const;
  size_t load_persisted(std::string_view text);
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
  struct Codec {
    std::string name;
    std::function<std::string(const std::any&)> save;
    std::function<std::optional<std::any>(std::string_view)> load;
  };
  static std::map<std::type_index, Codec>& codecs();
  std::map<std::pair<Id, std::type_index>, Element> map_;
  std::map<std::pair<Id, std::string>, std::string> raw_;  // loaded, not yet asked for
};

}  // namespace uitk
