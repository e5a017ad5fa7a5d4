// The desktop web-view shell as the rest of the program sees it: events to the
// page and the window operations the commands need. The desktop build brings a
// window with the front end; the headless shell serves tests and the developer
// tool.
#pragma once

#include <string>
#include <string_view>

#include "json/error.h"

namespace app_lib {

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event with its payload to every page of the app.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // Shows the window with this label, brings it to the front and focuses it.
  virtual void show_window(std::string_view label) = 0;
  // Whether the window with this label is shown.
  virtual bool window_visible(std::string_view label) const = 0;
  // Ends the whole app with the exit code; the desktop loop returns.
  virtual void exit(int code) = 0;
  // Starts the app again and ends this process.
  virtual void restart() = 0;
};

}  // namespace app_lib
