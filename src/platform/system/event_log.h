// Reading events from a system event log within a deadline. The reading
// itself goes through an event source (the system's log reader); on this
// system a channel is the file "<platform root>/eventlog/{channel}.jsonl", one
// event a line: {"id": 41, "time": "2026-03-01T08:00:00.5Z"}, written oldest
// first, and a query keeps the events whose ids its "EventID=N" terms name
// (all events when it names none).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app_lib::eventlog {

enum class Direction { NewestFirst, OldestFirst };

struct Event {
  std::uint16_t id = 0;
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t second_of_day = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const Event&) const = default;
};

// An event as the log renders it: its id and its creation time as a file
// time; either may be missing or of another kind.
struct RawEvent {
  std::optional<std::int64_t> id;
  std::optional<std::uint64_t> file_time;
};

// What one request for more events answers.
struct NoMoreItems {};
using Batch = std::variant<std::vector<RawEvent>, NoMoreItems, std::string>;

// An open query: each call asks for up to `count` events and waits at most
// `wait_ms` for them.
class Source {
 public:
  virtual ~Source() = default;
  virtual Batch next(std::uint32_t count, std::uint32_t wait_ms) = 0;
};

using Opener = std::function<std::expected<std::unique_ptr<Source>, std::string>(
    const std::string& channel, const std::string& query, Direction direction)>;

// The emulated logs of this system.
std::expected<std::unique_ptr<Source>, std::string> open_file_log(const std::string& channel,
                                                                  const std::string& query,
                                                                  Direction direction);

// The event of a rendered one: kept when its id is a 16-bit value and its
// time a file time whose date exists.
std::optional<Event> event_from(const RawEvent& raw);

// At most `max` events of the channel that match the query, before the
// deadline ("the System log did not answer in time" once it passes).
std::expected<std::vector<Event>, std::string> query(const std::string& channel, const std::string& query,
                                                     std::size_t max, Direction direction,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const Opener& open = open_file_log);

}  // namespace app_lib::eventlog
