#include "service/protection/service_log.h"

#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "base/log.h"
#include "engine/scheduler/scheduler.h"
#include "net/error_report/crash.h"
#include "net/error_report/sources.h"
#include "platform/fs/log_file.h"

namespace app_lib::protection_service::service_log {
namespace {

constexpr std::string_view kOwnPrefix = "app_lib";

// The local time text of a line, made again only when the second changes (the
// zone look-up reads the system's zone file): a burst of lines from one thread
// costs one look-up per second.
const std::string& cached_time_text(std::chrono::system_clock::time_point at) {
  thread_local std::int64_t second = std::numeric_limits<std::int64_t>::min();
  thread_local std::string text;
  const auto whole = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  if (whole != second) {
    text = local_time_text(at);
    second = whole;
  }
  return text;
}

// The one file writer of the process. Each line is made by the thread that
// logs it and written whole, or, while that thread gathers its lines, with
// the others it gathered in one write; the file keeps lines from
// interleaving and starts over once.
class ServiceLogSink final : public spdlog::sinks::sink {
 public:
  explicit ServiceLogSink(std::filesystem::path file) : file_(std::move(file), kMostBytes) {}

  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!enabled(target, msg.level)) return;
    const std::string_view message(msg.payload.data(), msg.payload.size());
    error_report::LogLevel level = error_report::LogLevel::Other;
    if (msg.level >= spdlog::level::err) {
      level = error_report::LogLevel::Error;
    } else if (msg.level == spdlog::level::warn) {
      level = error_report::LogLevel::Warning;
    }
    // The problem store must never take the log down with it.
    try {
      error_report::problem_from_log({target, level, message});
    } catch (...) {
    }
    auto& held = gathered_text();
    if (log::gathering_lines()) {
      // Made straight into what the thread holds: a burst of lines costs no
      // allocation of its own.
      add_line(held, cached_time_text(msg.time), msg.level, target, message);
      if (held.size() >= kMostGathered) write_gathered();
      return;
    }
    std::string text = line(cached_time_text(msg.time), msg.level, target, message);
    // Lines held before go first, so the file keeps the order they came in.
    write_gathered();
    file_.append(text);
  }
  // Writes what this thread gathered, once it gathers no more (the logger
  // flushes after every line too: then the lines stay held).
  void flush() override {
    if (!log::gathering_lines()) write_gathered();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // A thread's gathered lines are written in pieces of about this size.
  static constexpr std::size_t kMostGathered = 65536;
  static std::string& gathered_text() {
    thread_local std::string text;
    return text;
  }
  void write_gathered() {
    auto& held = gathered_text();
    if (held.empty()) return;
    file_.append(held);
    held.clear();
  }
  platform::LogFile file_;
};

std::atomic<bool> log_installed{false};
// The default logger that `start` replaced, for `uninstall` to put back.
std::mutex replaced_mutex;
std::shared_ptr<spdlog::logger> replaced;
std::once_flag panic_hook_once;
std::terminate_handler handler_before = nullptr;

void on_terminate() {
  panic(error_report::terminate_description());
  if (handler_before) handler_before();
  std::abort();
}

}  // namespace

bool enabled(std::string_view target, spdlog::level::level_enum level) {
  return target.size() >= kOwnPrefix.size() && target.starts_with(kOwnPrefix) &&
         level >= spdlog::level::info && level != spdlog::level::off;
}

std::string_view level_word(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
  std::string text = engine::scheduler::local_text(std::chrono::time_point_cast<std::chrono::nanoseconds>(at),
                                                   engine::scheduler::local_zone());
  constexpr std::string_view kZero = "+00:00";
  if (text.ends_with(kZero)) text.replace(text.size() - kZero.size(), kZero.size(), "Z");
  return text;
}

void add_line(std::string& out, std::string_view time, spdlog::level::level_enum level,
              std::string_view target, std::string_view message) {
  out.append(time);
  out += ' ';
  out.append(level_word(level));
  out += ' ';
  log::append_escaped_controls(out, target);
  out += ": ";
  log::append_escaped_controls(out, message);
  out += '\n';
}

std::string line(std::string_view time, spdlog::level::level_enum level, std::string_view target,
                 std::string_view message) {
  std::string out;
  out.reserve(time.size() + target.size() + message.size() + 16);
  add_line(out, time, level, target, message);
  return out;
}

std::shared_ptr<spdlog::sinks::sink> make_sink(const std::filesystem::path& data_folder) {
  return std::make_shared<ServiceLogSink>(data_folder / kFileName);
}

void start(const std::filesystem::path& data_folder) {
  {
    std::lock_guard lock(replaced_mutex);
    if (!log_installed.load()) {
      auto logger = std::make_shared<spdlog::logger>(std::string(kOwnPrefix), make_sink(data_folder));
      logger->set_level(spdlog::level::info);
      logger->flush_on(spdlog::level::info);
      replaced = spdlog::default_logger();
      spdlog::set_default_logger(std::move(logger));
      log_installed.store(true);
    }
  }
  std::call_once(panic_hook_once, [&] {
    // The problem store's own hook first, so that this one writes the line
    // and then hands over to it.
    error_report::install_crash_hook(data_folder);
    handler_before = std::set_terminate(on_terminate);
  });
}

bool installed() {
  return log_installed.load();
}

void uninstall() {
  std::lock_guard lock(replaced_mutex);
  if (!log_installed.load()) return;
  spdlog::set_default_logger(std::move(replaced));
  replaced.reset();
  log_installed.store(false);
}

void panic(std::string_view description) {
  auto logger = log::logger(kPanicTarget);
  if (logger->level() == spdlog::level::off) return;
  logger->error("{}", description);
}

}  // namespace app_lib::protection_service::service_log
