// Keyboard shortcuts that work whichever program has the focus: each one is
// grabbed on the X display's root window through a connection of our own, so
// the display hands its presses to us. Presses are read by `dispatch`, which
// the window loop calls when the connection's descriptor is readable; no call
// here waits for a key.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app_lib::platform::global_shortcuts {

// Called with the shortcut's id and whether its key went down (true) or up.
using PressHandler = std::function<void(std::size_t id, bool pressed)>;

class Keyboard {
 public:
  struct Connection;

  explicit Keyboard(std::unique_ptr<Connection> connection);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Whether the accelerator text ("control+alt+KeyG", "shift+super+Digit7",
  // "alt+control+F5") names a shortcut this keyboard can grab.
  bool reads(std::string_view accelerator) const;
  // Grabs the keys whatever Caps, Num and Scroll Lock are set to. Fails with a
  // text containing "already registered" when another program holds them (or
  // when this keyboard already has them).
  std::expected<void, std::string> grab(std::string_view accelerator, std::size_t id);
  std::expected<void, std::string> release(std::string_view accelerator);
  // Gives back every grab.
  void release_all();

  // The connection's descriptor: readable when the display sent something.
  int descriptor() const;
  // Reads everything the display sent, without waiting, and calls the press
  // handler for each press and release of a grabbed shortcut. A key held down
  // counts as one press.
  void dispatch();

 private:
  std::unique_ptr<Connection> connection_;
};

// Opens a connection to the X display `display` ($DISPLAY when empty). The
// press handler runs in `dispatch`; `wake`, when given, is called from any
// thread when something waits to be read that the descriptor no longer shows
// (after a grab read the display's answers), so that the loop calls `dispatch`.
// Fails where there is no X display to open.
std::expected<std::shared_ptr<Keyboard>, std::string> open_keyboard(PressHandler handler,
                                                                    std::function<void()> wake = {},
                                                                    std::string display = {});

}  // namespace app_lib::platform::global_shortcuts
