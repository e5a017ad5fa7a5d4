// One stable text identity per program, worked out from what the system
// reports about a process (an image path, a package family, the services in
// it), the plain label that shows it to the person, and the sums and
// comparisons of per-program counters by path. Pure text work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace app_lib::software {

enum class ProgramKind { Program, StoreApp, Service, Windows };

struct ProgramIdentity {
  std::string id;
  ProgramKind kind = ProgramKind::Windows;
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

// (program file path, first counter, second counter)
using CounterItem = std::tuple<std::string, std::uint64_t, std::uint64_t>;

ProgramIdentity program_id_for_image(std::string_view image, const VolumeTable& volumes);
std::string program_id(std::string_view path, const std::optional<std::string>& family);
std::string service_group_id(const std::vector<std::string>& names);
std::string program_label(std::string_view id);
std::string package_label(std::string_view family);
std::string services_label(const std::vector<std::string>& names);
std::string path_label(std::string_view path);
bool is_under_folder(std::string_view path, std::string_view folder);
std::map<std::string, ProgramTotals> program_ids_for_paths(
    const std::vector<std::vector<CounterItem>>& groups, const VolumeTable& volumes);
std::vector<bool> count_by_program(const std::vector<std::vector<CounterItem>>& groups);

}  // namespace app_lib::software
