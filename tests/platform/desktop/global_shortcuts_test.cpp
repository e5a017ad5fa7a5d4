// Global shortcuts against a real X server: an Xvfb of this test's own, keys
// sent with xdotool as a person presses them.
#include "platform/desktop/global_shortcuts.h"
#include "platform/process/session_processes.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scanner/scoped_env.h"
#include "support/x_server.h"

namespace app_lib::platform::global_shortcuts {
namespace {

using namespace std::chrono_literals;

using test_support::XServer;

XServer* server = nullptr;

class GlobalShortcuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new XServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(server->name().empty()) << "Xvfb did not start"; }

  std::shared_ptr<Keyboard> open(std::vector<std::pair<std::size_t, bool>>* heard) {
    auto keyboard = open_keyboard([heard](std::size_t id, bool pressed) { heard->emplace_back(id, pressed); },
                                  {}, server->name());
    EXPECT_TRUE(keyboard) << keyboard.error();
    return keyboard ? *keyboard : nullptr;
  }

  static void xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + server->name() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Reads what the display sent until `count` presses and releases were
  // heard, and a little longer to catch any more.
  static void read_until(Keyboard& keyboard, const std::vector<std::pair<std::size_t, bool>>& heard,
                         std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (heard.size() < count && std::chrono::steady_clock::now() < give_up) {
      keyboard.dispatch();
      std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 30; ++i) {
      keyboard.dispatch();
      std::this_thread::sleep_for(10ms);
    }
  }

  // The keyboard's modifier and lock state as the server has it.
  static unsigned server_state() {
    Display* display = XOpenDisplay(server->name().c_str());
    if (!display) return 0;
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(display);
    return mask;
  }
};

TEST_F(GlobalShortcuts, ReadsTheAcceleratorForm) {
  std::vector<std::pair<std::size_t, bool>> heard;
  auto keyboard = open(&heard);
  ASSERT_TRUE(keyboard);
  const std::vector<std::pair<std::string, bool>> cases{
      {"control+alt+KeyG", true},     {"control+shift+Digit7", true},
      {"alt+super+F5", true},         {"control+alt+F05", true},
      {"control+alt+F12", true},      {"KeyG", false},
      {"control+alt+F13", false},     {"control+alt+F0", false},
      {"control+alt+G", false},       {"control+alt+Key", false},
      {"meta+alt+KeyG", false},       {"control++KeyG", false},
      {"control+alt+Digit10", false}, {"", false},
  };
  for (const auto& [text, wanted] : cases) EXPECT_EQ(keyboard->reads(text), wanted) << text;
}

// The shortcut works whatever lock is on: the press handler hears one press
// and one release of its id.
TEST_F(GlobalShortcuts, APressReachesTheHandlerOnceWhateverLockIsOn) {
  std::vector<std::pair<std::size_t, bool>> heard;
  auto keyboard = open(&heard);
  ASSERT_TRUE(keyboard);
  ASSERT_TRUE(keyboard->grab("control+alt+KeyJ", 2));
  ASSERT_TRUE(keyboard->grab("control+shift+Digit7", 0));
  const std::vector<std::pair<std::string, unsigned>> locks{
      {"", 0}, {"Caps_Lock", LockMask}, {"Num_Lock", Mod2Mask}};
  for (const auto& [lock, mask] : locks) {
    if (!lock.empty()) xdotool("key " + lock);
    if (mask != 0) {
      ASSERT_EQ(server_state() & mask, mask) << lock << " did not come on";
    }
    heard.clear();
    xdotool("key ctrl+alt+j");
    read_until(*keyboard, heard, 2);
    EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{2, true}, {2, false}})) << lock;
    heard.clear();
    xdotool("key ctrl+shift+7");
    read_until(*keyboard, heard, 2);
    EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{0, true}, {0, false}})) << lock;
    if (!lock.empty()) xdotool("key " + lock);
  }
  // Other modifiers with the same key are not the shortcut.
  heard.clear();
  xdotool("key ctrl+j ctrl+alt+shift+j");
  read_until(*keyboard, heard, 0);
  EXPECT_TRUE(heard.empty());
}

TEST_F(GlobalShortcuts, AKeyHeldDownIsOnePress) {
  std::vector<std::pair<std::size_t, bool>> heard;
  auto keyboard = open(&heard);
  ASSERT_TRUE(keyboard);
  ASSERT_TRUE(keyboard->grab("alt+super+F5", 1));
  xdotool("keydown alt+super+F5 sleep 1.2 keyup F5 keyup alt+super");
  read_until(*keyboard, heard, 2);
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{1, true}, {1, false}}));
}

// Keys another X client holds answer "already registered" and the program
// goes on; once given back (released, or the client gone), they can be had.
TEST_F(GlobalShortcuts, KeysAnotherClientHoldsAreAlreadyRegisteredUntilGivenBack) {
  std::vector<std::pair<std::size_t, bool>> first_heard, second_heard;
  auto first = open(&first_heard);
  auto second = open(&second_heard);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->grab("control+alt+KeyK", 1));

  auto taken = second->grab("control+alt+KeyK", 2);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already registered"), std::string::npos) << taken.error();
  auto twice = first->grab("control+alt+KeyK", 0);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("already registered"), std::string::npos) << twice.error();
  // The refused grab left the holder's as it was.
  xdotool("key ctrl+alt+k");
  read_until(*first, first_heard, 2);
  EXPECT_EQ(first_heard, (std::vector<std::pair<std::size_t, bool>>{{1, true}, {1, false}}));

  ASSERT_TRUE(first->release("control+alt+KeyK"));
  EXPECT_FALSE(first->release("control+alt+KeyK"));
  ASSERT_TRUE(second->grab("control+alt+KeyK", 2)) << "the released keys are still held";
  xdotool("key ctrl+alt+k");
  read_until(*second, second_heard, 2);
  EXPECT_EQ(second_heard, (std::vector<std::pair<std::size_t, bool>>{{2, true}, {2, false}}));

  // A keyboard that goes away gives its grabs back.
  second.reset();
  EXPECT_TRUE(first->grab("control+alt+KeyK", 1));
}

int foreign_errors = 0;

// A handler set after the keyboard opened (as a window toolkit may) keeps the
// errors of its own displays but never takes those of the keyboard's grabs.
TEST_F(GlobalShortcuts, ALaterErrorHandlerKeepsItsOwnDisplaysErrorsOnly) {
  std::vector<std::pair<std::size_t, bool>> heard;
  auto holder = open(&heard);
  auto keyboard = open(&heard);
  ASSERT_TRUE(holder && keyboard);
  ASSERT_TRUE(holder->grab("control+alt+KeyL", 1));
  foreign_errors = 0;
  XSetErrorHandler([](Display*, XErrorEvent*) {
    ++foreign_errors;
    return 0;
  });
  auto taken = keyboard->grab("control+alt+KeyL", 2);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already registered"), std::string::npos) << taken.error();
  EXPECT_EQ(foreign_errors, 0);

  Display* own = XOpenDisplay(server->name().c_str());
  ASSERT_NE(own, nullptr);
  XGrabKey(own, XKeysymToKeycode(own, 'l'), ControlMask | Mod1Mask, DefaultRootWindow(own), False,
           GrabModeAsync, GrabModeAsync);
  XSync(own, False);
  XCloseDisplay(own);
  EXPECT_EQ(foreign_errors, 1);
  XSetErrorHandler(nullptr);
}

TEST_F(GlobalShortcuts, NoDisplayIsAnError) {
  auto keyboard = open_keyboard([](std::size_t, bool) {}, {}, ":4095");
  ASSERT_FALSE(keyboard);
  EXPECT_NE(keyboard.error().find(":4095"), std::string::npos) << keyboard.error();
}

// The program's own key presses (keyboard::send) reach the display as real
// key presses: a grabbed shortcut hears them. Without a display nothing is
// taken, and the reason says so.
TEST_F(GlobalShortcuts, SentKeysArePressedOnTheDisplayOrRefusedPlainly) {
  namespace kb = platform::keyboard;
  std::vector<std::pair<std::size_t, bool>> heard;
  auto keyboard = open(&heard);
  ASSERT_TRUE(keyboard);
  ASSERT_TRUE(keyboard->grab("control+alt+KeyK", 1));
  const std::vector<kb::KeyInput> chord = {{0x11, 0, 0},          {0x12, 0, 0},
                                           {'K', 0, 0},           {'K', 0, kb::kKeyUp},
                                           {0x12, 0, kb::kKeyUp}, {0x11, 0, kb::kKeyUp}};
  {
    const engine::scanner::testing::ScopedEnv display("DISPLAY", server->name());
    const auto sent = kb::send(chord);
    EXPECT_EQ(sent.accepted, chord.size()) << sent.problem;
  }
  read_until(*keyboard, heard, 2);
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, bool>>{{1, true}, {1, false}}));
  const engine::scanner::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  const auto refused = kb::send(chord);
  EXPECT_EQ(refused.accepted, 0u);
  EXPECT_NE(refused.problem.find("no X display"), std::string::npos) << refused.problem;
  EXPECT_FALSE(kb::restarts_graphics_on_chord());
}

}  // namespace
}  // namespace app_lib::platform::global_shortcuts
