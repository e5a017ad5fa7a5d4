#include "fleet/threat_ref.h"

#include "engine/hasher.h"
#include "lib/shared.h"

namespace app_lib::fleet {
namespace {

// At most the first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, k));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace

std::string file_reference(std::string_view name, std::string_view path) {
  std::string keyed(name);
  keyed += '|';
  keyed += text::lower_case(path);
  return "f" + engine::hasher::sha256_hex(keyed).substr(0, 40);
}

std::string threat_ref(const db::ThreatLogEntry& row) {
  if (row.action == "alerted") return first_chars(row.id, 56);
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
