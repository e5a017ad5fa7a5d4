// Global shortcuts on X11: passive key grabs on the root window, one for each
// combination of the lock modifiers, read through a connection of our own.
// Built without grabs where the X library is not there.
#include "platform/desktop/global_shortcuts.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#ifdef CORVANTIS_HAS_XLIB
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace app_lib::platform::global_shortcuts {

namespace x11_keys {

// One shortcut as the display knows it: the key's symbol and the modifier
// bits Control, Mod1 (Alt), Shift and Mod4 (Win).
struct Chord {
  unsigned long keysym = 0;
  unsigned modifiers = 0;
  bool operator==(const Chord&) const = default;
};

// The modifier bits of the core protocol, so that reading a chord needs no
// X header.
constexpr unsigned kShiftBit = 1u << 0;
constexpr unsigned kLockBit = 1u << 1;
constexpr unsigned kControlBit = 1u << 2;
constexpr unsigned kMod1Bit = 1u << 3;
constexpr unsigned kMod4Bit = 1u << 6;
constexpr unsigned kChordBits = kShiftBit | kControlBit | kMod1Bit | kMod4Bit;

// The key symbols of the letters, digits and F-keys (those of the core
// protocol's Latin-1 and function-key sets).
constexpr unsigned long kSymLowerA = 0x61;
constexpr unsigned long kSymDigit0 = 0x30;
constexpr unsigned long kSymF1 = 0xffbe;

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto low = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return low(x) == low(y);
         });
}

std::optional<unsigned long> key_symbol(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key")) {
    const char c = key[3];
    if (c >= 'A' && c <= 'Z') return kSymLowerA + static_cast<unsigned long>(c - 'A');
    if (c >= 'a' && c <= 'z') return kSymLowerA + static_cast<unsigned long>(c - 'a');
    return std::nullopt;
  }
  if (key.size() == 6 && key.starts_with("Digit")) {
    const char c = key[5];
    if (c >= '0' && c <= '9') return kSymDigit0 + static_cast<unsigned long>(c - '0');
    return std::nullopt;
  }
  if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    unsigned value = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
    }
    if (value >= 1 && value <= 12) return kSymF1 + (value - 1);
  }
  return std::nullopt;
}

// "control+alt+KeyG" and the like; at least one modifier, each named once.
std::optional<Chord> read_chord(std::string_view text) {
  Chord chord;
  for (;;) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    const std::string_view word = text.substr(0, plus);
    text.remove_prefix(plus + 1);
    unsigned bit = 0;
    if (same_word(word, "control") || same_word(word, "ctrl")) {
      bit = kControlBit;
    } else if (same_word(word, "alt")) {
      bit = kMod1Bit;
    } else if (same_word(word, "shift")) {
      bit = kShiftBit;
    } else if (same_word(word, "super") || same_word(word, "win")) {
      bit = kMod4Bit;
    } else {
      return std::nullopt;
    }
    chord.modifiers |= bit;
  }
  auto symbol = key_symbol(text);
  if (!symbol || chord.modifiers == 0) return std::nullopt;
  chord.keysym = *symbol;
  return chord;
}

}  // namespace x11_keys

#ifdef CORVANTIS_HAS_XLIB

namespace x11_keys {

struct Grab {
  std::string accelerator;
  Chord chord;
  KeyCode keycode = 0;
  std::vector<unsigned> locks;  // the lock-modifier combinations grabbed
  std::size_t id = 0;
  bool down = false;
};

}  // namespace x11_keys

struct Keyboard::Connection {
  Display* display = nullptr;
  Window root = 0;
  PressHandler handler;
  std::function<void()> wake;
  mutable std::mutex mutex;  // every use of `display` and `grabs`
  std::vector<x11_keys::Grab> grabs;
  // The error code the display sent since the last look (0: none); written by
  // the error handler in the thread that holds `mutex` and reads the answers.
  int error_code = 0;
};

namespace x11_keys {

// The connections open now, for the error handler; the handler that was set
// before ours answers for every other display (the window toolkit's).
std::mutex open_mutex;
std::vector<Keyboard::Connection*> open_connections;
XErrorHandler earlier_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler earlier = nullptr;
  {
    std::lock_guard lock(open_mutex);
    for (auto* connection : open_connections) {
      if (connection->display != display) continue;
      if (connection->error_code == 0) connection->error_code = error->error_code;
      return 0;
    }
    earlier = earlier_handler;
  }
  return earlier ? earlier(display, error) : 0;
}

// The modifier bit that holds the key of `symbol`, or 0.
unsigned modifier_of(Display* display, const XModifierKeymap* map, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0 || !map) return 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) return 1u << modifier;
    }
  }
  return 0;
}

// Every combination of Caps Lock and the modifiers that Num Lock and Scroll
// Lock sit on, the empty one first.
std::vector<unsigned> lock_combinations(Display* display) {
  XModifierKeymap* map = XGetModifierMapping(display);
  std::vector<unsigned> locks{kLockBit};
  for (KeySym symbol : {static_cast<KeySym>(XK_Num_Lock), static_cast<KeySym>(XK_Scroll_Lock)}) {
    const unsigned bit = modifier_of(display, map, symbol);
    if (bit != 0 && (bit & (kChordBits | kLockBit)) == 0 && std::ranges::find(locks, bit) == locks.end())
      locks.push_back(bit);
  }
  if (map) XFreeModifiermap(map);
  std::vector<unsigned> combinations;
  for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < locks.size(); ++i) {
      if (subset & (1u << i)) mask |= locks[i];
    }
    combinations.push_back(mask);
  }
  return combinations;
}

void ungrab(Keyboard::Connection& c, const Grab& grab) {
  for (unsigned locks : grab.locks) XUngrabKey(c.display, grab.keycode, grab.chord.modifiers | locks, c.root);
}

// Waits for the display's answers to what was sent and gives the error it
// reported, if any. Our error handler is put back first, should another have
// replaced it since; the replacing one keeps the errors of its own displays.
int answered_error(Keyboard::Connection& c) {
  {
    std::lock_guard lock(open_mutex);
    if (XErrorHandler replaced = XSetErrorHandler(&on_x_error); replaced != &on_x_error)
      earlier_handler = replaced;
  }
  XSync(c.display, False);
  return std::exchange(c.error_code, 0);
}

}  // namespace x11_keys

Keyboard::Keyboard(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

Keyboard::~Keyboard() {
  release_all();
  {
    std::lock_guard lock(x11_keys::open_mutex);
    std::erase(x11_keys::open_connections, connection_.get());
  }
  XCloseDisplay(connection_->display);
}

bool Keyboard::reads(std::string_view accelerator) const {
  return x11_keys::read_chord(accelerator).has_value();
}

std::expected<void, std::string> Keyboard::grab(std::string_view accelerator, std::size_t id) {
  auto chord = x11_keys::read_chord(accelerator);
  if (!chord) return std::unexpected(fmt::format("{} is not a shortcut the desktop can use", accelerator));
  auto& c = *connection_;
  std::expected<void, std::string> outcome;
  {
    std::lock_guard lock(c.mutex);
    if (std::ranges::any_of(c.grabs, [&](const auto& g) { return g.chord == *chord; }))
      return std::unexpected(fmt::format("{} is already registered", accelerator));
    x11_keys::Grab grab{
        std::string(accelerator), *chord, XKeysymToKeycode(c.display, chord->keysym), {}, id, false};
    if (grab.keycode == 0) return std::unexpected(fmt::format("the keyboard has no key for {}", accelerator));
    grab.locks = x11_keys::lock_combinations(c.display);
    (void)x11_keys::answered_error(c);
    for (unsigned locks : grab.locks)
      XGrabKey(c.display, grab.keycode, chord->modifiers | locks, c.root, False, GrabModeAsync,
               GrabModeAsync);
    const int error = x11_keys::answered_error(c);
    if (error == 0) {
      c.grabs.push_back(std::move(grab));
    } else {
      // Our own grabs of the combinations that went through are given back;
      // those of the other program stay as they are.
      x11_keys::ungrab(c, grab);
      (void)x11_keys::answered_error(c);
      if (error == BadAccess) {
        outcome = std::unexpected(fmt::format("{} is already registered by another program", accelerator));
      } else {
        outcome = std::unexpected(fmt::format("the X display refused {} (error {})", accelerator, error));
      }
    }
  }
  if (c.wake) c.wake();
  return outcome;
}

std::expected<void, std::string> Keyboard::release(std::string_view accelerator) {
  auto chord = x11_keys::read_chord(accelerator);
  if (!chord) return std::unexpected(fmt::format("{} is not a shortcut the desktop can use", accelerator));
  auto& c = *connection_;
  std::expected<void, std::string> outcome;
  {
    std::lock_guard lock(c.mutex);
    auto it = std::ranges::find_if(c.grabs, [&](const auto& g) { return g.chord == *chord; });
    if (it == c.grabs.end()) return std::unexpected(fmt::format("{} is not registered", accelerator));
    x11_keys::ungrab(c, *it);
    c.grabs.erase(it);
    if (const int error = x11_keys::answered_error(c); error != 0)
      outcome =
          std::unexpected(fmt::format("the X display did not take back {} (error {})", accelerator, error));
  }
  if (c.wake) c.wake();
  return outcome;
}

void Keyboard::release_all() {
  auto& c = *connection_;
  std::lock_guard lock(c.mutex);
  for (const auto& grab : c.grabs) x11_keys::ungrab(c, grab);
  c.grabs.clear();
  (void)x11_keys::answered_error(c);
}

int Keyboard::descriptor() const {
  return ConnectionNumber(connection_->display);
}

void Keyboard::dispatch() {
  auto& c = *connection_;
  std::vector<std::pair<std::size_t, bool>> presses;
  {
    std::lock_guard lock(c.mutex);
    while (XPending(c.display) > 0) {
      XEvent event;
      XNextEvent(c.display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const XKeyEvent& key = event.xkey;
      for (auto& grab : c.grabs) {
        if (grab.keycode != key.keycode) continue;
        if (event.type == KeyPress) {
          // Only the grab's own modifiers pick it: the locks are left out.
          if ((key.state & x11_keys::kChordBits) != grab.chord.modifiers) continue;
          if (!grab.down) presses.emplace_back(grab.id, true);
          grab.down = true;
        } else if (grab.down) {
          // The modifiers may be let go first, so the key alone ends it.
          grab.down = false;
          presses.emplace_back(grab.id, false);
        }
        break;
      }
    }
    (void)std::exchange(c.error_code, 0);
  }
  if (c.handler) {
    for (auto [id, pressed] : presses) c.handler(id, pressed);
  }
}

std::expected<std::shared_ptr<Keyboard>, std::string> open_keyboard(PressHandler handler,
                                                                    std::function<void()> wake,
                                                                    std::string display) {
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!opened) {
    return std::unexpected(display.empty() ? std::string("there is no X display to open")
                                           : fmt::format("the X display {} could not be opened", display));
  }
  auto connection = std::make_unique<Keyboard::Connection>();
  connection->display = opened;
  connection->root = DefaultRootWindow(opened);
  connection->handler = std::move(handler);
  connection->wake = std::move(wake);
  // A key held down repeats as presses alone, without the releases between.
  Bool supported = False;
  (void)XkbSetDetectableAutoRepeat(opened, True, &supported);
  {
    std::lock_guard lock(x11_keys::open_mutex);
    x11_keys::open_connections.push_back(connection.get());
  }
  return std::make_shared<Keyboard>(std::move(connection));
}

#else

struct Keyboard::Connection {};

Keyboard::Keyboard(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Keyboard::~Keyboard() = default;
bool Keyboard::reads(std::string_view accelerator) const {
  return x11_keys::read_chord(accelerator).has_value();
}
std::expected<void, std::string> Keyboard::grab(std::string_view, std::size_t) {
  return std::unexpected(std::string("this build has no X11 support"));
}
std::expected<void, std::string> Keyboard::release(std::string_view) {
  return std::unexpected(std::string("this build has no X11 support"));
}
void Keyboard::release_all() {}
int Keyboard::descriptor() const {
  return -1;
}
void Keyboard::dispatch() {}

std::expected<std::shared_ptr<Keyboard>, std::string> open_keyboard(PressHandler, std::function<void()>,
                                                                    std::string) {
  return std::unexpected(std::string("this build has no X11 support"));
}

#endif

}  // namespace app_lib::platform::global_shortcuts
