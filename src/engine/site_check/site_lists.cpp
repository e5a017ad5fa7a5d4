#include "engine/site_check/site_lists.h"

#include <openssl/sha.h>

#include "lib/shared.h"
#include "lib/uuid.h"
#include "records/datetime.h"

namespace app_lib::engine::site_check::lists {

std::vector<std::string_view> parent_walk(std::string_view host) {
  std::vector<std::string_view> names;
  if (host.empty()) return names;
  names.push_back(host);
  while (true) {
    auto dot = host.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view next = host.substr(dot + 1);
    if (next.find('.') == std::string_view::npos) break;
    names.push_back(next);
    host = next;
  }
  return names;
}

std::uint64_t feed_key(std::string_view name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | digest[i];
  return key;
}

BlockRecord block_record_from_stop(const Stop& stop) {
  BlockRecord record;
  record.ref = new_uuid();
  record.host = text::first_chars(stop.host, 253);
  switch (stop.kind) {
    case Stop::Kind::LookAlike:
      record.reason = "look_alike";
      record.category = "phishing";
      record.brand = text::first_chars(stop.brand, 80);
      break;
    case Stop::Kind::Listed:
      record.reason = "listed";
      if (!stop.category.empty()) record.category = text::first_chars(stop.category, 20);
      break;
    case Stop::Kind::Test:
      record.reason = "test";
      break;
  }
  record.action = "blocked";
  record.at = DateTime::from_unix(stop.at).to_rfc3339_seconds_z();
  return record;
}

}  // namespace app_lib::engine::site_check::lists
