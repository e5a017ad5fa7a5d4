/*
 * Carries out the readings and changes that removal and undo need, on the registry, scheduled
 * tasks, services, files, packages, the proxy setting and the trusted roots. Each store's own
 * error becomes a sentence in a Done result, and in most readings a missing item is an empty
 * answer, not an error. What is read for Undo is held in plain forms (RawValue, Tree, TaskSaved)
 * that the writing methods take back. The context decides who acts: in the service some per-person
 * stores are refused, while purging a package is refused outside it.
 */
#include "engine/watching/system.h"

#include <chrono>
#include <system_error>

#include "engine/watching/certs.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/leftovers.h"
#include "engine/watching/offers.h"
#include "engine/watching/remote.h"
#include "engine/watching/report.h"
#include "engine/watching/text_util.h"
#include "platform/fs/fs.h"
#include "platform/net/person_proxy.h"
#include "platform/packages/installed_packages.h"
#include "platform/process/session_processes.h"
#include "platform/registry/registry_text.h"
#include "platform/registry/task_store.h"
#include "platform/security/root_store.h"
#include "platform/service/service_control.h"

namespace app_lib::engine::watching {
namespace {

namespace preg = platform::registry;
namespace tu = text_util;
namespace stdfs = std::filesystem;

// The top key is depth 0, so a tree may reach sixteen levels below it; a key at depth 17 is
// refused.
constexpr std::size_t kDeepestKept = 16;
// Values and sub-keys are counted together over the whole tree, without the top key itself.
// Exactly 5000 still passes.
constexpr std::size_t kMostKept = 5000;
// Registry value types run from 0 to 11, so a kind of 12 or more cannot be written back.
constexpr std::uint32_t kKinds = 12;

preg::Hive platform_hive(Hive hive) {
  return hive == Hive::LocalMachine ? preg::Hive::LocalMachine : preg::Hive::CurrentUser;
}

// The bytes are carried over unparsed in both directions, so a value put back has the same type
// and data as the one that was read.
preg::Value value_of(const RawValue& raw) {
  return preg::Value{static_cast<preg::ValueType>(raw.kind), raw.data};
}
RawValue raw_of(const preg::Value& value) {
  return RawValue{static_cast<std::uint32_t>(value.type), value.data};
}

std::string kind_sentence(std::uint32_t kind) {
  return "a registry value of a kind Windows does not have (" + std::to_string(kind) + ")";
}

// Fills tree from key, depth first. The count is shared by the whole recursion, so many small
// sub-keys reach the limit just as one large key does. Any failure ends the reading and leaves
// tree partly filled; the caller must then discard it, since half a tree would not bring the key
// back.
Done<void> read_into(const preg::Key& key, Tree& tree, std::size_t& count, std::size_t depth) {
  if (depth > kDeepestKept) return std::unexpected(std::string("Its settings go too deep to keep for Undo."));
  auto values = key.values();
  if (!values) return std::unexpected("A setting in it could not be read: " + values.error().message());
  for (const auto& v : *values) {
    tree.values.emplace_back(v.name, raw_of(v.value));
    ++count;
  }
  auto names = key.sub_keys();
  if (!names) return std::unexpected("A setting in it could not be read: " + names.error().message());
  for (const std::string& name : *names) {
    ++count;
    auto sub = key.open(name, preg::Access::Read);
    if (!sub) return std::unexpected(name + " in it could not be read: " + sub.error().message());
    Tree below;
    if (auto read = read_into(*sub, below, count, depth + 1); !read) return read;
    tree.keys.emplace_back(name, codec::Boxed<Tree>(std::move(below)));
  }
  if (count > kMostKept)
    return std::unexpected(std::string("It holds too much to keep for Undo, so it was not removed."));
  return {};
}

// Registry value names ignore case, so the lookup does too. The first match decides, and the
// result is empty if value_text cannot turn that value into text.
std::optional<std::string> tree_text(const Tree& tree, std::string_view name) {
  for (const auto& [n, v] : tree.values)
    if (tu::equals_ignoring_case(n, name)) return preg::value_text(value_of(v));
  return std::nullopt;
}
std::optional<std::uint32_t> tree_number(const Tree& tree, std::string_view name) {
  // Kind 4 is a 32-bit number stored low byte first: the bytes 10 01 00 00 (hex) give 0x110. The
  // top byte is widened to unsigned before its shift, because shifting a set high bit into a
  // signed int would spoil the result. A value of another kind or under four bytes is passed over.
  for (const auto& [n, v] : tree.values)
    if (tu::equals_ignoring_case(n, name) && v.kind == 4 && v.data.size() >= 4)
      return v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<std::uint32_t>(v.data[3]) << 24);
  return std::nullopt;
}
std::vector<std::string> tree_strings(const Tree& tree, std::string_view name) {
  for (const auto& [n, v] : tree.values) {
    // Kind 7 is a list of strings, which value_text gives as lines. The text "A\nB" becomes "A"
    // and "B"; empty lines are dropped, so an empty list and a missing value both give no strings.
    if (!tu::equals_ignoring_case(n, name) || v.kind != 7) continue;
    std::vector<std::string> out;
    auto text = preg::value_text(value_of(v)).value_or("");
    std::size_t start = 0;
    while (start <= text.size()) {
      const auto end = std::min(text.find('\n', start), text.size());
      if (end > start) out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  return {};
}

// Splits on spaces and tabs outside quotes, and leaves the quote marks out of the words. The flag
// any remembers that a quote was seen, so that an empty quoted argument is not lost: -k "a b" ""
// gives three words, the last one empty.
std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any || !word.empty()) out.push_back(std::move(word));
      // The word was moved from, which leaves its content unspecified, so it must be cleared
      // before it is used again.
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) out.push_back(std::move(word));
  return out;
}

// Gives the UTC time as eight digits, a hyphen and six digits. It holds no colon, which Windows
// does not allow in file names, and it sorts by time as text.
std::string stamp_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

// True only for a key directly under one of the two Uninstall keys. Uninstall itself fails because
// its parent is CurrentVersion, a deeper key fails because its parent is an entry, and a trailing
// backslash fails because no name follows it. delete_key relies on this to keep its tree deletion
// to one entry.
bool is_uninstall_entry(std::string_view key) {
  const auto cut = key.rfind('\\');
  if (cut == std::string_view::npos || cut + 1 == key.size()) return false;
  const std::string_view parent = key.substr(0, cut);
  return tu::equals_ignoring_case(parent, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall") ||
         tu::equals_ignoring_case(parent,
                                  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

ProxySettings proxy_of(const platform::person_proxy::Options& o) {
  return ProxySettings{o.flags, o.server, o.bypass, o.script};
}

}  // namespace

// Accepts "S-1-" followed by groups of one to ten digits with single hyphens between them, then
// looks up the account. "S-1-5-18" passes with the groups "5" and "18"; "S-1-5-" fails because its
// last group is empty, and "S-1--5" because its first one is. The resulting context is marked as
// the service's, and its kept folder is left for the caller to set.
std::expected<PersonContext, std::string> person_context(std::string_view sid) {
  bool ok = sid.size() >= 4 && sid.size() <= 184 && sid.starts_with("S-1-");
  if (ok) {
    std::size_t group = 0;
    for (char c : sid.substr(4)) {
      if (c == '-') {
        ok = ok && group >= 1;
        group = 0;
      } else if (c >= '0' && c <= '9') {
        // Once ok is false it stays false, and the digits after that are no longer counted.
        ok = ok && ++group <= 10;
      } else {
        ok = false;
      }
    }
    ok = ok && group >= 1;
  }
  if (!ok) return std::unexpected(std::string(kNotAWindowsUser));
  namespace ua = platform::user_access;
  const auto uid = platform::processes::account_of_sid(sid);
  // A well-formed SID with no matching account is not refused: it gets an identity with no user,
  // no group and an empty group list.
  ua::Identity account = uid ? ua::identity_of(*uid) : ua::Identity{ua::kNoGroup, ua::kNoGroup, {}};
  return PersonContext{{}, std::string(sid), true, std::move(account)};
}

// A context that names no account stands for the account this process runs as.
platform::user_access::Identity acting_account(const PersonContext& context) {
  return context.account ? *context.account : remove::this_process_account();
}

namespace registry_tree {

// Gives the whole tree or an error, never a part of it: what read_into had gathered before a
// failure is dropped here.
Done<Tree> read_tree(const preg::Key& key) {
  Tree tree;
  std::size_t count = 0;
  if (auto read = read_into(key, tree, count, 0); !read) return std::unexpected(read.error());
  return tree;
}

// Adds to what the key already holds: values of the same name are replaced, and others are left
// alone. It stops at the first failure, and what was written before that stays.
Done<void> write_tree(const preg::Key& key, const Tree& tree) {
  for (const auto& [name, value] : tree.values) {
    if (value.kind >= kKinds) return std::unexpected(kind_sentence(value.kind));
    if (auto set = key.set_value(name, value_of(value)); !set) return std::unexpected(set.error().message());
  }
  for (const auto& [name, below] : tree.keys) {
    auto sub = key.create(name);
    if (!sub) return std::unexpected(sub.error().message());
    if (auto written = write_tree(*sub, *below); !written) return written;
  }
  return {};
}

}  // namespace registry_tree

namespace registry {

const std::pair<std::string, RawValue>* find_value_by_first_entry(
    std::span<const std::pair<std::string, RawValue>> values, std::string_view wanted) {
  for (const auto& value : values) {
    // Kinds 1 and 2 are the two plain text types; others are skipped before their bytes are
    // decoded as text.
    if (value.second.kind != 1 && value.second.kind != 2) continue;
    const std::string text = preg::decode_text(value.second.data);
    // Only the part before the first semicolon is compared, trimmed and ignoring case: "Abc ;rest"
    // matches "abc". Without a semicolon the whole text counts. The pointer returned points into
    // the caller's values, so it is valid only as long as they are.
    if (tu::equals_ignoring_case(tu::trim(std::string_view(text).substr(0, text.find(';'))), wanted))
      return &value;
  }
  return nullptr;
}

}  // namespace registry

// In the service the reading must know whether the person's hive is open, so it takes
// with_person_; elsewhere the current user's hive is already the person's. Both ways settle the
// offers for the same acting account.
std::vector<LeftoverView> PlatformSystem::read_leftovers() {
  const auto account = acting_account(context_);
  if (context_.in_service) return read_all_for(registry_, with_person_, account);
  return watching::read_leftovers(registry_, account);
}

std::vector<WatcherView> PlatformSystem::read_watchers() {
  const auto account = acting_account(context_);
  if (context_.in_service) return read_watchers_for(registry_, with_person_, account);
  return watchers_now(registry_, account);
}

Done<std::optional<RawValue>> PlatformSystem::read_value(Hive hive, const std::string& key,
                                                         const std::string& name) {
  // Without the person's hive, the current-user hive in registry_ is that of the process itself,
  // so reading on would give another account's value as this person's.
  if (hive == Hive::CurrentUser && !with_person_)
    return std::unexpected(
        std::string("This person's settings could not be read: The system cannot find the file "
                    "specified."));
  auto opened = registry_.open_key(platform_hive(hive), key, preg::Access::Read);
  if (!opened) {
    // A missing key and a missing value both give an empty optional, so a caller can tell "not
    // there" from "could not be read", which is an error.
    if (opened.error().is_not_found()) return std::optional<RawValue>();
    return std::unexpected(opened.error().message());
  }
  auto value = opened->read_value(name);
  if (!value) {
    if (value.error().is_not_found()) return std::optional<RawValue>();
    return std::unexpected(value.error().message());
  }
  return std::optional<RawValue>(raw_of(*value));
}

Done<std::vector<std::pair<std::string, RawValue>>> PlatformSystem::read_values(Hive hive,
                                                                                const std::string& key) {
  std::vector<std::pair<std::string, RawValue>> out;
  auto opened = registry_.open_key(platform_hive(hive), key, preg::Access::Read);
  if (!opened) {
    // A missing key reads as a key with no values.
    if (opened.error().is_not_found()) return out;
    return std::unexpected(opened.error().message());
  }
  auto values = opened->values();
  if (!values) return std::unexpected(values.error().message());
  for (const auto& v : *values) out.emplace_back(v.name, raw_of(v.value));
  return out;
}

Done<void> PlatformSystem::write_value(Hive hive, const std::string& key, const std::string& name,
                                       const RawValue& value) {
  // Checked before the key is created, so a kind that cannot be written does not leave a new empty
  // key behind.
  if (value.kind >= kKinds) return std::unexpected(kind_sentence(value.kind));
  auto opened = registry_.create_key(platform_hive(hive), key);
  if (!opened) return std::unexpected(opened.error().message());
  if (auto set = opened->set_value(name, value_of(value)); !set)
    return std::unexpected(set.error().message());
  return {};
}

Done<void> PlatformSystem::delete_value(Hive hive, const std::string& key, const std::string& name) {
  auto opened = registry_.open_key(platform_hive(hive), key, preg::Access::Write);
  if (!opened) {
    // A key or value that is already gone counts as deleted, so repeating the call does no harm.
    if (opened.error().is_not_found()) return {};
    return std::unexpected(opened.error().message());
  }
  auto deleted = opened->delete_value(name);
  if (!deleted && !deleted.error().is_not_found()) return std::unexpected(deleted.error().message());
  return {};
}

Done<std::optional<Tree>> PlatformSystem::read_tree(Hive hive, const std::string& key) {
  auto opened = registry_.open_key(platform_hive(hive), key, preg::Access::Read);
  if (!opened) {
    // An empty optional means that there is no key; a key that exists but holds nothing gives an
    // empty Tree instead.
    if (opened.error().is_not_found()) return std::optional<Tree>();
    return std::unexpected(opened.error().message());
  }
  auto tree = registry_tree::read_tree(*opened);
  if (!tree) return std::unexpected(tree.error());
  return std::optional<Tree>(std::move(*tree));
}

Done<void> PlatformSystem::write_tree(Hive hive, const std::string& key, const Tree& tree) {
  auto opened = registry_.create_key(platform_hive(hive), key);
  if (!opened) return std::unexpected(opened.error().message());
  return registry_tree::write_tree(*opened, tree);
}

Done<void> PlatformSystem::delete_key(Hive hive, const std::string& key) {
  // The whole tree under the key goes, so the path is checked before the registry is touched.
  if (!is_uninstall_entry(key))
    return std::unexpected(std::string("That is not an entry in Settings \xE2\x86\x92 Apps."));
  auto deleted = registry_.delete_tree(platform_hive(hive), key);
  if (!deleted && !deleted.error().is_not_found()) return std::unexpected(deleted.error().message());
  return {};
}

Done<std::optional<TaskSaved>> PlatformSystem::read_task(const std::string& path) {
  if (!platform::tasks::split_task_path(path))
    return std::unexpected(std::string("That is not a scheduled task's path."));
  auto xml = platform::tasks::read_task(path);
  if (!xml) {
    if (xml.error().is_not_found()) return std::optional<TaskSaved>();
    return std::unexpected(xml.error().message);
  }
  // The XML must parse before it is kept, so a definition that cannot be understood is an error
  // and not a saved task.
  auto definition = platform::tasks::parse_definition(*xml);
  if (!definition) return std::unexpected(definition.error().message);
  TaskSaved saved;
  saved.xml = std::move(*xml);
  // The user id wins over the group id, and one of only white space counts as absent. If both are
  // blank, saved.user stays as it was made.
  if (!tu::trim(definition->user_id).empty()) {
    saved.user = definition->user_id;
  } else if (!tu::trim(definition->group_id).empty()) {
    saved.user = definition->group_id;
  }
  saved.logon = definition->logon_type;
  return std::optional<TaskSaved>(std::move(saved));
}

Done<void> PlatformSystem::delete_task(const std::string& path) {
  if (!platform::tasks::split_task_path(path))
    return std::unexpected(std::string("That is not a scheduled task's path."));
  if (auto deleted = platform::tasks::delete_task(path); !deleted)
    return std::unexpected(deleted.error().message);
  return {};
}

// The task is made again from the saved XML alone; the user and logon type kept beside it are not
// passed on here.
Done<void> PlatformSystem::register_task(const std::string& path, const TaskSaved& task) {
  if (!platform::tasks::split_task_path(path))
    return std::unexpected(std::string("That is not a scheduled task's path."));
  if (auto made = platform::tasks::register_task(path, task.xml); !made)
    return std::unexpected(made.error().message);
  return {};
}

Done<ServiceState> PlatformSystem::service_state(const std::string& name) {
  auto state = platform::service_control::state(name);
  if (!state) return std::unexpected(state.error());
  switch (*state) {
    case platform::service_control::State::Stopped:
      return ServiceState::Stopped;
    case platform::service_control::State::Running:
      return ServiceState::Running;
    case platform::service_control::State::Gone:
      return ServiceState::Gone;
  }
  // Reached only if the state is none of the three named ones, which then counts as gone.
  return ServiceState::Gone;
}

Done<void> PlatformSystem::delete_service(const std::string& name) {
  // The state is asked for again just before removal, because the service may have started since
  // it was listed. Only Running stops the removal here; Gone goes on to remove, whose answer
  // decides.
  auto state = service_state(name);
  if (!state) return std::unexpected(state.error());
  if (*state == ServiceState::Running)
    return std::unexpected(std::string("It started running, so it was not removed."));
  if (auto removed = platform::service_control::remove(name); !removed)
    return std::unexpected(removed.error());
  return {};
}

// Makes a service again from its saved registry tree: first through service control with the main
// settings taken from the tree, then by writing the full tree over the new key. A tree whose
// ImagePath is missing or names no program is refused before anything is created.
Done<void> PlatformSystem::create_service(const std::string& name, const Tree& tree) {
  platform::service_control::NewService service;
  auto [program, arguments] = leftovers::split_command_line(tree_text(tree, "ImagePath").value_or(""));
  if (tu::trim(program).empty())
    return std::unexpected(std::string("It named no program, so it could not be made again."));
  service.program = program;
  service.args = split_arguments(arguments);
  service.display_name = tree_text(tree, "DisplayName").value_or(name);
  // LocalSystem, like a missing or empty name, leaves the account field unset; any other name is
  // passed on.
  if (auto account = tree_text(tree, "ObjectName");
      account && !account->empty() && !tu::equals_ignoring_case(*account, "LocalSystem"))
    service.account = *account;
  // The mask drops bits that are not to be passed on when creating the service: 0xD0 & 0x173 gives
  // 0x50, while 0x110 stays 0x110. A missing Type gives 0x10.
  service.type = tree_number(tree, "Type").value_or(0x10) & 0x173;
  if (!tree_number(tree, "Type")) service.type = 0x10;
  const auto start = tree_number(tree, "Start");
  // Start values 0 to 4 are kept; a missing or larger one becomes 3, start on demand, so a damaged
  // entry does not start by itself.
  service.start = start && *start < 5 ? *start : 3;
  const auto error_control = tree_number(tree, "ErrorControl");
  // Values 0 to 3 are kept, and anything else becomes 1, the normal error handling.
  service.error_control = error_control && *error_control <= 3 ? *error_control : 1;
  service.depend_on_services = tree_strings(tree, "DependOnService");
  service.depend_on_groups = tree_strings(tree, "DependOnGroup");
  if (auto made = platform::service_control::create(name, service); !made)
    return std::unexpected(made.error());
  // Brings back the values and sub-keys that NewService has no field for, and puts the saved form
  // of the others over what service control wrote.
  return write_tree(Hive::LocalMachine, std::string(platform::service_control::kServicesKey) + "\\" + name,
                    tree);
}

bool PlatformSystem::file_exists(const std::string& path) {
  return path_exists(path);
}

// Chooses a free path in the kept folder and makes the folder if needed, but moves nothing. The
// place is not reserved: move_file looks again before it uses the target.
Done<std::string> PlatformSystem::keep_place(const std::string& path) {
  // The service sets aside only the computer's entries, in a folder of its
  // own; without one, setting aside is the person's app's work.
  if (context_.in_service && context_.kept_folder.empty())
    return std::unexpected(std::string("Setting a shortcut aside is the person's own: their app does it."));
  const std::string name = program_of_command(path);
  if (name.empty() || path.ends_with("\\") || path.ends_with("/"))
    return std::unexpected(std::string("That is not a file."));
  std::error_code ec;
  stdfs::create_directories(context_.kept_folder, ec);
  if (ec) return std::unexpected("Corvantis's folder for it could not be made: " + ec.message());
  const std::string stamp = stamp_now();
  // The stamp counts whole seconds, so files of the same name set aside within one second need a
  // number: "<stamp> a.lnk", then "<stamp> 1 a.lnk", up to 99.
  for (int n = 0; n < 100; ++n) {
    const std::string file = n == 0 ? stamp + " " + name : stamp + " " + std::to_string(n) + " " + name;
    const stdfs::path candidate = context_.kept_folder / file;
    if (!stdfs::exists(candidate, ec)) return candidate.string();
  }
  return std::unexpected(std::string("There was no room to set it aside."));
}

// Moves a file to a place that must be empty, by renaming where possible and by copying where not.
// Both paths go through host_path first, and one that it cannot map is an error.
Done<void> PlatformSystem::move_file(const std::string& from, const std::string& to) {
  if (context_.in_service && context_.kept_folder.empty())
    return std::unexpected(std::string("Moving a shortcut is the person's own: their app does it."));
  auto source = host_path(from);
  auto target = host_path(to);
  if (!source || !target) return std::unexpected(std::string("The system cannot find the path specified."));
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something in the way; a plain existence test would miss it and the rename could replace it. A
  // status that cannot be read is refused as well.
  if (stdfs::symlink_status(*target, ec).type() != stdfs::file_type::not_found)
    return std::unexpected(std::string("Something new is in its place now."));
  ec.clear();
  // A failure here is not reported by itself: without the folder, the rename and the copy below
  // fail and give the reason.
  stdfs::create_directories(target->parent_path(), ec);
  ec.clear();
  stdfs::rename(*source, *target, ec);
  if (!ec) return {};
  // Another file system: copied (a link as the link it is), then taken away.
  ec.clear();
  if (stdfs::is_symlink(*source, ec)) {
    stdfs::copy_symlink(*source, *target, ec);
  } else {
    stdfs::copy_file(*source, *target, ec);
  }
  if (ec) return std::unexpected(ec.message());
  // The source goes only after the copy has succeeded, so a failed copy does not lose the file. If
  // this step fails, both copies remain and the caller gets an error.
  stdfs::remove(*source, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Gives the version of a package that config_left lists under exactly this id, or an empty
// optional if it lists none.
Done<std::optional<std::string>> PlatformSystem::package_left(const std::string& name) {
  for (const auto& package : platform::installed_packages::config_left())
    if (package.id == name) return std::optional<std::string>(package.version);
  return std::optional<std::string>();
}

Done<void> PlatformSystem::purge_package(const std::string& name) {
  if (!context_.in_service)
    return std::unexpected(std::string("Purging a package needs an administrator: the service does it."));
  return platform::installed_packages::purge(name);
}

Done<ProxySettings> PlatformSystem::read_proxy() {
  // person_proxy::read takes no person, so in the service it could not be pointed at the caller's
  // setting.
  if (context_.in_service)
    return std::unexpected(std::string("Windows' proxy setting is the person's own: their app does it."));
  auto options = platform::person_proxy::read();
  if (!options) return std::unexpected(options.error());
  return proxy_of(*options);
}

Done<void> PlatformSystem::set_proxy(const ProxySettings& settings) {
  if (context_.in_service)
    return std::unexpected(std::string("Windows' proxy setting is the person's own: their app does it."));
  return platform::person_proxy::write({settings.flags, settings.server, settings.bypass, settings.script});
}

namespace {
constexpr std::string_view kPersonRoots =
    "The person's own trusted roots are theirs: their app changes them.";
platform::root_store::Owner owner_of(Hive hive) {
  return hive == Hive::LocalMachine ? platform::root_store::Owner::LocalMachine
                                    : platform::root_store::Owner::CurrentUser;
}
}  // namespace

// Three outcomes are kept apart: the certificate's bytes, an empty optional when the store has no
// such root, and an error when the thumbprint is malformed or the store does not open. The
// person's own store is refused in the service, because owner_of passes on only which hive is
// meant, not whose; the computer's store is open to both.
Done<std::optional<std::vector<std::uint8_t>>> PlatformSystem::find_root(Hive hive, const std::string& sha1) {
  if (context_.in_service && hive == Hive::CurrentUser) return std::unexpected(std::string(kPersonRoots));
  auto thumbprint = certs::thumbprint_text(sha1);
  if (!thumbprint) return std::unexpected(std::string("That is not a certificate's SHA-1."));
  auto found = platform::root_store::find(owner_of(hive), *thumbprint);
  if (!found) return std::unexpected("The trusted roots could not be opened: " + found.error());
  return std::move(*found);
}

Done<void> PlatformSystem::delete_root(Hive hive, const std::string& sha1) {
  if (context_.in_service && hive == Hive::CurrentUser) return std::unexpected(std::string(kPersonRoots));
  // The text is brought to the one form the store is searched by, and one that is no SHA-1 stops
  // here, before the store is opened for a removal.
  auto thumbprint = certs::thumbprint_text(sha1);
  if (!thumbprint) return std::unexpected(std::string("That is not a certificate's SHA-1."));
  if (auto removed = platform::root_store::remove(owner_of(hive), *thumbprint); !removed)
    return std::unexpected("The trusted roots could not be opened: " + removed.error());
  return {};
}

Done<void> PlatformSystem::add_root(Hive hive, const std::vector<std::uint8_t>& saved) {
  if (context_.in_service && hive == Hive::CurrentUser) return std::unexpected(std::string(kPersonRoots));
  if (auto added = platform::root_store::add(owner_of(hive), saved); !added)
    return std::unexpected(added.error());
  return {};
}

// Any finding at all from the management check counts as managed.
bool PlatformSystem::is_managed() {
  return !remote::management_check(registry_).empty();
}

// Reads a file so that write_host_file can put it back: an absent file gives an empty optional,
// which that method takes as an order to remove the file.
Done<std::optional<std::string>> WatchingSystem::read_host_file(const std::string& path) {
  constexpr std::size_t kLimit = 1u << 20;
  std::error_code ec;
  if (!stdfs::exists(path, ec)) return std::optional<std::string>();
  auto text = platform::fs::read_text_up_to(path, kLimit);
  if (!text) return std::unexpected(path + " could not be read: " + text.error().display());
  // The limit is 1,048,576 bytes, and a text of exactly that size is still kept. A larger one is
  // refused, since Undo could not restore a file from a part of it.
  if (text->size() > kLimit) return std::unexpected(path + " is too large to keep for Undo.");
  return std::optional<std::string>(std::move(*text));
}

Done<void> WatchingSystem::write_host_file(const std::string& path, const std::optional<std::string>& text) {
  std::error_code ec;
  if (!text) {
    // Removing a file that is already absent sets no error, so the call then succeeds.
    stdfs::remove(path, ec);
    if (ec) return std::unexpected(path + " could not be removed: " + ec.message());
    return {};
  }
  // A failure to make the folder shows up in the write that follows, so ec is not looked at here.
  stdfs::create_directories(stdfs::path(path).parent_path(), ec);
  if (auto written = platform::fs::replace_file(path, *text); !written)
    return std::unexpected(path + " could not be written: " + written.error().display());
  // Sets mode 0644 after the replacement: the owner may write and everyone may read. If this
  // fails, the error is returned although the new text is already in place.
  stdfs::permissions(path,
                     stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                         stdfs::perms::others_read,
                     ec);
  if (ec) return std::unexpected(path + " could not be written: " + ec.message());
  return {};
}

Done<void> WatchingSystem::rebuild_roots() {
  return platform::root_store::rebuild_system_store();
}

}  // namespace app_lib::engine::watching
