#include "platform/packages/debian_version.h"

#include <cstdint>
#include <string>

namespace app_lib::platform::debian_version {

namespace debian_version_detail {

struct Parts {
  std::uint64_t epoch = 0;
  std::string_view upstream;
  std::string_view revision;
};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<Parts> split(std::string_view v) {
  Parts p;
  if (v.empty()) return std::nullopt;
  if (const auto colon = v.find(':'); colon != std::string_view::npos) {
    const auto epoch = v.substr(0, colon);
    if (epoch.empty() || epoch.size() > 9) return std::nullopt;
    for (char c : epoch) {
      if (!digit(c)) return std::nullopt;
      p.epoch = p.epoch * 10 + static_cast<unsigned>(c - '0');
    }
    v.remove_prefix(colon + 1);
  }
  if (const auto dash = v.rfind('-'); dash != std::string_view::npos) {
    p.revision = v.substr(dash + 1);
    v = v.substr(0, dash);
    if (p.revision.empty()) return std::nullopt;
    for (char c : p.revision)
      if (!digit(c) && !letter(c) && c != '.' && c != '+' && c != '~') return std::nullopt;
  }
  p.upstream = v;
  if (v.empty() || !digit(v.front())) return std::nullopt;
  for (char c : v)
    if (!digit(c) && !letter(c) && c != '.' && c != '+' && c != '~' && c != '-' && c != ':') return std::nullopt;
  return p;
}

// The weight of one mark in a non-digit run: "~" below the end, the end
// below letters, letters below every other mark.
int weight(char c) {
  if (c == '~') return -1;
  if (letter(c)) return c;
  return c + 256;
}

int compare_part(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // The run of non-digits, mark by mark.
    while ((i < a.size() && !digit(a[i])) || (j < b.size() && !digit(b[j]))) {
      const int wa = i < a.size() && !digit(a[i]) ? weight(a[i]) : 0;
      const int wb = j < b.size() && !digit(b[j]) ? weight(b[j]) : 0;
      if (wa != wb) return wa < wb ? -1 : 1;
      ++i;
      ++j;
    }
    // Then the run of digits as a number, leading zeros aside.
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    int first = 0;
    while (i < a.size() && digit(a[i]) && j < b.size() && digit(b[j])) {
      if (first == 0 && a[i] != b[j]) first = a[i] < b[j] ? -1 : 1;
      ++i;
      ++j;
    }
    if (i < a.size() && digit(a[i])) return 1;
    if (j < b.size() && digit(b[j])) return -1;
    if (first != 0) return first;
  }
  return 0;
}

}  // namespace debian_version_detail

namespace dvd = debian_version_detail;

std::optional<int> compare(std::string_view a, std::string_view b) {
  const auto pa = dvd::split(a);
  const auto pb = dvd::split(b);
  if (!pa || !pb) return std::nullopt;
  if (pa->epoch != pb->epoch) return pa->epoch < pb->epoch ? -1 : 1;
  if (int c = dvd::compare_part(pa->upstream, pb->upstream); c != 0) return c;
  return dvd::compare_part(pa->revision, pb->revision);
}

bool valid(std::string_view version) {
  return dvd::split(version).has_value();
}

}  // namespace app_lib::platform::debian_version
