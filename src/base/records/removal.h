// The removal journal's records: every change a removal makes to the computer,
// recorded before it is made so that it can be undone, the journal entry that
// holds them, and the split of the asked ids by how they can be removed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/records/boxed.h"
#include "base/records/codec_extra.h"
#include "base/records/record.h"
#include "base/records/watching.h"

namespace app_lib::engine::watching {

// Which registry hive, or for a certificate which store's owner.
enum class Hive { CurrentUser, LocalMachine };

// A registry value as stored.
struct RawValue {
  std::uint32_t kind = 0;          // the registry value's type number
  std::vector<std::uint8_t> data;  // its raw bytes
  bool operator==(const RawValue&) const = default;
};

// A registry key saved with everything below it.
struct Tree {
  std::vector<std::pair<std::string, RawValue>> values;
  // The keys below it, each held in a box: a pair cannot hold a Tree before
  // Tree is complete.
  std::vector<std::pair<std::string, codec::Boxed<Tree>>> keys;
  bool operator==(const Tree&) const = default;
};

// One person's proxy settings.
struct ProxySettings {
  std::uint32_t flags = 0;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> script;  // the automatic configuration script's address
  bool operator==(const ProxySettings&) const = default;
};

// A scheduled task saved for undo.
struct TaskSaved {
  std::string xml;                  // the task's full definition
  std::optional<std::string> user;  // the account it runs as
  std::int32_t logon = 0;           // its logon type number
  bool operator==(const TaskSaved&) const = default;
};

// The variants of a recorded change.
struct ValueChange {
  Hive hive = Hive::CurrentUser;
  std::string key;
  std::string name;
  std::optional<RawValue> before;  // null when there was no value
  std::optional<RawValue> after;   // null when the change leaves no value
  bool operator==(const ValueChange&) const = default;
};
struct KeyChange {
  Hive hive = Hive::CurrentUser;
  std::string key;
  Tree tree;
  bool operator==(const KeyChange&) const = default;
};
struct ShortcutChange {
  std::string path;
  std::string kept;  // where the shortcut file was set aside
  bool operator==(const ShortcutChange&) const = default;
};
struct TaskChange {
  std::string path;  // the task's folder path, a backslash and its name
  TaskSaved task;
  bool operator==(const TaskChange&) const = default;
};
struct ServiceChange {
  std::string name;
  Tree tree;  // the service's key
  bool operator==(const ServiceChange&) const = default;
};
struct UserProxyChange {
  ProxySettings before;
  ProxySettings after;
  bool operator==(const UserProxyChange&) const = default;
};
struct CertificateChange {
  Hive hive = Hive::CurrentUser;
  std::string sha1;                 // the certificate's SHA-1 thumbprint
  std::vector<std::uint8_t> saved;  // the certificate's bytes, kept for undo
  bool operator==(const CertificateChange&) const = default;
};

// A file of this computer changed: its text before (none: there was no file)
// and after (none: the change removed it), and whether the system's
// certificate store is rebuilt after writing either.
struct HostFileChange {
  std::string path;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool roots = false;
  bool operator==(const HostFileChange&) const = default;
};

// A package purged of the configuration files its removal left.
struct PackageChange {
  std::string name;     // the package purged
  std::string version;  // the version whose configuration files were purged
  bool operator==(const PackageChange&) const = default;
};

// One recorded change, tagged by "change".
struct Change {
  std::variant<ValueChange, KeyChange, ShortcutChange, TaskChange, ServiceChange, UserProxyChange,
               CertificateChange, HostFileChange, PackageChange>
      value;
  bool operator==(const Change&) const = default;
};

// Whether a change touched the asking person's own part of the system: a
// shortcut, the person's proxy settings, or a registry value, key or
// certificate store of the current user.
bool touches_person(const Change& change);

}  // namespace app_lib::engine::watching

namespace app_lib::engine::watching::remove {

// One entry of the removal journal.
struct Removed {
  std::string id;  // the removed watcher's or leftover's id
  LeftoverKind kind = LeftoverKind::Startup;
  Scope scope = Scope::User;
  std::string title;
  std::string detail;
  std::string removed_at;  // RFC 3339 text in UTC with the offset +00:00
  std::vector<Change> changes;
  std::optional<std::string> user;  // the asking person's SID; left out when none
  bool watching = false;            // a watcher rather than a leftover; written only when true
  bool operator==(const Removed&) const = default;
};

// Whether an entry records the asking person's SID: when any of its changes
// touched that person's own part of the system.
bool needs_user(const Removed& entry);

// At most this many asked ids are taken, in the order given.
inline constexpr std::size_t kIdsTakenAtOnce = 50;

// The asked ids split in two, each list in the order given: those whose items
// only an administrator (the service) can remove, and all the others (not
// found, or removable another way).
struct IdSplit {
  std::vector<std::string> for_admin;
  std::vector<std::string> others;
  bool operator==(const IdSplit&) const = default;
};

// Leftovers go to the administrator's list when found and their removal
// answer is `admin`. (The watchers' ids are sorted by the page's removal
// command, which also sets aside those changed since the page showed them.)
IdSplit split_leftover_ids(std::span<const std::string> ids, std::span<const LeftoverView> leftovers);

}  // namespace app_lib::engine::watching::remove

namespace app_lib::codec {

template <>
struct EnumInfo<engine::watching::Hive> {
  using E = engine::watching::Hive;
  static constexpr std::string_view name = "Hive";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 2> words{
      {{E::CurrentUser, "current_user"}, {E::LocalMachine, "local_machine"}}};
};

template <>
struct RecordInfo<engine::watching::RawValue> {
  using T = engine::watching::RawValue;
  static constexpr std::string_view name = "RawValue";
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("data", &T::data)};
};

template <>
struct RecordInfo<engine::watching::Tree> {
  using T = engine::watching::Tree;
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::tuple{field("values", &T::values), field("keys", &T::keys)};
};

template <>
struct RecordInfo<engine::watching::ProxySettings> {
  using T = engine::watching::ProxySettings;
  static constexpr std::string_view name = "ProxySettings";
  static constexpr auto fields = std::tuple{field("flags", &T::flags), field("server", &T::server),
                                            field("bypass", &T::bypass), field("script", &T::script)};
};

template <>
struct RecordInfo<engine::watching::TaskSaved> {
  using T = engine::watching::TaskSaved;
  static constexpr std::string_view name = "TaskSaved";
  static constexpr auto fields =
      std::tuple{field("xml", &T::xml), field("user", &T::user), field("logon", &T::logon)};
};

template <>
struct RecordInfo<engine::watching::ValueChange> {
  using T = engine::watching::ValueChange;
  static constexpr std::string_view name = "Value";
  static constexpr auto fields =
      std::tuple{field("hive", &T::hive), field("key", &T::key), field("name", &T::name),
                 field("before", &T::before), field("after", &T::after)};
};
template <>
struct RecordInfo<engine::watching::KeyChange> {
  using T = engine::watching::KeyChange;
  static constexpr std::string_view name = "Key";
  static constexpr auto fields =
      std::tuple{field("hive", &T::hive), field("key", &T::key), field("tree", &T::tree)};
};
template <>
struct RecordInfo<engine::watching::ShortcutChange> {
  using T = engine::watching::ShortcutChange;
  static constexpr std::string_view name = "Shortcut";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("kept", &T::kept)};
};
template <>
struct RecordInfo<engine::watching::TaskChange> {
  using T = engine::watching::TaskChange;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("task", &T::task)};
};
template <>
struct RecordInfo<engine::watching::ServiceChange> {
  using T = engine::watching::ServiceChange;
  static constexpr std::string_view name = "Service";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("tree", &T::tree)};
};
template <>
struct RecordInfo<engine::watching::UserProxyChange> {
  using T = engine::watching::UserProxyChange;
  static constexpr std::string_view name = "UserProxy";
  static constexpr auto fields = std::tuple{field("before", &T::before), field("after", &T::after)};
};
template <>
struct RecordInfo<engine::watching::CertificateChange> {
  using T = engine::watching::CertificateChange;
  static constexpr std::string_view name = "Certificate";
  static constexpr auto fields =
      std::tuple{field("hive", &T::hive), field("sha1", &T::sha1), field("saved", &T::saved)};
};

template <>
struct RecordInfo<engine::watching::HostFileChange> {
  using T = engine::watching::HostFileChange;
  static constexpr std::string_view name = "HostFile";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("before", &T::before),
                                            field("after", &T::after), field("roots", &T::roots)};
};

template <>
struct RecordInfo<engine::watching::PackageChange> {
  using T = engine::watching::PackageChange;
  static constexpr std::string_view name = "Package";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("version", &T::version)};
};

template <>
struct TaggedInfo<engine::watching::Change> {
  static constexpr std::string_view name = "Change";
  static constexpr std::string_view tag = "change";
  // Journals of older releases give the tag as the variant's number.
  static constexpr bool index_tag = true;
  static constexpr std::array<std::string_view, 9> words{"value",   "key",        "shortcut",    "task",
                                                         "service", "user_proxy", "certificate", "host_file",
                                                         "package"};
};

template <>
struct RecordInfo<engine::watching::remove::Removed> {
  using T = engine::watching::remove::Removed;
  static constexpr std::string_view name = "Removed";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("kind", &T::kind),
                                            field("scope", &T::scope),
                                            field("title", &T::title),
                                            field("detail", &T::detail),
                                            field("removed_at", &T::removed_at),
                                            field("changes", &T::changes),
                                            field("user", &T::user, kOmitEmpty),
                                            field("watching", &T::watching, kOmitEmpty)};
};

}  // namespace app_lib::codec
