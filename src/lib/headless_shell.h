// The shell without a window: it delivers invoke messages to the router,
// collects their answers, records the events sent to the page and the window
// operations, and waits for the app to end. Tests drive the app through it, and
// the developer tool reaches it through a local socket.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/router.h"
#include "lib/shell.h"

namespace app_lib {

struct EmittedEvent {
  std::string name;
  json::Value payload;
};

class HeadlessShell : public Shell {
 public:
  void emit(std::string_view event, const json::Value& payload) override;
  void show_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  void exit(int code) override;
  void restart() override;

  // Delivers one call as the page would and gives its answer when it comes.
  // A name that is not a command is rejected with the shell's not-found text.
  std::future<ipc::Answer> invoke(const std::shared_ptr<App>& app, const CommandTable& table,
                                  std::string command, json::Value args = json::Value::object());

  std::vector<EmittedEvent> events() const;
  // Times the window with this label was shown.
  int shown_count(std::string_view label) const;
  // Blocks until `exit` or `restart`; gives the exit code.
  int wait_for_exit();
  std::optional<int> exit_code() const;
  bool restart_requested() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  std::vector<EmittedEvent> events_;
  std::map<std::string, int, std::less<>> shown_;
  std::optional<int> exit_code_;
  bool restart_ = false;
};

}  // namespace app_lib
