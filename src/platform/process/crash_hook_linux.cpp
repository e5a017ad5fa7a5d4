#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/process/crash_hook.h"

namespace app_lib::platform::crash_hook {

namespace {

constexpr std::array<std::string_view, 5> kNames = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the handler reads. Filled before the handlers are set and left alone
// while they are.
struct Prepared {
  std::array<std::string, 5> records;
  std::array<struct sigaction, 5> previous{};
  bool installed = false;
};
// The handler's records and its stack are never destroyed: a fatal signal can
// come while the process exits, after its statics are gone (from a thread
// still running, or the leak check at the very end of a sanitizer build).
Prepared& g_prepared = *new Prepared;
std::mutex g_install_mutex;
std::atomic<int> g_fd{-1};
std::atomic<bool> g_muted{false};
std::atomic<bool> g_written{false};
// A stack of its own for the handler, so that a stack overflow can still be told.
std::vector<char>& g_alt_stack = *new std::vector<char>;

void on_fatal(int sig) {
  const int fd = g_fd.load();
  if (fd >= 0 && !g_muted.load() && !g_written.exchange(true)) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (kSignals[i] != sig) continue;
      const char* data = g_prepared.records[i].data();
      std::size_t left = g_prepared.records[i].size();
      while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
      }
    }
  }
  // The handler was reset to the default on entry (SA_RESETHAND): the signal
  // now ends the process as it would have without the hook.
  ::raise(sig);
}

// The handlers that were there before the hook, put back (under the install
// lock).
void put_back_previous() {
  if (!g_prepared.installed) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &g_prepared.previous[i], nullptr);
  g_prepared.installed = false;
}

}  // namespace

std::expected<void, IoError> install(const std::filesystem::path& file,
                                     const std::function<std::string(std::string_view)>& record_for) {
  std::lock_guard lock(g_install_mutex);
  put_back_previous();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  if (const int old = g_fd.exchange(fd); old >= 0) ::close(old);
  for (std::size_t i = 0; i < kNames.size(); ++i) g_prepared.records[i] = record_for(kNames[i]);
  g_written = false;
  g_muted = false;

  if (g_alt_stack.empty()) {
    g_alt_stack.resize(static_cast<std::size_t>(SIGSTKSZ) * 4);
    stack_t stack{};
    stack.ss_sp = g_alt_stack.data();
    stack.ss_size = g_alt_stack.size();
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = on_fatal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    ::sigaction(kSignals[i], &action, &g_prepared.previous[i]);
  g_prepared.installed = true;
  return {};
}

void uninstall() {
  std::lock_guard lock(g_install_mutex);
  put_back_previous();
  if (const int old = g_fd.exchange(-1); old >= 0) ::close(old);
}

void mute() {
  g_muted = true;
}

std::string backtrace_text() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  if (n <= 0) return {};
  char** symbols = ::backtrace_symbols(frames.data(), n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += std::to_string(i);
    out += ": ";
    if (symbols && symbols[i]) {
      out += symbols[i];
    } else {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%p", frames[static_cast<std::size_t>(i)]);
      out += buffer;
    }
    out += '\n';
  }
  std::free(symbols);
  return out;
}

}  // namespace app_lib::platform::crash_hook
