#include <dlfcn.h>
#include "platform/process/session_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "platform/system/paths.h"
#include "platform/process/session_processes_linux.h"

namespace app_lib::platform::processes {

namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::optional<std::string> read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// When the computer started, in seconds since 1970.
std::uint64_t boot_time() {
  static const std::uint64_t btime = [] {
    std::ifstream in("/proc/stat");
    std::string word;
    while (in >> word) {
      if (word == "btime") {
        std::uint64_t v = 0;
        in >> v;
        return v;
      }
    }
    return std::uint64_t{0};
  }();
  return btime;
}

}  // namespace

namespace {

// A number the kernel keeps of a process (its sessionid or loginuid file),
// opened relative to `folder`. The kernel writes the number whole in one read
// (at most ten digits, no line end); a file that fills the buffer, or holds
// anything but the number, gives nothing.
std::optional<std::uint64_t> read_process_number(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<char, 32> text;
  ssize_t n;
  do {
    n = ::read(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return std::nullopt;
  std::string_view line(text.data(), static_cast<std::size_t>(n));
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

// The session in a process's sessionid file: 4294967295 (-1) is the kernel's
// "no session"; 0 is no signed-in one.
std::optional<std::uint32_t> read_session(int folder, const char* name) {
  const auto value = read_process_number(folder, name);
  if (!value || *value == 0 || *value >= 4294967295ull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<std::uint32_t> kernel_session(std::uint32_t pid) {
  return read_session(AT_FDCWD, fmt::format("/proc/{}/sessionid", pid).c_str());
}

std::optional<std::uint32_t> kernel_session_at(int process_folder) {
  return read_session(process_folder, "sessionid");
}

std::optional<std::uint32_t> login_uid_at(int process_folder) {
  // 4294967295 (-1) is the kernel's "not set"; 0 is root's.
  const auto value = read_process_number(process_folder, "loginuid");
  if (!value || *value >= 4294967295ull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

namespace {

std::optional<ProcessInfo> read_process(std::uint32_t pid) {
  const std::string base = fmt::format("/proc/{}", pid);
  ProcessInfo p;
  p.pid = pid;
  p.path = read_link(base + "/exe");
  if (p.path) {
    // A program file replaced while it runs reads " (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (p.path->ends_with(deleted)) p.path->resize(p.path->size() - deleted.size());
    p.name = std::filesystem::path(*p.path).filename().string();
  } else if (auto comm = read_first_line(base + "/comm")) {
    p.name = *comm;
  } else {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0) p.user_sid = sid_for_account(st.st_uid);
  p.session = kernel_session(pid);
  if (auto stat_line = read_first_line(base + "/stat")) {
    // The fields after the command name, which sits in parentheses.
    const auto close = stat_line->rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(stat_line->substr(close + 2));
      std::string field;
      std::uint64_t utime = 0;
      for (int i = 3; i <= 24 && rest >> field; ++i) {
        // A process that has ended and waits only to be collected by its
        // parent is no longer running: it is left out, as Windows lists
        // only live processes.
        if (i == 3 && (field == "Z" || field == "X")) return std::nullopt;
        try {
          if (i == 4 && field != "0") p.parent = static_cast<std::uint32_t>(std::stoul(field));
          if (i == 14) utime = std::stoull(field);
          if (i == 15) p.cpu_ticks = utime + std::stoull(field);
          if (i == 22) p.started = std::stoull(field);
          if (i == 24)
            p.memory_bytes = std::stoull(field) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        } catch (...) {
        }
      }
      p.started_at = boot_time() + p.started / ticks_per_second();
    }
  }
  return p;
}

}  // namespace

namespace {
constexpr std::string_view kSystemSid = "S-1-5-18";
constexpr std::string_view kAccountPrefix = "S-1-22-1-";
}  // namespace

std::uint64_t ticks_per_second() {
  static const std::uint64_t ticks = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<std::uint64_t>(v) : std::uint64_t{100};
  }();
  return ticks;
}

std::uint32_t logical_processors() {
  const long v = ::sysconf(_SC_NPROCESSORS_ONLN);
  return v > 0 ? static_cast<std::uint32_t>(v) : 1;
}

std::optional<ProcessInfo> find(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_process(pid);
}

std::string sid_for_account(std::uint32_t uid) {
  if (uid == 0) return std::string(kSystemSid);
  return fmt::format("{}{}", kAccountPrefix, uid);
}

std::optional<std::uint32_t> account_of_sid(std::string_view sid) {
  if (sid == kSystemSid) return 0;
  if (!sid.starts_with(kAccountPrefix)) return std::nullopt;
  const std::string_view digits = sid.substr(kAccountPrefix.size());
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return uid;
}

std::uint32_t current_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

std::vector<ProcessInfo> list() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const auto pid = std::strtoul(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid == 0) continue;
    if (auto p = read_process(static_cast<std::uint32_t>(pid))) out.push_back(std::move(*p));
  }
  ::closedir(dir);
  return out;
}

std::optional<ProcessInfo> self() {
  return read_process(static_cast<std::uint32_t>(::getpid()));
}

std::expected<Held, std::string> Held::open(std::uint32_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return Held(fd, pid);
}

Held::Held(Held&& other) noexcept : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}
Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = other.pid_;
  }
  return *this;
}
Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::string> Held::image_path() const {
  auto path = read_link(fmt::format("/proc/{}/exe", pid_));
  // Still the process that was opened: a held id is not given to another.
  if (!path || ::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) != 0) {
    return std::unexpected(std::string("The process has ended."));
  }
  constexpr std::string_view deleted = " (deleted)";
  if (path->ends_with(deleted)) path->resize(path->size() - deleted.size());
  return *path;
}

std::expected<void, std::string> Held::terminate() const {
  if (::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

bool Held::wait_for_exit(std::uint32_t milliseconds) const {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(milliseconds));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace app_lib::platform::processes

namespace app_lib::platform::keyboard {

std::uint16_t scan_code(std::uint16_t vk) {
  // Set-1 scan codes of the keys the quick fixes press.
  switch (vk) {
    case 0x10:
      return 0x2A;  // Shift
    case 0x11:
      return 0x1D;  // Ctrl
    case 0x12:
      return 0x38;  // Alt
    case 0x5B:
      return 0x5B;  // left Windows key
    case 0x1B:
      return 0x01;  // Esc
    default:
      break;
  }
  static constexpr std::uint16_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (vk >= 'A' && vk <= 'Z') return letters[vk - 'A'];
  return 0;
}

namespace {

// The X library's and the XTEST library's calls, looked up at run time so that
// a computer without them (or without a display) is told plainly; the types
// are the libraries' own (Display is opaque, KeySym an unsigned long, KeyCode
// a byte, Bool an int).
struct XTest {
  void* (*open_display)(const char*) = nullptr;
  int (*close_display)(void*) = nullptr;
  unsigned char (*keysym_to_keycode)(void*, unsigned long) = nullptr;
  int (*sync)(void*, int) = nullptr;
  int (*query_extension)(void*, int*, int*, int*, int*) = nullptr;
  int (*fake_key_event)(void*, unsigned int, int, unsigned long) = nullptr;
};

std::optional<XTest> xtest_library() {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11 || !xtst) return std::nullopt;
  XTest t;
  t.open_display = reinterpret_cast<decltype(t.open_display)>(::dlsym(x11, "XOpenDisplay"));
  t.close_display = reinterpret_cast<decltype(t.close_display)>(::dlsym(x11, "XCloseDisplay"));
  t.keysym_to_keycode = reinterpret_cast<decltype(t.keysym_to_keycode)>(::dlsym(x11, "XKeysymToKeycode"));
  t.sync = reinterpret_cast<decltype(t.sync)>(::dlsym(x11, "XSync"));
  t.query_extension = reinterpret_cast<decltype(t.query_extension)>(::dlsym(xtst, "XTestQueryExtension"));
  t.fake_key_event = reinterpret_cast<decltype(t.fake_key_event)>(::dlsym(xtst, "XTestFakeKeyEvent"));
  if (!t.open_display || !t.close_display || !t.keysym_to_keycode || !t.sync || !t.query_extension ||
      !t.fake_key_event)
    return std::nullopt;
  return t;
}

// The X key symbol of a virtual key (0 for one the keyboard map has none of).
unsigned long keysym_of(std::uint16_t vk) {
  switch (vk) {
    case 0x10: return 0xffe1;  // Shift_L
    case 0x11: return 0xffe3;  // Control_L
    case 0x12: return 0xffe9;  // Alt_L
    case 0x5B: return 0xffeb;  // Super_L
    case 0x1B: return 0xff1b;  // Escape
    default: break;
  }
  if (vk >= 'A' && vk <= 'Z') return static_cast<unsigned long>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return vk;
  return 0;
}

}  // namespace

Sent send(std::span<const KeyInput> inputs) {
  const auto display_name = env("DISPLAY");
  if (!display_name || display_name->empty())
    return Sent{0, 0, "this session has no X display, so no keys can be pressed for other programs"};
  const auto library = xtest_library();
  if (!library) return Sent{0, 0, "this computer has no XTEST library (libxtst6) to press keys with"};
  void* display = library->open_display(display_name->c_str());
  if (!display) return Sent{0, 0, fmt::format("the X display {} could not be opened", *display_name)};
  Sent sent;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!library->query_extension(display, &event, &error, &major, &minor)) {
    sent.problem = "the X display has no XTEST extension, so no keys can be pressed for other programs";
  } else {
    for (const auto& k : inputs) {
      const auto sym = keysym_of(k.virtual_key);
      const unsigned char code = sym == 0 ? 0 : library->keysym_to_keycode(display, sym);
      if (code == 0) break;
      if (!library->fake_key_event(display, code, (k.flags & kKeyUp) ? 0 : 1, 0)) break;
      ++sent.accepted;
    }
    library->sync(display, 0);
    if (sent.accepted == 0 && !inputs.empty()) sent.problem = "the keyboard map has no key for the first key";
  }
  library->close_display(display);
  return sent;
}

bool restarts_graphics_on_chord() {
  return false;
}

}  // namespace app_lib::platform::keyboard
