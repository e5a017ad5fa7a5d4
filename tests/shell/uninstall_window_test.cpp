// The uninstall password window as the removal draws it: the program's own
// helper started as another account (uid 65534, as the check starts it for
// the signed-in person) on an X server of the test's own, the password typed
// with xdotool as a person types it, and the test in the check's place at the
// other end of the helper's pipes. The person's own processes must not read
// the password out of the window, and nothing of it may stay behind once it
// was sent.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process/hidden_run.h"
#include "platform/process/talking_child.h"
#include "service/protection/uninstall_check.h"
#include "support/as_user.h"
#include "support/x_server.h"

namespace app_lib::protection_service::uninstall_lock {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "Tr0ub4dor-window-7781";

std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// xdotool on the display; its output, none when it failed.
std::optional<std::string> xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"DISPLAY=" + display, "xdotool"});
  auto ran = hidden::run_with_timeout({.program = "/usr/bin/env", .args = std::move(args)}, 90s);
  if (!ran || ran->status != 0) return std::nullopt;
  std::string out(ran->stdout_bytes.begin(), ran->stdout_bytes.end());
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A place in a process's writable memory where a text was found.
struct Found {
  std::uintptr_t address = 0;
  std::string mapping;  // the mapping's line in /proc/PID/smaps
  bool locked = false;  // the whole mapping is locked in memory
};

// Every place in the writable memory of `pid` that holds `text`, read as
// root through /proc/PID/mem.
std::vector<Found> find_in_memory(int pid, std::string_view text) {
  struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string line;
    bool writable = false;
    bool locked = false;
  };
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first, perms;
    fields >> first >> perms;
    if (const auto dash = first.find('-'); dash != std::string::npos && perms.size() == 4) {
      Mapping m;
      m.start = std::stoull(first.substr(0, dash), nullptr, 16);
      m.end = std::stoull(first.substr(dash + 1), nullptr, 16);
      m.writable = perms[0] == 'r' && perms[1] == 'w';
      m.line = line;
      mappings.push_back(m);
    } else if (first == "Locked:" && !mappings.empty()) {
      mappings.back().locked = std::stoull(perms) * 1024 >= mappings.back().end - mappings.back().start;
    }
  }
  std::vector<Found> found;
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return found;
  std::string chunk(1 << 20, '\0');
  for (const auto& m : mappings) {
    // Past a GiB is a sanitizer's shadow, terabytes kept for it and holding
    // none of the program's own data.
    if (!m.writable || m.end - m.start > (std::uintptr_t{1} << 30)) continue;
    for (std::uintptr_t at = m.start; at < m.end;) {
      const std::size_t want = std::min<std::uintptr_t>(chunk.size(), m.end - at);
      const ssize_t n = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      const std::string_view seen(chunk.data(), static_cast<std::size_t>(n));
      for (auto hit = seen.find(text); hit != std::string_view::npos; hit = seen.find(text, hit + 1)) {
        found.push_back({at + hit, m.line, m.locked});
      }
      // The next chunk starts early enough to catch a text cut at the edge.
      if (static_cast<std::size_t>(n) < text.size() || at + static_cast<std::size_t>(n) >= m.end) break;
      at += static_cast<std::size_t>(n) - text.size() + 1;
    }
  }
  ::close(mem);
  return found;
}

// Ways a process of the window's own account reads another's memory; each
// gives true when it got `text` at `address` of `pid`.
bool read_by_mem_file(int pid, std::uintptr_t address, std::string_view text) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  std::string got(text.size(), '\0');
  const bool same =
      ::pread(mem, got.data(), got.size(), static_cast<off_t>(address)) == static_cast<ssize_t>(got.size()) &&
      got == text;
  ::close(mem);
  return same;
}

bool read_by_vm_readv(int pid, std::uintptr_t address, std::string_view text) {
  std::string got(text.size(), '\0');
  iovec local{got.data(), got.size()};
  iovec remote{reinterpret_cast<void*>(address), got.size()};
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(got.size()) && got == text;
}

// A tracer that may attach reads whatever it likes (a core dump is taken so).
bool read_by_attaching(int pid, std::uintptr_t, std::string_view) {
  return ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
}

class UninstallWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "drawing the window as another account needs root";
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    platform::HelperCommand command{.program = CORVANTIS_PROGRAM,
                                    .args = {std::string(kWindowSwitch), "own"}};
    command.account = test_support::kPersonUid;
    command.environment = platform::account_environment(command.account);
    command.environment.push_back("DISPLAY=" + server_.name());
    command.environment.push_back("NO_AT_BRIDGE=1");
    auto helper = platform::TalkingChild::start(command);
    ASSERT_TRUE(helper) << helper.error();
    helper_.emplace(std::move(*helper));
    auto window = xdotool(server_.name(), {"search", "--sync", "--onlyvisible", "--class",
                                           std::string(uninstall_prompt::kWindowClass)});
    ASSERT_TRUE(window && !window->empty()) << "the password window did not show";
    window_ = window->substr(0, window->find('\n'));
    auto pid = xdotool(server_.name(), {"getwindowpid", window_});
    ASSERT_TRUE(pid) << "the window names no process";
    pid_ = std::stoi(*pid);
    // The window takes what is typed once it is drawn with the field focused.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(xdotool(server_.name(), {"windowfocus", "--sync", window_}));
  }
  void TearDown() override {
    if (helper_) helper_->end();
  }

  // Waits until the window's process holds `text` (or, unless `present`, no
  // longer holds it); the places it is found at then.
  std::vector<Found> wait_for(std::string_view text, bool present) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto found = find_in_memory(pid_, text);
      if (found.empty() != present || std::chrono::steady_clock::now() > give_up) return found;
      std::this_thread::sleep_for(100ms);
    }
  }

  test_support::XServer server_;
  std::optional<platform::TalkingChild> helper_;
  std::string window_;
  int pid_ = -1;
};

TEST_F(UninstallWindow, ThePersonCannotReadTheTypedPasswordAndNothingOfItStaysOnceSent) {
  ASSERT_TRUE(xdotool(server_.name(), {"type", "--delay", "10", std::string(kPassword)}));
  const auto typed = wait_for(kPassword, true);
  ASSERT_FALSE(typed.empty()) << "the typed password never reached the window";
  for (const auto& place : typed)
    EXPECT_TRUE(place.locked) << "the password is in unlocked memory: " << place.mapping;

  const struct {
    const char* way;
    bool (*read)(int, std::uintptr_t, std::string_view);
  } ways[] = {{"/proc/PID/mem", read_by_mem_file},
              {"process_vm_readv", read_by_vm_readv},
              {"attaching as a tracer", read_by_attaching}};
  const int pid = pid_;
  const std::uintptr_t address = typed.front().address;
  for (const auto& way : ways) {
    EXPECT_FALSE(
        test_support::passes_as(test_support::kPersonUid, [&] { return way.read(pid, address, kPassword); }))
        << "the window's own account read the password by " << way.way;
  }

  // Sent: the check gets it on the pipe, says it is wrong, and the window
  // keeps nothing of it, neither as typed nor as sent.
  ASSERT_TRUE(xdotool(server_.name(), {"key", "Return"}));
  const auto line = helper_->read_line(std::chrono::steady_clock::now() + 30s, 4096);
  ASSERT_TRUE(line) << "the window sent no password";
  EXPECT_EQ(*line, "try " + hex(kPassword));
  ASSERT_TRUE(helper_->write("again\n"));
  for (const auto& text : {std::string(kPassword), hex(kPassword)}) {
    const auto left = wait_for(text, false);
    EXPECT_TRUE(left.empty()) << text << " is still in the window's memory: " << left.front().mapping;
  }
}

}  // namespace
}  // namespace app_lib::protection_service::uninstall_lock
