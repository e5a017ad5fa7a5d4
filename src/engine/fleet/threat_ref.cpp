#include "engine/fleet/threat_ref.h"

#include "base/shared.h"
#include "engine/hasher.h"

namespace app_lib::fleet {
std::string file_reference(std::string_view name, std::string_view path) {
  std::string keyed(name);
  keyed += '|';
  keyed += text::lower_case(path);
  return "f" + engine::hasher::sha256_hex(keyed).substr(0, 40);
}

std::string threat_ref(const db::ThreatLogEntry& row) {
  if (row.action == "alerted") return text::first_chars(row.id, 56);
  return file_reference(row.name, row.path);
}

std::string threat_ref(const engine::scanner::ThreatInfo& threat) {
  return file_reference(threat.name, threat.path);
}

}  // namespace app_lib::fleet

namespace app_lib::fleet_actions {
namespace {

template <class Record>
std::optional<Record> first_with_ref(std::span<const Record> records, std::string_view id) {
  for (const Record& record : records) {
    if (fleet::threat_ref(record) == id) return record;
  }
  return std::nullopt;
}

}  // namespace

std::optional<db::ThreatLogEntry> find_threat(std::span<const db::ThreatLogEntry> records,
                                              std::string_view id) {
  return first_with_ref(records, id);
}

std::optional<engine::scanner::ThreatInfo> find_threat(std::span<const engine::scanner::ThreatInfo> records,
                                                       std::string_view id) {
  return first_with_ref(records, id);
}

}  // namespace app_lib::fleet_actions
