// Scheduled tasks as Task Scheduler keeps them: one XML definition per task,
// in folders named by the task's path ("\Vendor\Updater"). Here the store is a
// tree of files under <platform root>/tasks/: the folder "\Vendor" is the
// directory "Vendor" and the task "\Vendor\Updater" the file "Vendor/Updater".
// Failures carry Task Scheduler's own error values, so "not found" reads as it
// does on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::tasks {

inline constexpr std::uint32_t kFileNotFound = 0x80070002;
inline constexpr std::uint32_t kPathNotFound = 0x80070003;
inline constexpr std::uint32_t kAlreadyExists = 0x800700B7;
inline constexpr std::uint32_t kInvalidPath = 0x800700A1;
inline constexpr std::uint32_t kBadDefinition = 0x80041318;
inline constexpr std::uint32_t kIoFailed = 0x8007001F;

struct Error {
  std::uint32_t code = 0;
  std::string message;  // Windows's text for the code, with what the store saw
  bool is_not_found() const { return code == kFileNotFound || code == kPathNotFound; }
};

// One action of a task that starts a program.
struct ExecAction {
  std::string program;
  std::string arguments;
};

// What a task's definition says, as far as the checks use it.
struct Definition {
  std::vector<ExecAction> actions;  // program-starting actions, in order
  std::string user_id;              // the principal's UserId (may be empty)
  std::string group_id;             // its GroupId (may be empty)
  std::int32_t logon_type = 0;      // TASK_LOGON_* number (3 interactive when not given)
  bool hidden = false;
};

// The tasks and sub-folders of one folder, by name, in name order.
struct Listing {
  std::vector<std::string> tasks;
  std::vector<std::string> folders;
};

// <platform root>/tasks.
std::filesystem::path store_folder();

// Splits "\A\B\Name" into the folder ("\A\B", "\" for the root) and the name;
// none when the path does not begin with "\", has an empty part, or names "."
// or "..".
std::optional<std::pair<std::string, std::string>> split_task_path(std::string_view path);

// The folder's content; a missing folder is kPathNotFound.
std::expected<Listing, Error> list_folder(std::string_view folder);
// The task's XML text; a missing task or folder is kFileNotFound/kPathNotFound.
std::expected<std::string, Error> read_task(std::string_view task_path);
std::expected<void, Error> delete_task(std::string_view task_path);
// Registers the definition under the path, making its folders; an existing
// task is kAlreadyExists; XML that does not read as a task is kBadDefinition.
std::expected<void, Error> register_task(std::string_view task_path, std::string_view xml);

// The definition's facts; XML that does not read as a task is kBadDefinition.
std::expected<Definition, Error> parse_definition(std::string_view xml);

}  // namespace app_lib::platform::tasks
