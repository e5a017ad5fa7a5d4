/*
 * Keeps scheduled tasks as XML files in a directory tree and reports failures with Windows error
 * values. A task path is first split and checked part by part, then mapped to a file below
 * store_folder(); the listing, reading, deleting and registering calls touch the disk only after
 * that mapping succeeds, and otherwise return kInvalidPath. Registering also runs the XML through
 * parse_definition before it writes, whereas reading returns the stored text unparsed. No state is
 * held between calls, so each one sees the tree as it is at that moment.
 */
#include "platform/registry/task_store.h"

#include <algorithm>
#include <pugixml.hpp>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::platform::tasks {
namespace {

namespace stdfs = std::filesystem;

// A task definition is small; anything larger is not read.
constexpr std::size_t kTaskFileLimit = 1u << 20;

// The default text serves kIoFailed and any code without a case of its own.
std::string task_error_text(std::uint32_t code) {
  switch (code) {
    case kFileNotFound:
      return "The system cannot find the file specified.";
    case kPathNotFound:
      return "The system cannot find the path specified.";
    case kAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case kInvalidPath:
      return "The specified path is invalid.";
    case kBadDefinition:
      return "The task XML is malformed.";
    default:
      return "A device attached to the system is not functioning.";
  }
}

// The detail goes in brackets after the fixed text, as in "The task XML is malformed. (too
// large)".
Error task_fail(std::uint32_t code, std::string_view seen = {}) {
  std::string text = task_error_text(code);
  if (!seen.empty()) text += " (" + std::string(seen) + ")";
  return Error{code, std::move(text)};
}

// Keeps a part to one step down the tree: ".." would climb out, a part starting with "/" would
// replace the whole path when appended, and a NUL would end the name early in a system call.
bool plain_part(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

// The parts of a folder path ("\" gives none); none when a part is not plain.
std::optional<std::vector<std::string>> folder_parts(std::string_view folder) {
  if (folder.empty() || folder.front() != '\\') return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = folder.substr(1);
  while (!rest.empty()) {
    const auto cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    if (!plain_part(part)) return std::nullopt;
    parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
    // Text ending in a separator is refused here, since the loop would otherwise stop and accept
    // it: "\A\" leaves nothing after "A".
    if (rest.empty()) return std::nullopt;
  }
  return parts;
}

std::optional<stdfs::path> folder_path(std::string_view folder) {
  auto parts = folder_parts(folder);
  if (!parts) return std::nullopt;
  stdfs::path path = store_folder();
  for (const auto& part : *parts) path /= part;
  return path;
}

std::optional<stdfs::path> task_file(std::string_view task_path) {
  auto split = split_task_path(task_path);
  if (!split) return std::nullopt;
  auto folder = folder_path(split->first);
  if (!folder) return std::nullopt;
  return *folder / split->second;
}

// Matching is exact, including letter case; an empty or unknown word gives 3, the same as
// InteractiveToken.
std::int32_t logon_number(std::string_view word) {
  static constexpr std::pair<std::string_view, std::int32_t> kWords[] = {
      {"Password", 1},         {"S4U", 2},
      {"InteractiveToken", 3}, {"Group", 4},
      {"ServiceAccount", 5},   {"InteractiveTokenOrPassword", 6}};
  for (const auto& [name, number] : kWords)
    if (name == word) return number;
  return 3;
}

}  // namespace

stdfs::path store_folder() {
  return folders().root / "tasks";
}

std::optional<std::pair<std::string, std::string>> split_task_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '\\') return std::nullopt;
  const auto cut = path.rfind('\\');
  std::string name(path.substr(cut + 1));
  if (!plain_part(name)) return std::nullopt;
  // For "\Vendor\Updater" the last separator is at 7, giving "\Vendor" and "Updater". For
  // "\Updater" it is at 0, where the cut would leave an empty folder, so the root is named
  // explicitly.
  std::string folder = cut == 0 ? std::string("\\") : std::string(path.substr(0, cut));
  // The folder text is checked here as well, so "\A\\B" fails: its folder part "\A\" ends in a
  // separator.
  if (!folder_parts(folder)) return std::nullopt;
  return std::pair{std::move(folder), std::move(name)};
}

std::expected<Listing, Error> list_folder(std::string_view folder) {
  auto path = folder_path(folder);
  if (!path) return std::unexpected(task_fail(kInvalidPath));
  std::error_code ec;
  if (!stdfs::is_directory(*path, ec)) return std::unexpected(task_fail(kPathNotFound));
  Listing listing;
  for (const auto& entry : stdfs::directory_iterator(*path, ec)) {
    const std::string name = entry.path().filename().string();
    // Kept apart from ec so that one entry whose type cannot be read is left out instead of
    // failing the whole listing.
    std::error_code kind_ec;
    if (entry.is_symlink(kind_ec)) continue;  // never followed out of the store
    if (entry.is_directory(kind_ec)) {
      listing.folders.push_back(name);
    } else if (entry.is_regular_file(kind_ec)) {
      listing.tasks.push_back(name);
    }
  }
  if (ec) return std::unexpected(task_fail(kIoFailed, ec.message()));
  // Directory iteration has no set order. The sort compares bytes, so "Zeta" comes before "alpha".
  std::sort(listing.tasks.begin(), listing.tasks.end());
  std::sort(listing.folders.begin(), listing.folders.end());
  return listing;
}

std::expected<std::string, Error> read_task(std::string_view task_path) {
  auto file = task_file(task_path);
  if (!file) return std::unexpected(task_fail(kInvalidPath));
  std::error_code ec;
  // The folder is tested before the file so that a missing folder and a missing task give
  // different codes; is_not_found() accepts both.
  if (!stdfs::is_directory(file->parent_path(), ec)) return std::unexpected(task_fail(kPathNotFound));
  if (!stdfs::exists(*file, ec)) return std::unexpected(task_fail(kFileNotFound));
  auto text = fs::read_text_up_to(*file, kTaskFileLimit);
  if (!text) return std::unexpected(task_fail(kIoFailed, text.error().display()));
  // A text over 1048576 bytes is refused outright, never returned cut short.
  if (text->size() > kTaskFileLimit) return std::unexpected(task_fail(kBadDefinition, "too large"));
  return std::move(*text);
}

std::expected<void, Error> delete_task(std::string_view task_path) {
  auto file = task_file(task_path);
  if (!file) return std::unexpected(task_fail(kInvalidPath));
  std::error_code ec;
  if (!stdfs::is_directory(file->parent_path(), ec)) return std::unexpected(task_fail(kPathNotFound));
  // remove returns false both on failure and when there was nothing to remove; only ec tells the
  // two apart.
  if (!stdfs::remove(*file, ec)) {
    if (ec) return std::unexpected(task_fail(kIoFailed, ec.message()));
    return std::unexpected(task_fail(kFileNotFound));
  }
  return {};
}

std::expected<void, Error> register_task(std::string_view task_path, std::string_view xml) {
  auto file = task_file(task_path);
  if (!file) return std::unexpected(task_fail(kInvalidPath));
  // Parsing comes before any change on disk, so bad XML leaves no new folders behind. The parsed
  // result is dropped, and the text is stored as given.
  if (auto parsed = parse_definition(xml); !parsed) return std::unexpected(parsed.error());
  std::error_code ec;
  if (stdfs::exists(*file, ec)) return std::unexpected(task_fail(kAlreadyExists));
  stdfs::create_directories(file->parent_path(), ec);
  // Only ec is tested, because create_directories also returns false when the folders already
  // exist.
  if (ec) return std::unexpected(task_fail(kIoFailed, ec.message()));
  if (auto written = fs::replace_file(*file, xml); !written)
    return std::unexpected(task_fail(kIoFailed, written.error().display()));
  return {};
}

std::expected<Definition, Error> parse_definition(std::string_view xml) {
  pugi::xml_document doc;
  // pugixml parses its own copy of the buffer and works out the encoding from the bytes.
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) return std::unexpected(task_fail(kBadDefinition, parsed.description()));
  const pugi::xml_node task = doc.child("Task");
  if (!task) return std::unexpected(task_fail(kBadDefinition, "no Task element"));
  Definition definition;
  for (const pugi::xml_node exec : task.child("Actions").children("Exec")) {
    definition.actions.push_back(ExecAction{exec.child_value("Command"), exec.child_value("Arguments")});
  }
  // A missing element gives a null node, whose children are null and whose child_value is an empty
  // string. A task without a Principal therefore still parses, with empty ids and logon type 3.
  const pugi::xml_node principal = task.child("Principals").child("Principal");
  definition.user_id = principal.child_value("UserId");
  definition.group_id = principal.child_value("GroupId");
  definition.logon_type = logon_number(principal.child_value("LogonType"));
  definition.hidden = std::string_view(task.child("Settings").child_value("Hidden")) == "true";
  return definition;
}

}  // namespace app_lib::platform::tasks
