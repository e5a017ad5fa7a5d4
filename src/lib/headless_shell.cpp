#include "lib/headless_shell.h"

namespace app_lib {

void HeadlessShell::emit(std::string_view event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
}

void HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = shown_.find(label);
  if (it == shown_.end()) {
    shown_.emplace(std::string(label), 1);
  } else {
    ++it->second;
  }
}

bool HeadlessShell::window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return shown_.find(label) != shown_.end();
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  exited_.notify_all();
}

void HeadlessShell::restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
  if (!exit_code_) exit_code_ = 0;
  exited_.notify_all();
}

std::future<ipc::Answer> HeadlessShell::invoke(const std::shared_ptr<App>& app, const CommandTable& table,
                                               std::string command, json::Value args) {
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto future = promise->get_future();
  ipc::Invoke call;
  call.command = command;
  call.body = std::move(args);
  call.app = app;
  call.resolver = ipc::Resolver([promise](ipc::Answer a) { promise->set_value(std::move(a)); });
  auto resolver = call.resolver;
  if (!invoke_router(table, std::move(call))) resolver.reject(not_found_text(command));
  return future;
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int HeadlessShell::shown_count(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = shown_.find(label);
  return it == shown_.end() ? 0 : it->second;
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lock(mutex_);
  exited_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace app_lib
