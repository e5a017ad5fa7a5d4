#include "platform/system/event_log.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <regex>
#include <set>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "base/json/reader.h"
#include "base/records/datetime.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::eventlog {

namespace {

constexpr std::size_t kMaxLogBytes = 64u << 20;
constexpr std::uint64_t kUnixEpochInFileTime = 116'444'736'000'000'000ull;

class FileSource : public Source {
 public:
  explicit FileSource(std::vector<RawEvent> events) : events_(std::move(events)) {}
  Batch next(std::uint32_t count, std::uint32_t) override {
    if (at_ >= events_.size()) return NoMoreItems{};
    const auto end = std::min(events_.size(), at_ + count);
    std::vector<RawEvent> out(events_.begin() + static_cast<std::ptrdiff_t>(at_),
                              events_.begin() + static_cast<std::ptrdiff_t>(end));
    at_ = end;
    return out;
  }

 private:
  std::vector<RawEvent> events_;
  std::size_t at_ = 0;
};

std::optional<std::uint64_t> file_time_of(const std::string& text) {
  auto parsed = DateTime::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  if (parsed->seconds < 0) return std::nullopt;
  return kUnixEpochInFileTime + static_cast<std::uint64_t>(parsed->seconds) * 10'000'000ull +
         parsed->nanos / 100;
}

}  // namespace

std::expected<std::unique_ptr<Source>, std::string> open_file_log(const std::string& channel,
                                                                  const std::string& q, Direction direction) {
  const auto path = platform::folders().root / "eventlog" / (channel + ".jsonl");
  // Read as a regular file only (never through a link or from a fifo), and
  // no larger than the limit.
  auto text = platform::fs::read_text_up_to(path, kMaxLogBytes);
  if (!text && text.error().os_code == ENOENT)
    return std::unexpected("The specified channel could not be found.");
  if (!text)
    return std::unexpected(
        fmt::format("The event log {} could not be read: {}", path.string(), text.error().display()));
  if (text->size() > kMaxLogBytes)
    return std::unexpected(fmt::format("The event log {} is over {} bytes.", path.string(), kMaxLogBytes));
  std::istringstream in(std::move(*text));
  std::set<std::int64_t> wanted;
  static const std::regex term(R"(EventID\s*=\s*(\d+))");
  for (std::sregex_iterator it(q.begin(), q.end(), term), end; it != end; ++it)
    wanted.insert(std::stoll((*it)[1]));
  std::vector<RawEvent> events;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 4096) continue;
    auto value = json::parse(line);
    if (!value || !value->is_object()) continue;
    RawEvent e;
    if (value->contains("id") && (*value)["id"].is_number_integer())
      e.id = (*value)["id"].get<std::int64_t>();
    if (value->contains("time") && (*value)["time"].is_string())
      e.file_time = file_time_of((*value)["time"].get<std::string>());
    if (!wanted.empty() && (!e.id || !wanted.contains(*e.id))) continue;
    events.push_back(e);
  }
  if (direction == Direction::NewestFirst) std::reverse(events.begin(), events.end());
  return std::make_unique<FileSource>(std::move(events));
}

std::optional<Event> event_from(const RawEvent& raw) {
  if (!raw.id || *raw.id < 0 || *raw.id > 65535 || !raw.file_time || *raw.file_time < kUnixEpochInFileTime) {
    return std::nullopt;
  }
  const auto since = *raw.file_time - kUnixEpochInFileTime;
  const auto seconds = static_cast<std::int64_t>(since / 10'000'000ull);
  const date::sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  if (!ymd.ok()) return std::nullopt;
  Event e;
  e.id = static_cast<std::uint16_t>(*raw.id);
  e.year = static_cast<int>(ymd.year());
  e.month = static_cast<unsigned>(ymd.month());
  e.day = static_cast<unsigned>(ymd.day());
  e.second_of_day = static_cast<std::uint32_t>((at - day).count());
  e.nanoseconds = static_cast<std::uint32_t>((since % 10'000'000ull) * 100);
  return e;
}

std::expected<std::vector<Event>, std::string> query(const std::string& channel, const std::string& q,
                                                     std::size_t max, Direction direction,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const Opener& open) {
  auto source = open(channel, q, direction);
  if (!source) return std::unexpected(source.error());
  std::vector<Event> out;
  while (out.size() < max) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Less than a whole millisecond left is no time to wait for a batch: a
    // wait of 0 would let a log that answers at once run on past the deadline.
    if (ms <= 0) return std::unexpected(std::string("the System log did not answer in time"));
    const auto wait =
        static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
    auto batch = (*source)->next(32, wait);
    if (std::holds_alternative<NoMoreItems>(batch)) break;
    if (auto* error = std::get_if<std::string>(&batch)) return std::unexpected(*error);
    for (const auto& raw : std::get<std::vector<RawEvent>>(batch)) {
      if (auto e = event_from(raw)) out.push_back(*e);
    }
  }
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace app_lib::eventlog
