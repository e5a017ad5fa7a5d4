/*
 * Supplies the two steps behind the list look-ups: the names to try for a host, most specific
 * first, and the 64-bit key of a name.
 */
#include "engine/site_check/site_lists.h"

#include <openssl/sha.h>

#include "base/records/datetime.h"
#include "base/shared.h"
#include "base/uuid.h"

namespace app_lib::engine::site_check::lists {

std::vector<std::string_view> parent_walk(std::string_view host) {
  std::vector<std::string_view> names;
  if (host.empty()) return names;
  names.push_back(host);
  while (true) {
    auto dot = host.find('.');
    if (dot == std::string_view::npos) break;
    std::string_view next = host.substr(dot + 1);
    // A bare last label is not added, so example.com yields only itself.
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
  // The first digest byte ends up highest.
  for (int i = 0; i < 8; ++i) key = (key << 8) | digest[i];
  return key;
}

}  // namespace app_lib::engine::site_check::lists
