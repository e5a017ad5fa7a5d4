// The app handle that every command and background task receives: the task
// runtime, the shell, and the shared objects registered by type ("managed
// state"). A command that asks for an object that was never registered fails
// with the shell's missing-state text.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "base/runtime.h"
#include "app/shell.h"

namespace app_lib {

class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<Runtime> runtime, std::shared_ptr<Shell> shell)
      : runtime_(std::move(runtime)), shell_(std::move(shell)) {}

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

  // Writes "A shared object of type {name} was registered twice" to the
  // standard error and ends the process abnormally.
  [[noreturn]] static void registered_twice(const char* type_name);

  Runtime& runtime() { return *runtime_; }
  std::shared_ptr<Runtime> runtime_handle() { return runtime_; }
  Shell& shell() { return *shell_; }
  void emit(std::string_view event, const json::Value& payload) { shell_->emit(event, payload); }

 private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Shell> shell_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace app_lib
