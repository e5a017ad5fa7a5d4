// Feeds arbitrary bytes to the readers of what the protection service hands
// back about scans (progress, history, threat-log rows, findings, quarantine
// items, exclusions, folder exclusions, the schedule view), the stored
// schedule and the integrity baseline file. (The rows of an import request
// are read with the request, by the pipe lines' target.) Each
// read ends with a record or a clear error, and a record that was read writes
// out and reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "base/records/exclusion.h"
#include "base/records/quarantine.h"
#include "base/records/reply_readers.h"
#include "base/records/results.h"
#include "base/records/scan.h"
#include "engine/integrity/integrity.h"
#include "engine/scheduler/scheduler.h"

namespace {

using namespace app_lib;

template <class T>
void record_round_trip(const json::Value& value) {
  auto read = codec::read_record<T>(value);
  if (!read) {
    if (read.error().empty()) std::abort();
    return;
  }
  auto again = codec::read_record<T>(codec::to_value(*read));
  if (!again || !(*again == *read)) std::abort();
}

template <class T>
void list_round_trip(const json::Value& value) {
  auto read = codec::read_list<T>(value);
  if (!read) {
    if (read.error().empty()) std::abort();
    return;
  }
  auto again = codec::read_list<T>(codec::to_value(*read));
  if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = json::parse(text)) {
    record_round_trip<engine::scanner::ScanProgress>(*value);
    record_round_trip<db::Finding>(*value);
    record_round_trip<db::ReviewsSeen>(*value);
    record_round_trip<quarantine::FolderExcluded>(*value);
    record_round_trip<quarantine::QuarantineItem>(*value);
    record_round_trip<engine::scheduler::ScheduleView>(*value);
    list_round_trip<engine::scanner::ScanHistoryEntry>(*value);
    list_round_trip<db::ThreatLogEntry>(*value);
    list_round_trip<quarantine::Exclusion>(*value);
  }

  if (auto config = codec::from_text<engine::scheduler::ScheduleConfig>(text)) {
    // A stored schedule, whatever it holds, gives an answer without failing.
    (void)engine::scheduler::parse_time(config->time);
    const auto now = engine::scheduler::Instant{};
    (void)engine::scheduler::most_recent_due(*config, now, nullptr);
    (void)engine::scheduler::next_run(*config, now, nullptr);
  }

  // The baseline file as the integrity monitor finds it in the data folder.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("scan_records_fuzz-" + std::to_string(std::random_device{}()) + ".json");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const engine::integrity::Baseline baseline = engine::integrity::inspect_baseline_file(file).entries;
  auto again = codec::from_text<engine::integrity::Baseline>(codec::to_pretty_text(baseline, 2));
  if (!again || *again != baseline) std::abort();
  return 0;
}
