/*
 * Reduces the names the system gives for processes to stable ids, turns ids back into labels, and
 * sums or compares counters. program_id_for_image sorts a text by its shape into file, package or
 * system name, and program_ids_for_paths totals counters under the id it returns. program_label
 * reads the id's prefix and hands packages and paths to package_label and path_label. Both counter
 * functions skip zero items and treat items as equal by lower-cased path and counters.
 */
#include "engine/software/program_identity.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "base/shared.h"

namespace app_lib::software {

namespace identity_detail {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A package family: a name, "_" and the publisher's 13 letters or digits.
bool looks_like_family(std::string_view text) {
  // A backslash means a path, so c:\my_abcdefgh12345 is not taken for a package;
  // Maker.Notes_abcdefgh12345 is one, as 13 letters or digits follow its last underscore.
  if (text.find('\\') != std::string_view::npos) return false;
  const std::size_t underscore = text.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return false;
  const std::string_view publisher = text.substr(underscore + 1);
  return publisher.size() == 13 && std::all_of(publisher.begin(), publisher.end(), is_ascii_alnum);
}

std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return n.empty(); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

using Triple = std::tuple<std::string, std::uint64_t, std::uint64_t>;

Triple key_of(const CounterItem& item) {
  return {text::lower_case(std::get<0>(item)), std::get<1>(item), std::get<2>(item)};
}

// Tests before adding, since UINT64_MAX - b cannot wrap; a sum that would overflow stays at the
// maximum rather than restarting near zero.
std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool has_counts(const CounterItem& item) {
  return std::get<1>(item) != 0 || std::get<2>(item) != 0;
}

}  // namespace identity_detail

namespace idd = identity_detail;

ProgramIdentity program_id_for_image(std::string_view image, const VolumeTable& volumes) {
  const std::string_view trimmed = text::trim_ascii(image);
  if (trimmed.empty()) return {"win:none", ProgramKind::Windows, std::nullopt};
  const std::string lower = text::lower_case(trimmed);
  if (lower.starts_with("\\device\\")) {
    for (const auto& [device, drive] : volumes) {
      // The backslash after the device name keeps \device\harddiskvolume1 from claiming paths of
      // \device\harddiskvolume10. With \device\harddiskvolume3 mapped to c:,
      // \device\harddiskvolume3\app\a.exe becomes c:\app\a.exe.
      if (lower.size() > device.size() && lower.starts_with(device) && lower[device.size()] == '\\') {
        const std::string path = drive + lower.substr(device.size());
        return {path, ProgramKind::Program, path};
      }
    }
    return {lower, ProgramKind::Program, std::nullopt};
  }
  // A path of this computer: its files are told apart by letter case, so the
  // path stays as it was given.
  if (trimmed.front() == '/') return {lower, ProgramKind::Program, std::string(trimmed)};
  if (idd::looks_like_family(trimmed)) return {"pkg:" + lower, ProgramKind::StoreApp, std::nullopt};
  if (lower.size() >= 2 && lower[1] == ':') return {lower, ProgramKind::Program, lower};
  return {"win:" + lower, ProgramKind::Windows, std::nullopt};
}

std::string program_id(std::string_view path, const std::optional<std::string>& family) {
  if (family && !family->empty()) return "pkg:" + text::lower_case(*family);
  return text::lower_case(path);
}

std::string service_group_id(const std::vector<std::string>& names) {
  std::vector<std::string> lower;
  for (const auto& n : names) lower.push_back(text::lower_case(n));
  // unique drops equal neighbours, so the sort must come first. It also makes the id independent
  // of the order given: DNS and bits become svc:bits+dns either way.
  std::sort(lower.begin(), lower.end());
  lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
  std::string out = "svc:";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (i > 0) out += '+';
    out += lower[i];
  }
  return out;
}

std::string program_label(std::string_view id) {
  // Has to come before the win: branch, which would show it as "none (system)".
  if (id == "win:none") return std::string(kNotGivenToAnApp);
  if (id.size() < 4) return path_label(id);
  if (id.starts_with("pkg:")) return package_label(id.substr(4));
  if (id.starts_with("svc:")) {
    std::string out;
    for (const char c : id.substr(4)) {
      if (c == '+') {
        out += ", ";
      } else {
        out += c;
      }
    }
    return out;
  }
  if (id.starts_with("win:")) {
    // A part of the system with no program file of its own.
    const std::string name(text::trim_ascii(id.substr(4)));
    if (name == "system") return "The system";
    return fmt::format("{} (system)", name);
  }
  return path_label(id);
}

std::string package_label(std::string_view family) {
  const std::size_t underscore = family.rfind('_');
  const std::string_view part = underscore == std::string_view::npos ? family : family.substr(0, underscore);
  const std::size_t dot = part.find('.');
  // Maker.Notes_abcdefgh12345 gives Notes; a part with no dot, or with nothing after its first
  // dot, is shown whole.
  if (dot != std::string_view::npos && dot + 1 < part.size()) return std::string(part.substr(dot + 1));
  return std::string(part);
}

std::string services_label(const std::vector<std::string>& names) {
  const auto list = idd::sorted_unique(names);
  if (list.empty()) return std::string(kSystemServices);
  if (list.size() == 1) return list[0];
  if (list.size() == 2) return list[0] + ", " + list[1];
  return fmt::format("{}, {} and {} more", list[0], list[1], list.size() - 2);
}

std::string path_label(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.size() > 3 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
  return std::string(name);
}

std::map<std::string, ProgramTotals> program_ids_for_paths(
    const std::vector<std::vector<CounterItem>>& groups, const VolumeTable& volumes) {
  std::map<std::string, ProgramTotals> out;
  std::set<idd::Triple> seen;
  for (const auto& group : groups) {
    for (const auto& item : group) {
      // seen spans the groups, so ("C:\a.exe", 5, 2) and ("c:\a.exe", 5, 2) count once, while a
      // further ("c:\a.exe", 7, 2) adds to them and gives 12 and 4.
      if (!idd::has_counts(item) || !seen.insert(idd::key_of(item)).second) continue;
      const auto& [path, first, second] = item;
      const auto identity = program_id_for_image(path, volumes);
      auto [it, added] = out.try_emplace(identity.id);
      // The first item of an id sets kind and path; later ones add counters alone.
      if (added) {
        it->second.kind = identity.kind;
        it->second.path = identity.path;
      }
      it->second.first = idd::add_saturated(it->second.first, first);
      it->second.second = idd::add_saturated(it->second.second, second);
    }
  }
  return out;
}

std::vector<bool> count_by_program(const std::vector<std::vector<CounterItem>>& groups) {
  std::vector<std::set<idd::Triple>> sets;
  std::map<idd::Triple, std::size_t> counts;
  for (const auto& group : groups) {
    std::set<idd::Triple> own;
    for (const auto& item : group) {
      if (idd::has_counts(item)) own.insert(idd::key_of(item));
    }
    // own is a set, so counts holds the number of groups with an item, not how often it occurs; a
    // repeat inside one group still counts as 1.
    for (const auto& t : own) ++counts[t];
    sets.push_back(std::move(own));
  }
  std::vector<bool> out;
  for (const auto& own : sets) {
    // With groups {A, B} and {B} the flags are true and false; an empty group, or one with zero
    // counters alone, gives false.
    out.push_back(std::any_of(own.begin(), own.end(), [&](const idd::Triple& t) { return counts[t] == 1; }));
  }
  return out;
}

}  // namespace app_lib::software
