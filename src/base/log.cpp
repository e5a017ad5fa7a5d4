#include "base/log.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/shared.h"

namespace app_lib::log {

namespace {
struct Made {
  std::shared_ptr<spdlog::logger> base;
  std::shared_ptr<spdlog::logger> logger;
};

bool needs_escape(unsigned char c) {
  return c < 0x20 || c >= 0x7f;
}

// Where the run of bytes from `from` that need nothing written out ends.
std::size_t plain_run_end(std::string_view text, std::size_t from) {
  // Eight bytes at a time while none of them can need it (no byte below
  // 0x20 nor above 0x7e): a line's text is read a word at a time, not a byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (from + 8 <= text.size()) {
    std::uint64_t x = 0;
    std::memcpy(&x, text.data() + from, 8);
    const std::uint64_t below = (x - 0x20 * kOnes) & ~x & kHigh;
    const std::uint64_t above = (x | (x + kOnes)) & kHigh;
    if ((below | above) != 0) break;
    from += 8;
  }
  while (from < text.size() && !needs_escape(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

// spdlog's own line around a message that escape_controls has made safe.
class EscapingFormatter final : public spdlog::formatter {
 public:
  EscapingFormatter() : inner_(std::make_unique<spdlog::pattern_formatter>()) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (plain_run_end(payload, 0) == payload.size()) return inner_->format(msg, dest);
    const std::string escaped = escape_controls(payload);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    inner_->format(copy, dest);
    // A colour sink reads where the level's colour goes from the message it
    // was given.
    msg.color_range_start = copy.color_range_start;
    msg.color_range_end = copy.color_range_end;
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<EscapingFormatter>(); }

 private:
  std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace

// A logger registered under the target's name by the program is used as it
// is; otherwise the target gets a logger over the default logger's sinks and
// level, made again whenever the program has replaced the default logger (so
// tests that capture the log see every target's lines).
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  if (auto registered = spdlog::get(name)) return registered;
  // Never destroyed: a thread still running while the program exits (one
  // the service could not stop in time) may log its last lines then.
  static std::mutex& mutex = *new std::mutex;
  static auto& made = *new std::map<std::string, Made, std::less<>>;
  auto base = spdlog::default_logger();
  std::lock_guard lock(mutex);
  auto& entry = made[name];
  if (!entry.logger || entry.base != base) {
    entry.logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    entry.base = base;
  }
  entry.logger->set_level(base->level());
  entry.logger->flush_on(base->flush_level());
  return entry.logger;
}

void append_escaped_controls(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = plain_run_end(text, i);
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = c < 0x80 ? 0 : text::utf8_char_at(text, i, code);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  append_escaped_controls(out, text);
  return out;
}

std::unique_ptr<spdlog::formatter> line_formatter() {
  return std::make_unique<EscapingFormatter>();
}

void install() {
  // The log lines go to standard error, never among what the program writes
  // to standard output.
  for (auto& sink : spdlog::default_logger()->sinks()) {
    if (dynamic_cast<spdlog::sinks::stdout_color_sink_mt*>(sink.get()) != nullptr ||
        dynamic_cast<spdlog::sinks::stdout_sink_mt*>(sink.get()) != nullptr) {
      sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    }
  }
  spdlog::set_formatter(line_formatter());
  spdlog::flush_on(spdlog::level::warn);
  spdlog::flush_every(std::chrono::seconds(1));
}

void flush() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

namespace {
thread_local int gathering_depth = 0;
}  // namespace

GatheredLines::GatheredLines() {
  ++gathering_depth;
}

GatheredLines::~GatheredLines() {
  // Every target's logger shares the default logger's sinks: flushing it
  // writes out what they hold for this thread.
  if (--gathering_depth == 0)
    if (auto* base = spdlog::default_logger_raw()) base->flush();
}

bool gathering_lines() {
  return gathering_depth > 0;
}

}  // namespace app_lib::log
