/*
 * Judges the computer's memory from the Windows System log or, where no such log exists, from the
 * error counts the platform layer reads. read_memory queries the log under one deadline, reduces
 * the events to MemoryCounts and passes them to memory_from_counts; the other source goes to
 * memory_from_readings. Both judges rank uncorrected errors above corrected ones and a clean
 * result last. The event lists must stay newest first, because their front element is taken as the
 * latest error.
 */
#include <algorithm>
#include <exception>

#include <date/tz.h>
#include <fmt/format.h>

#include "engine/device_health/areas.h"
#include "platform/system/event_log.h"

namespace app_lib::engine::device_health {

namespace {

// read_memory asks for 501 events, one more than this, so that the extra one reveals a longer log
// without being counted.
constexpr std::size_t kMostErrors = 500;
// What the log says when this computer keeps no System log at all.
constexpr std::string_view kNoSystemLog = "The specified channel could not be found.";

// Splits the second of the day into clock parts: 3661 gives 3661 / 3600 = 1 hour, 61 % 60 = 1
// minute and 3661 % 60 = 1 second.
DateTime time_of(const eventlog::Event& e) {
  return DateTime::from_civil(e.year, e.month, e.day, e.second_of_day / 3600, (e.second_of_day / 60) % 60,
                              e.second_of_day % 60, e.nanoseconds);
}

// memory_from_counts compares these words literally and also stores them in the result, so
// rewording one here means changing the comparisons there. Ids without a word are not test
// results, and read_memory steps over them.
std::optional<std::string_view> diagnostic_word(std::uint16_t id) {
  switch (id) {
    case 1101:
    case 1201:
      return "no_errors";
    case 1102:
    case 1202:
      return "errors";
    case 1103:
      return "cancelled";
    case 1104:
      return "incomplete";
    default:
      return std::nullopt;
  }
}

std::string count_text(std::uint64_t n) {
  return fmt::format("{} {}", n, n == 1 ? "memory error" : "memory errors");
}

// Writes UTC as a numeric offset, so "10:00:00Z" ends as "10:00:00+00:00". Text without a final Z
// is left as it is.
std::string offset_text(const DateTime& t) {
  auto text = t.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

}  // namespace

// Builds an XPath filter for the event log: ids 22, 46 and 48 become "(EventID=22 or EventID=46 or
// EventID=48)". Pass at least one id, because an empty span leaves "()", which is not a valid
// expression.
std::string whea_query(std::span<const std::uint16_t> ids) {
  std::string terms;
  for (auto id : ids) {
    if (!terms.empty()) terms += " or ";
    terms += fmt::format("EventID={}", id);
  }
  return fmt::format("*[System[Provider[@Name='Microsoft-Windows-WHEA-Logger'] and ({})]]", terms);
}

// Shows the day in the computer's own time zone. If the zone data cannot be loaded the date
// library throws, and the UTC day is used instead; near midnight that can differ by one day.
std::string day_text(const DateTime& at) {
  const date::sys_seconds utc{std::chrono::seconds(at.seconds)};
  try {
    const auto local = date::make_zoned(date::current_zone(), utc).get_local_time();
    return date::format("%d-%b-%Y", local);
  } catch (const std::exception&) {
    return date::format("%d-%b-%Y", utc);
  }
}

// Absent counts mean the log could not be read and give NotAvailable; counts with empty lists mean
// it was read and held no errors, which can give Ok. The order of the branches sets the rank:
// uncorrected errors, then a failed memory test, then corrected errors.
Memory memory_from_counts(const std::optional<MemoryCounts>& counts) {
  Memory m;
  if (!counts) {
    m.status = HealthStatus::NotAvailable;
    m.summary = "The system did not say: its log could not be read";
    return m;
  }
  const auto& c = *counts;
  const std::string at_least = c.more_than_500 ? "at least " : "";
  const std::string since = c.log_since ? " since " + day_text(*c.log_since) : "";
  std::optional<std::string_view> outcome;
  if (c.diagnostic) outcome = diagnostic_word(c.diagnostic->first);
  if (!c.fatal.empty()) {
    m.status = HealthStatus::Failing;
    m.summary = fmt::format("The system logged {}{} it could not correct, the last on {}", at_least,
                            count_text(c.fatal.size()), day_text(c.fatal.front()));
    m.advice =
        "Save your work often and have the memory checked by the computer's maker or a repair shop: it may "
        "need "
        "replacing.";
    // Takes the later of the two newest errors, so a corrected error that came after the last
    // fatal one still sets the time.
    auto last = c.fatal.front();
    if (!c.corrected.empty() && c.corrected.front() > last) last = c.corrected.front();
    m.last_error_at = offset_text(last);
  } else if (outcome == "errors") {
    m.status = HealthStatus::Failing;
    m.summary = fmt::format("Windows Memory Diagnostic found errors in this computer's memory on {}",
                            day_text(c.diagnostic->second));
    m.advice = "Have the memory checked by the computer's maker or a repair shop: it may need replacing.";
    // The time of the test is not used as an error time; it goes to diagnostic_at. There are no
    // fatal errors in this branch, so only a corrected one can supply a value.
    if (!c.corrected.empty()) m.last_error_at = offset_text(c.corrected.front());
  } else if (!c.corrected.empty()) {
    m.status = HealthStatus::Warning;
    m.summary = fmt::format("The system corrected {}{}{}, the last on {}", at_least,
                            count_text(c.corrected.size()), since, day_text(c.corrected.front()));
    m.advice =
        "A corrected error does no harm by itself, but many can mean memory starting to fail. Windows Memory "
        "Diagnostic (in the Start menu) can test it.";
    m.last_error_at = offset_text(c.corrected.front());
  } else {
    m.status = HealthStatus::Ok;
    // Only a completed test without errors is mentioned. A cancelled or incomplete one does not
    // alter the verdict or the summary, but is still recorded in the diagnostic field below.
    const std::string found = outcome == "no_errors" ? ". Windows Memory Diagnostic found no errors on " +
                                                           day_text(c.diagnostic->second)
                                                     : "";
    m.summary = "No memory errors logged" + since + found;
  }
  m.fatal_errors = static_cast<std::uint32_t>(c.fatal.size());
  m.corrected_errors = static_cast<std::uint32_t>(c.corrected.size());
  m.counted_all = !c.more_than_500;
  if (outcome) {
    m.diagnostic = std::string(*outcome);
    m.diagnostic_at = offset_text(c.diagnostic->second);
  }
  if (c.log_since) m.log_since = offset_text(*c.log_since);
  m.summary = person_text(m.summary);
  return m;
}

// Gives up only when size and both counts are all missing. A known size alone leads to the last
// branch, where the advice says that the controller reports no counts.
Memory memory_from_readings(const platform::device::MemoryReadings& r) {
  Memory m;
  if (!r.total_bytes && !r.corrected && !r.uncorrected) {
    m.status = HealthStatus::NotAvailable;
    m.summary = "Linux did not say how much memory this computer has or whether it found errors in it";
    return m;
  }
  // Divides by 1 << 30, which is 1073741824, so 17179869184 bytes read " (16.0 GB of memory)".
  const std::string size =
      r.total_bytes ? fmt::format(" ({:.1f} GB of memory)", static_cast<double>(*r.total_bytes) / (1 << 30)) : "";
  std::optional<DateTime> since;
  if (r.started_at) since = DateTime{*r.started_at, 0};
  const std::string since_text = since ? " since the computer started on " + day_text(*since) : "";
  const auto corrected = r.corrected.value_or(0);
  const auto fatal = r.uncorrected.value_or(0);
  if (fatal > 0) {
    m.status = HealthStatus::Failing;
    m.summary = fmt::format("The memory controller found {} it could not correct{}{}", count_text(fatal),
                            since_text, size);
    m.advice =
        "Save your work often and have the memory checked by the computer's maker or a repair shop: it may "
        "need replacing.";
  } else if (corrected > 0) {
    m.status = HealthStatus::Warning;
    m.summary = fmt::format("The memory controller corrected {}{}{}", count_text(corrected), since_text, size);
    m.advice =
        "A corrected error does no harm by itself, but many can mean memory starting to fail. The memory test "
        "below can check it at the next restart.";
  } else {
    m.status = HealthStatus::Ok;
    m.summary = "No memory errors reported" + since_text + size;
    if (!r.corrected)
      m.advice =
          "This computer's memory controller does not report error counts to Linux; the memory test below can "
          "check the memory at the next restart.";
  }
  // Without this test, absent counts would be stored as a zero that was fully counted, although
  // nothing was counted.
  if (r.corrected || r.uncorrected) {
    // Clamped because a plain cast would wrap: 4294967296 errors would be stored as 0.
    m.fatal_errors = static_cast<std::uint32_t>(std::min<std::uint64_t>(fatal, UINT32_MAX));
    m.corrected_errors = static_cast<std::uint32_t>(std::min<std::uint64_t>(corrected, UINT32_MAX));
    m.counted_all = true;
  }
  if (since) m.log_since = offset_text(*since);
  m.summary = person_text(m.summary);
  return m;
}

// Each query runs only if the one before it succeeded; otherwise its error is handed on. An error
// from any of the three thus ends up in tests, and a single check covers them all.
Memory read_memory(Deadline deadline) {
  static constexpr std::uint16_t kFatal[] = {22, 46, 48};
  static constexpr std::uint16_t kCorrected[] = {23, 47, 49};
  using eventlog::Direction;
  auto fatal = eventlog::query("System", whea_query(kFatal), 501, Direction::NewestFirst, deadline);
  auto corrected =
      fatal ? eventlog::query("System", whea_query(kCorrected), 501, Direction::NewestFirst, deadline)
            : std::expected<std::vector<eventlog::Event>, std::string>(std::unexpected(fatal.error()));
  auto tests =
      corrected
          ? eventlog::query("System",
                            "*[System[Provider[@Name='Microsoft-Windows-MemoryDiagnostics-Results']]]", 20,
                            Direction::NewestFirst, deadline)
          : std::expected<std::vector<eventlog::Event>, std::string>(std::unexpected(corrected.error()));
  // Compares the whole message, so any other error text takes the warning path below and yields
  // NotAvailable.
  if (!tests && tests.error() == kNoSystemLog) return memory_from_readings(platform::device::memory_readings());
  if (!tests) {
    read_log()->warn("Device health: the System log: {}", tests.error());
    return memory_from_counts(std::nullopt);
  }
  MemoryCounts counts;
  // Both pointers can be followed here because tests holds a value only if the two earlier queries
  // succeeded.
  counts.more_than_500 = fatal->size() > kMostErrors || corrected->size() > kMostErrors;
  for (std::size_t i = 0; i < fatal->size() && i < kMostErrors; ++i)
    counts.fatal.push_back(time_of((*fatal)[i]));
  for (std::size_t i = 0; i < corrected->size() && i < kMostErrors; ++i)
    counts.corrected.push_back(time_of((*corrected)[i]));
  for (const auto& e : *tests) {
    // Events come newest first, so the first one with a known id is the latest test result and
    // older ones are ignored.
    if (diagnostic_word(e.id)) {
      counts.diagnostic = std::pair{e.id, time_of(e)};
      break;
    }
  }
  // The oldest event of any kind shows how far back the log reaches, which gives the "since" in
  // the summary. If this query fails the phrase is left out and the verdict stands.
  if (auto oldest = eventlog::query("System", "*", 1, Direction::OldestFirst, deadline);
      oldest && !oldest->empty())
    counts.log_since = time_of(oldest->front());
  return memory_from_counts(counts);
}

}  // namespace app_lib::engine::device_health
