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

}  // namespace app_lib::fleet
