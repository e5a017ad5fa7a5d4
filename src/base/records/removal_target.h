// The setting that removing one watching entry would change. The checks attach
// it to their entries; it stays in memory and is never written out: removals
// look entries up again by id and take the target from the fresh reading.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace app_lib::engine::watching {

// Whose registry hive (or certificate store) a target lies in: the person's
// own, or the computer's.
enum class TargetHive { CurrentUser, LocalMachine };

struct RemovalTarget;

// Registry values to delete, all in one hive.
struct ValuesTarget {
  TargetHive hive = TargetHive::CurrentUser;
  std::vector<std::pair<std::string, std::string>> values;  // (key path, value name)
  bool operator==(const ValuesTarget&) const = default;
};
// A whole registry key to delete (an entry under an Uninstall key).
struct KeyTarget {
  TargetHive hive = TargetHive::LocalMachine;
  std::string key;
  bool operator==(const KeyTarget&) const = default;
};
// A file in a Startup folder, set aside rather than deleted.
struct ShortcutTarget {
  std::string path;
  bool operator==(const ShortcutTarget&) const = default;
};
// A scheduled task, by its path ("\Folder\Name").
struct TaskTarget {
  std::string path;
  bool operator==(const TaskTarget&) const = default;
};
// A stopped service, by its name.
struct ServiceTarget {
  std::string name;
  bool operator==(const ServiceTarget&) const = default;
};
// The person's own proxy setting: the script part or the server part.
struct UserProxyTarget {
  bool script = false;
  bool operator==(const UserProxyTarget&) const = default;
};
// An extension that a browser policy installs.
struct ExtensionTarget {
  std::string policy_key;
  std::string extension_id;
  TargetHive hive = TargetHive::LocalMachine;
  bool operator==(const ExtensionTarget&) const = default;
};
// A certificate in a Root store, by its SHA-1 thumbprint.
struct CertificateTarget {
  std::string sha1;
  TargetHive hive = TargetHive::LocalMachine;
  bool operator==(const CertificateTarget&) const = default;
};
// A setting in one of this computer's own files: what `edit` says is taken
// out of the file at `path` (which `setting` names for a line, and for a
// browser policy file the extension's id), and, for a root certificate, the
// system's store rebuilt after it.
struct HostFileTarget {
  enum class Edit { WholeFile, EnvironmentLine, AptOption, CertificateEntry, PolicyExtension, PolicyProxy };
  std::string path;
  Edit edit = Edit::WholeFile;
  std::string setting;
  bool roots = false;   // the system's certificate store is rebuilt after the change
  bool policy = false;  // a browser's policy file
  bool operator==(const HostFileTarget&) const = default;
};
// A system package removed with its configuration files left, purged by
// the package manager (which cannot be undone).
struct PackageTarget {
  std::string name;
  bool operator==(const PackageTarget&) const = default;
};
// Several settings removed together.
struct AllTarget {
  std::vector<RemovalTarget> parts;
  bool operator==(const AllTarget& other) const;
};

struct RemovalTarget {
  std::variant<ValuesTarget, KeyTarget, ShortcutTarget, TaskTarget, ServiceTarget, UserProxyTarget,
               ExtensionTarget, CertificateTarget, HostFileTarget, AllTarget, PackageTarget>
      value;
  bool operator==(const RemovalTarget&) const = default;
};

inline bool AllTarget::operator==(const AllTarget& other) const {
  return parts == other.parts;
}

}  // namespace app_lib::engine::watching
