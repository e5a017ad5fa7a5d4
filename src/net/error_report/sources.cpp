#include "net/error_report/sources.h"

#include <array>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "net/error_report/problem.h"
#include "net/error_report/store.h"

namespace app_lib::error_report {

namespace {

constexpr std::string_view kOwnModules = "app_lib";
constexpr std::string_view kModulePrefix = "app_lib::";
constexpr std::string_view kPanicTarget = "app_lib::panic";
constexpr std::string_view kAlertText = "RANSOMWARE ALERT";

constexpr std::uint64_t kSlowRequestSeconds = 5;
constexpr std::uint64_t kSlowPartSeconds = 2;

// Requests that take long by nature.
constexpr std::array<std::string_view, 10> kSlowByNature = {
    "module",       "approve",       "fleet_leave",   "clear_cache",    "fleet_enroll",
    "reload_rules", "fleet_company", "device_health", "web_protection", "fleet_report_now"};

bool is_hex_upper(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Set while this thread turns a log record into a problem, so that a record
// logged on the way cannot come round again.
thread_local bool t_in_log_source = false;

class ProblemSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogLevel level = LogLevel::Other;
    if (msg.level == spdlog::level::err || msg.level == spdlog::level::critical) {
      level = LogLevel::Error;
    } else if (msg.level == spdlog::level::warn) {
      level = LogLevel::Warning;
    }
    if (level == LogLevel::Other) return;
    problem_from_log(LogRecord{std::string_view(msg.logger_name.data(), msg.logger_name.size()), level,
                               std::string_view(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

}  // namespace

std::optional<std::string> reference_code(std::string_view text) {
  if (text.size() < 10 || !text.starts_with("CV-") || text[9] != ' ') return std::nullopt;
  for (std::size_t i = 3; i < 9; ++i) {
    if (!is_hex_upper(text[i])) return std::nullopt;
  }
  return std::string(text.substr(0, 9));
}

std::string_view without_line_prefix(std::string_view text) {
  if (text.size() <= 13 || text[0] != '[') return text;
  for (std::size_t i = 1; i <= 10; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '-')) return text;
  }
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group) {
    if (at >= text.size() || text[at] != '[') return text;
    const auto close = text.find(']', at + 1);
    if (close == std::string_view::npos) return text;
    at = close + 1;
  }
  if (at < text.size() && text[at] == ' ') ++at;
  return text.substr(at);
}

void record_log_problem(ProblemLevel level, std::string_view kind, std::string_view text,
                        std::string_view target) {
  const auto code = reference_code(text);
  std::string_view message = text;
  if (code) {
    message = text.substr(code->size());
    while (!message.empty() &&
           (message.front() == ' ' || message.front() == '\t' || message.front() == '\n' ||
            message.front() == '\r' || message.front() == '\v' || message.front() == '\f')) {
      message.remove_prefix(1);
    }
  }
  std::string_view where = target;
  while (where.starts_with(kModulePrefix)) where.remove_prefix(kModulePrefix.size());
  auto problem = Problem::create(level, kind, message).with_json("where", where);
  problem.reference = code;
  record_problem(std::move(problem));
}

void problem_from_log(const LogRecord& record) {
  if (!record.target.starts_with(kOwnModules) || record.level == LogLevel::Other) return;
  if (t_in_log_source) return;
  struct Inside {
    Inside() { t_in_log_source = true; }
    ~Inside() { t_in_log_source = false; }
  } inside;
  const std::string_view text = without_line_prefix(record.text);
  if (record.level == LogLevel::Error) {
    if (!text.starts_with(kAlertText)) {
      record_log_problem(ProblemLevel::Error, record.target == kPanicTarget ? "panic" : "log", text,
                         record.target);
    }
  } else if (reference_code(text)) {
    record_log_problem(ProblemLevel::Warning, "reference", text, record.target);
  }
}

std::shared_ptr<spdlog::sinks::sink> problem_log_sink() {
  return std::make_shared<ProblemSink>();
}

void install_log_source() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  try {
    auto has_ours = [](const std::shared_ptr<spdlog::logger>& l) {
      for (const auto& sink : l->sinks()) {
        if (dynamic_cast<ProblemSink*>(sink.get())) return true;
      }
      return false;
    };
    auto base = spdlog::default_logger();
    auto sink = problem_log_sink();
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
      if (l != base && !has_ours(l)) l->sinks().push_back(sink);
    });
    if (has_ours(base)) return;
    // A new default logger with the old sinks and this one, so that the
    // loggers made per target over the default's sinks are made again.
    std::vector<spdlog::sink_ptr> sinks(base->sinks().begin(), base->sinks().end());
    sinks.push_back(sink);
    auto next = std::make_shared<spdlog::logger>(base->name(), sinks.begin(), sinks.end());
    next->set_level(base->level());
    next->flush_on(base->flush_level());
    spdlog::set_default_logger(next);
  } catch (...) {
    // Without the sink the program runs on; its log records are only not reported.
  }
}

void report_slow_request(std::string_view request, std::uint64_t seconds) {
  if (seconds < kSlowRequestSeconds) return;
  if (request.starts_with("import_")) return;
  for (auto name : kSlowByNature) {
    if (request == name) return;
  }
  record_problem(Problem::create(ProblemLevel::Warning, "service_slow",
                                 fmt::format("The protection service took over {} seconds to answer {}",
                                             kSlowRequestSeconds, request))
                     .with_text("request", request)
                     .with_seconds(seconds));
}

void report_slow_part(std::string_view part, std::uint64_t seconds) {
  if (seconds < kSlowPartSeconds) return;
  record_problem(
      Problem::create(ProblemLevel::Warning, "service_slow_part",
                      fmt::format("Answering a status, {} took over {} seconds", part, kSlowPartSeconds))
          .with_text("part", part)
          .with_seconds(seconds));
}

}  // namespace app_lib::error_report
