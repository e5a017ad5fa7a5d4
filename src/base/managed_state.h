// The shared objects a program registers by type ("managed state"): the
// database, the vault, the engines, the link to the service. The app's handle
// is one; code below the app that runs on the app's objects takes this part of
// the handle, so it asks for what it needs without knowing the app.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace app_lib {

class ManagedState {
 public:
  ManagedState() = default;
  ManagedState(const ManagedState&) = delete;
  ManagedState& operator=(const ManagedState&) = delete;
  virtual ~ManagedState() = default;

  // Registers a shared object under its type. Each type is registered once:
  // a second registration is a programming error (two parts of the program
  // would each believe they hold the one object), so it stops the process
  // with a message naming the type instead of going on with either object.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::unique_lock lock(mutex_);
    if (!objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)))
             .second)
      registered_twice(typeid(T).name());
  }

  // The registered object of this type; when there is none, the one `make`
  // gives is registered and answered, all under one lock, so two callers at
  // once share one object.
  template <class T, class Make>
  std::shared_ptr<T> state_or_manage(Make make) {
    std::unique_lock lock(mutex_);
    auto [it, added] = objects_.try_emplace(std::type_index(typeid(T)));
    if (added) it->second = std::static_pointer_cast<void>(std::shared_ptr<T>(make()));
    return std::static_pointer_cast<T>(it->second);
  }

  // The registered object of this type, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    std::shared_lock lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Records why the object of this type could not be made (a store that did
  // not open at start), so that whoever asks for it is told the reason.
  template <class T>
  void mark_unavailable(std::string reason) {
    std::unique_lock lock(mutex_);
    unavailable_.insert_or_assign(std::type_index(typeid(T)), std::move(reason));
  }

  // Why the object of this type is missing, when that was recorded.
  template <class T>
  std::optional<std::string> unavailable_reason() const {
    std::shared_lock lock(mutex_);
    auto it = unavailable_.find(std::type_index(typeid(T)));
    if (it == unavailable_.end()) return std::nullopt;
    return it->second;
  }

  // Writes "A shared object of type {name} was registered twice" to the
  // standard error and ends the process abnormally.
  [[noreturn]] static void registered_twice(const char* type_name);

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::unordered_map<std::type_index, std::string> unavailable_;
};

}  // namespace app_lib
