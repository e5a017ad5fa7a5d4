/*
 * Tells which domain this computer belongs to by asking sources in a fixed order and stopping at
 * the first that answers: the emulated join, sssd's configuration or its published realms, then
 * Samba's. join_information finds and reads the files; join_from_sssd and join_from_samba take
 * plain text and touch no file, so they work on any configuration text. Both rest on one small INI
 * splitter, sections_of. Nothing is kept between calls, so each call reads the files again.
 */
#include "platform/security/domain_join.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "base/json/reader.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::platform::domain {

namespace stdfs = std::filesystem;

namespace {

// Configuration files are small; a larger one is not read.
constexpr std::size_t kConfigLimit = 1024 * 1024;

constexpr std::string_view kSssdConfig = "/etc/sssd/sssd.conf";
constexpr std::string_view kSssdPublished = "/var/lib/sss/pubconf";
constexpr std::string_view kSambaConfig = "/etc/samba/smb.conf";

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The sections of an INI text in file order, each with its keys (lower case;
// with `squeeze`, the spaces inside a key dropped, as Samba reads them).
// Lines starting with '#' or ';' are comments; a later key wins.
struct Section {
  std::string name;
  std::map<std::string, std::string> keys;
};

// A header line opens a new Section and key lines go to the one opened last, so a name that
// appears twice gives two entries and keys before the first header are dropped. With `squeeze`,
// "[global]" followed by "Work Group = LAB" gives the section "global" with "workgroup" set to
// "LAB".
std::vector<Section> sections_of(std::string_view text, bool squeeze) {
  std::vector<Section> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may have no newline. The text must then be emptied here, since npos + 1 wraps
    // to 0 and the same text would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close == std::string_view::npos) continue;
      out.push_back(Section{std::string(trimmed(line.substr(1, close - 1))), {}});
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || out.empty()) continue;
    std::string key = lower(trimmed(line.substr(0, equals)));
    if (squeeze) std::erase_if(key, [](char c) { return c == ' ' || c == '\t'; });
    // Only the first '=' splits, so "a = b=c" stores "b=c". Values keep their case; callers lower
    // those they compare.
    out.back().keys[key] = std::string(trimmed(line.substr(equals + 1)));
  }
  return out;
}

std::string value_of(const Section& section, const std::string& key) {
  auto it = section.keys.find(key);
  return it == section.keys.end() ? std::string() : it->second;
}

std::optional<std::string> small_text(const stdfs::path& path) {
  // One byte more than the limit is asked for, so that a file over the limit shows by its size and
  // is refused instead of being parsed half.
  auto text = platform::fs::read_text_up_to(path, kConfigLimit + 1);
  if (!text || text->size() > kConfigLimit) return std::nullopt;
  return std::move(*text);
}

// None means there is no emulated join and the real sources are asked. A file that is there but
// does not read or parse gives an unjoined answer instead, which ends the search.
std::optional<JoinInfo> emulated() {
  const stdfs::path file = folders().root / "domain" / "join.json";
  std::error_code ec;
  if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
  auto text = small_text(file);
  if (!text) return JoinInfo{};
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return JoinInfo{};
  const auto field = [&](const char* key) {
    return parsed->contains(key) && (*parsed)[key].is_string() ? (*parsed)[key].get<std::string>() : std::string();
  };
  const std::string status = field("status");
  JoinInfo info;
  if (status == "domain") {
    info.status = JoinInfo::Status::domain;
  } else if (status == "workgroup") {
    info.status = JoinInfo::Status::workgroup;
  } else {
    // Any other status, a missing one included, is unjoined and leaves before the name is set, as
    // the name must stay empty then.
    return info;
  }
  info.name = field("name");
  return info;
}

// The realms sssd publishes for Kerberos ("kdcinfo.<REALM>"), readable by
// every account where sssd.conf is not: the first in name order.
std::optional<JoinInfo> published_realm() {
  std::error_code ec;
  std::vector<std::string> realms;
  // The error_code forms make a missing or unreadable folder end the loop without an exception.
  for (stdfs::directory_iterator it(stdfs::path(kSssdPublished), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // 8 is the length of "kdcinfo.": "kdcinfo.EXAMPLE.COM" gives "EXAMPLE.COM", and a file with
    // nothing after the prefix is left out.
    if (name.starts_with("kdcinfo.") && name.size() > 8) realms.push_back(name.substr(8));
  }
  if (realms.empty()) return std::nullopt;
  // Directory order is unspecified; sorting gives the same realm on each call.
  std::sort(realms.begin(), realms.end());
  return JoinInfo{JoinInfo::Status::domain, realms.front(), "sssd"};
}

}  // namespace

std::optional<JoinInfo> join_from_sssd(std::string_view text) {
  const auto sections = sections_of(text, false);
  std::vector<std::string> listed;
  for (const auto& section : sections) {
    if (lower(section.name) != "sssd") continue;
    const std::string list = value_of(section, "domains");
    std::size_t start = 0;
    // For "a, b" the first pass takes "a" and moves start to 2, the second takes "b", finds no
    // comma and stops. An empty list makes one pass and adds nothing.
    while (start <= list.size()) {
      const auto comma = list.find(',', start);
      const std::string_view one = trimmed(std::string_view(list).substr(start, comma - start));
      if (!one.empty()) listed.emplace_back(one);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const auto joined = [](const Section& section, std::string_view domain) -> std::optional<JoinInfo> {
    const std::string provider = lower(value_of(section, "id_provider"));
    if (provider != "ad" && provider != "ipa") return std::nullopt;
    // The provider is "ad" or "ipa" here, so the key is "ad_domain" or "ipa_domain".
    std::string name = value_of(section, provider + "_domain");
    if (name.empty()) name = std::string(domain);
    if (name.empty()) return std::nullopt;
    return JoinInfo{JoinInfo::Status::domain, std::move(name), "sssd"};
  };
  const auto domain_of = [](const Section& section) -> std::optional<std::string> {
    if (!section.name.starts_with("domain/")) return std::nullopt;
    return std::string(trimmed(std::string_view(section.name).substr(7)));
  };
  if (!listed.empty()) {
    for (const auto& wanted : listed) {
      for (const auto& section : sections) {
        // An empty optional differs from every string, so this also passes over sections that are
        // no domain. The names are compared with their case.
        if (domain_of(section) != wanted) continue;
        if (auto info = joined(section, wanted)) return info;
      }
    }
    // With a list, a domain section outside it does not count, even when its provider would fit.
    return std::nullopt;
  }
  for (const auto& section : sections) {
    if (auto domain = domain_of(section))
      if (auto info = joined(section, *domain)) return info;
  }
  return std::nullopt;
}

// A [global] section that yields no name does not end the search; a later one may still. With
// security "ads", realm "EXAMPLE.COM" and workgroup "EXAMPLE", the name is "EXAMPLE.COM".
std::optional<JoinInfo> join_from_samba(std::string_view text) {
  for (const auto& section : sections_of(text, true)) {
    if (lower(section.name) != "global") continue;
    const std::string security = lower(value_of(section, "security"));
    std::string name;
    if (security == "ads") {
      name = value_of(section, "realm");
      if (name.empty()) name = value_of(section, "workgroup");
    } else if (security == "domain") {
      name = value_of(section, "workgroup");
    }
    if (!name.empty()) return JoinInfo{JoinInfo::Status::domain, std::move(name), "Samba's winbind"};
  }
  return std::nullopt;
}

std::optional<JoinInfo> join_information() {
  if (auto info = emulated()) return info;
  std::error_code ec;
  if (stdfs::exists(stdfs::path(kSssdConfig), ec)) {
    if (auto text = small_text(kSssdConfig)) {
      // A readable sssd.conf without a fitting domain leads on to Samba's file. The published
      // realms are asked only when sssd.conf exists but small_text gave nothing.
      if (auto info = join_from_sssd(*text)) return info;
    } else if (auto realm = published_realm()) {
      return realm;
    }
  }
  if (auto text = small_text(kSambaConfig))
    if (auto info = join_from_samba(*text)) return info;
  return JoinInfo{};
}

}  // namespace app_lib::platform::domain
