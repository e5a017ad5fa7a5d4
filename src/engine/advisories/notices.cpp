/*
 * Works only on facts the caller hands in and keeps no state: it hashes the program list, words
 * the security notice and files a check's text. The daily limit rests wholly on the `told` time
 * passed in.
 */
#include "engine/advisories/notices.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/json/reader.h"
#include "engine/hasher.h"

namespace app_lib::software_checks {

std::string installed_fingerprint(std::span<const ProgramFacts> programs) {
  std::string bytes;
  for (const auto& p : programs) {
    bytes += p.name;
    // Without this separator, "ab" with version "c" would hash like "a" with version "bc". A
    // missing version hashes like an empty one.
    bytes += '\0';
    if (p.version) bytes += *p.version;
    bytes += p.for_this_user ? '\x01' : '\0';
    bytes += '\0';
  }
  return engine::hasher::sha256_hex(std::string_view(bytes));
}

std::optional<Notice> security_notice(bool check_has_list, std::span<const AppFacts> apps,
                                      const std::optional<std::string>& told, DateTime now) {
  std::size_t count = 0;
  for (const auto& a : apps)
    if (a.status == "security_update" && !a.ignored) ++count;
  if (count == 0 || !check_has_list) return std::nullopt;
  if (told) {
    if (auto at = DateTime::parse_rfc3339(*told)) {
      // Whole seconds elapsed, one less when the fraction has not caught up: from 0.5 s to 86400.2
      // s gives 86399, so the notice still waits.
      const auto age = now.seconds - at->seconds - (now.nanos < at->nanos ? 1 : 0);
      if (age < kNoticeEvery) return std::nullopt;
    }
  }
  Notice notice;
  notice.title = count == 1 ? std::string("1 app has a security update")
                            : fmt::format("{} apps have a security update", count);
  notice.body = "Open Software Updates in Corvantis to see which, and update them there or from the app itself.";
  return notice;
}

bool store_check(const SettingsAccess& settings, std::string_view check_text) {
  if (!settings.set) return false;
  auto value = json::parse(check_text);
  if (!value || !value->is_object()) return false;
  std::string kind;
  if (auto it = value->find("unavailable"); it != value->end() && it->is_object()) {
    if (auto k = it->find("kind"); k != it->end() && k->is_string()) kind = k->get<std::string>();
  }
  // A failed check leaves the last stored result in place.
  if (kind == "failed") {
    settings.set(kCheckFailedKey, check_text);
    return true;
  }
  settings.set(kCheckKey, check_text);
  settings.set(kCheckFailedKey, "");
  return true;
}

}  // namespace app_lib::software_checks
