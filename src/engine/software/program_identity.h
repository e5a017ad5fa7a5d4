// One stable text identity per program, worked out from what the system
// reports about a process (an image path, a package family, the services in
// it), the plain label that shows it to the person, and the sums and
// comparisons of per-program counters by path. Pure text work: nothing here
// reads the computer, and nothing fails.
//
// The forms of an id: a program file's full path in lower case (a path of
// this computer, "/usr/bin/tool", or a drive path, "c:\app\app.exe"; a device
// path "\device\..." when no drive is known for it), "pkg:" and a package
// family (a bundle's application id here), "svc:" and the services of one
// process joined by "+", "win:" and the name of a process the system gives
// no program file for, and "win:none" for one it gives no name at all.
// Usage counting, its reports and the stored usage tables rely on them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/usage_report.h"

namespace app_lib::software {

using ProgramKind = engine::usage::ProgramKind;

struct ProgramIdentity {
  std::string id;
  ProgramKind kind = ProgramKind::Windows;
  // The program file, as it can be opened, when the identity is a file.
  std::optional<std::string> path;
  bool operator==(const ProgramIdentity&) const = default;
};

// (device name, drive), both lower case, in drive-letter order.
using VolumeTable = std::vector<std::pair<std::string, std::string>>;

struct ProgramTotals {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ProgramKind kind = ProgramKind::Program;
  std::optional<std::string> path;
  bool operator==(const ProgramTotals&) const = default;
};

// (program file path or what the system names the program by, first counter,
// second counter)
using CounterItem = std::tuple<std::string, std::uint64_t, std::uint64_t>;

// The label of "win:none" and of a group of services with no names.
inline constexpr std::string_view kNotGivenToAnApp = "Not given to an app by the system";
inline constexpr std::string_view kSystemServices = "System services";

// The identity of what the system gives for a process: a path of this
// computer (kept in its own letter case as the path), a device path (turned
// into its drive's path through the volume table), a package family, a drive
// path, or a bare name.
ProgramIdentity program_id_for_image(std::string_view image, const VolumeTable& volumes);
// "pkg:" and the family in lower case when a family is given, else the path in
// lower case.
std::string program_id(std::string_view path, const std::optional<std::string>& family);
// "svc:" and the services' names in lower case, sorted, repeats dropped,
// joined by "+".
std::string service_group_id(const std::vector<std::string>& names);
// The text that shows an id to the person.
std::string program_label(std::string_view id);
// The short name of a package family: the part before its last "_", less
// what comes before its first ".".
std::string package_label(std::string_view family);
// "a", "a, b" or "a, b and 3 more" of the sorted names, repeats and empty
// names dropped.
std::string services_label(const std::vector<std::string>& names);
// The file name of a path without one ".exe" (or ".EXE") ending.
std::string path_label(std::string_view path);
// The groups' counters summed by program id: items whose counters are both 0
// are skipped, and so is an item a group before it (or the same group) already
// gave with the same lower-cased path and counters.
std::map<std::string, ProgramTotals> program_ids_for_paths(
    const std::vector<std::vector<CounterItem>>& groups, const VolumeTable& volumes);
// One flag per group: whether it holds an item with counters above 0 that no
// other group holds alike.
std::vector<bool> count_by_program(const std::vector<std::vector<CounterItem>>& groups);

}  // namespace app_lib::software
