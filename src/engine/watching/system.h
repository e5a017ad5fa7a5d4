// Every reading and change that a removal or an undo makes to Windows goes
// through one interface, so the removal logic runs the same in the desktop
// app (the person's own settings) and in the service (the computer's, for the
// person who asked), and tests can fail any step on purpose.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/records/removal.h"
#include "base/records/watching.h"
#include "platform/fs/user_access.h"
#include "platform/registry/registry.h"

namespace app_lib::engine::watching {

struct PersonContext {
  // Where set-aside autostart entries go: the person's own in the desktop
  // app; in the service its own folder for the computer's entries (empty:
  // the service sets nothing aside).
  std::filesystem::path kept_folder;
  std::optional<std::string> sid;  // the person the service acts for
  bool in_service = false;
  // The account whose rights decide what is the person's to change; none:
  // the account this process runs as (the desktop app's person).
  std::optional<platform::user_access::Identity> account;
};

inline constexpr std::string_view kNotAWindowsUser = "That is not a Windows user on this computer.";

// The service's context for the SID of the pipe's caller: that person's
// account (with its groups) decides what is theirs; a SID that names no
// account of this computer gets an account that may change nothing.
std::expected<PersonContext, std::string> person_context(std::string_view sid);
// The account a context acts for.
platform::user_access::Identity acting_account(const PersonContext& context);

enum class ServiceState { Stopped, Running, Gone };

template <class T>
using Done = std::expected<T, std::string>;

class WatchingSystem {
 public:
  virtual ~WatchingSystem() = default;
  virtual std::vector<LeftoverView> read_leftovers() = 0;
  virtual std::vector<WatcherView> read_watchers() = 0;
  virtual Done<std::optional<RawValue>> read_value(Hive hive, const std::string& key,
                                                   const std::string& name) = 0;
  virtual Done<std::vector<std::pair<std::string, RawValue>>> read_values(Hive hive,
                                                                          const std::string& key) = 0;
  virtual Done<void> write_value(Hive hive, const std::string& key, const std::string& name,
                                 const RawValue& value) = 0;
  virtual Done<void> delete_value(Hive hive, const std::string& key, const std::string& name) = 0;
  virtual Done<std::optional<Tree>> read_tree(Hive hive, const std::string& key) = 0;
  virtual Done<void> write_tree(Hive hive, const std::string& key, const Tree& tree) = 0;
  virtual Done<void> delete_key(Hive hive, const std::string& key) = 0;
  virtual Done<std::optional<TaskSaved>> read_task(const std::string& path) = 0;
  virtual Done<void> delete_task(const std::string& path) = 0;
  virtual Done<void> register_task(const std::string& path, const TaskSaved& task) = 0;
  virtual Done<ServiceState> service_state(const std::string& name) = 0;
  virtual Done<void> delete_service(const std::string& name) = 0;
  virtual Done<void> create_service(const std::string& name, const Tree& tree) = 0;
  virtual bool file_exists(const std::string& path) = 0;
  virtual Done<std::string> keep_place(const std::string& path) = 0;
  virtual Done<void> move_file(const std::string& from, const std::string& to) = 0;
  virtual Done<ProxySettings> read_proxy() = 0;
  virtual Done<void> set_proxy(const ProxySettings& settings) = 0;
  virtual Done<std::optional<std::vector<std::uint8_t>>> find_root(Hive hive, const std::string& sha1) = 0;
  virtual Done<void> delete_root(Hive hive, const std::string& sha1) = 0;
  virtual Done<void> add_root(Hive hive, const std::vector<std::uint8_t>& saved) = 0;
  // The version of a package removed with its configuration files left, or
  // none when it is not in that state.
  virtual Done<std::optional<std::string>> package_left(const std::string& name) = 0;
  // Purges such a package's configuration files (the service's, as root).
  virtual Done<void> purge_package(const std::string& name) = 0;
  virtual bool is_managed() = 0;
  // This computer's own files: a file's text (at most 1 MiB; none when there
  // is no file), writing it whole (none removes it; a file written is
  // readable by every account), and rebuilding the system's certificate store.
  virtual Done<std::optional<std::string>> read_host_file(const std::string& path);
  virtual Done<void> write_host_file(const std::string& path, const std::optional<std::string>& text);
  virtual Done<void> rebuild_roots();
};

namespace registry_tree {
// A key's whole content, at most 16 levels below it and 5000 values and keys in
// all; the sentences of a key too deep or too large for Undo otherwise.
Done<Tree> read_tree(const platform::registry::Key& key);
// Writes every value and sub-key of the tree into the key; the first failure
// ends it with Windows's text.
Done<void> write_tree(const platform::registry::Key& key, const Tree& tree);
}  // namespace registry_tree

namespace registry {
// The first of `values` whose data, read as text (a value of kind 1 or 2), cut
// at the first ";" and trimmed, equals `wanted` ignoring ASCII case: a
// browser's force-install list names an extension so, its update address
// after the ";". None when no value's does.
const std::pair<std::string, RawValue>* find_value_by_first_entry(
    std::span<const std::pair<std::string, RawValue>> values, std::string_view wanted);
}  // namespace registry

// The system over this computer's stores: the registry (the person's hive is
// the current-user hive of `registry`), the task store, the service control
// store, the files, the person's proxy setting and the Root stores.
class PlatformSystem : public WatchingSystem {
 public:
  PlatformSystem(platform::registry::Registry registry, PersonContext context, bool with_person = true)
      : registry_(std::move(registry)), context_(std::move(context)), with_person_(with_person) {}

  std::vector<LeftoverView> read_leftovers() override;
  std::vector<WatcherView> read_watchers() override;
  Done<std::optional<RawValue>> read_value(Hive hive, const std::string& key,
                                           const std::string& name) override;
  Done<std::vector<std::pair<std::string, RawValue>>> read_values(Hive hive, const std::string& key) override;
  Done<void> write_value(Hive hive, const std::string& key, const std::string& name,
                         const RawValue& value) override;
  Done<void> delete_value(Hive hive, const std::string& key, const std::string& name) override;
  Done<std::optional<Tree>> read_tree(Hive hive, const std::string& key) override;
  Done<void> write_tree(Hive hive, const std::string& key, const Tree& tree) override;
  Done<void> delete_key(Hive hive, const std::string& key) override;
  Done<std::optional<TaskSaved>> read_task(const std::string& path) override;
  Done<void> delete_task(const std::string& path) override;
  Done<void> register_task(const std::string& path, const TaskSaved& task) override;
  Done<ServiceState> service_state(const std::string& name) override;
  Done<void> delete_service(const std::string& name) override;
  Done<void> create_service(const std::string& name, const Tree& tree) override;
  bool file_exists(const std::string& path) override;
  Done<std::string> keep_place(const std::string& path) override;
  Done<void> move_file(const std::string& from, const std::string& to) override;
  Done<ProxySettings> read_proxy() override;
  Done<void> set_proxy(const ProxySettings& settings) override;
  Done<std::optional<std::vector<std::uint8_t>>> find_root(Hive hive, const std::string& sha1) override;
  Done<void> delete_root(Hive hive, const std::string& sha1) override;
  Done<void> add_root(Hive hive, const std::vector<std::uint8_t>& saved) override;
  Done<std::optional<std::string>> package_left(const std::string& name) override;
  Done<void> purge_package(const std::string& name) override;
  bool is_managed() override;

 private:
  platform::registry::Registry registry_;
  PersonContext context_;
  bool with_person_;
};

}  // namespace app_lib::engine::watching
