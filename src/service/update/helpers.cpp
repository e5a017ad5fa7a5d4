#include "service/update/helpers.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/shared.h"
#include "base/error.h"
#include "base/uuid.h"
#include "platform/fs/folder_owner.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_control.h"
#include "platform/service/service_log.h"
#include "platform/process/session_processes.h"
#include "platform/service/user_sessions.h"
#include "store/seal/seal.h"

namespace app_lib::win {
namespace {

namespace processes = platform::processes;

constexpr std::string_view kSystemAccountSid = "S-1-5-18";

}  // namespace

std::string normalized_path(std::string_view path) {
  while (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  while (path.ends_with('\\')) path.remove_suffix(1);
  return std::string(path);
}

bool same_path(std::string_view a, std::string_view b) {
  const std::string left = normalized_path(a);
  const std::string right = normalized_path(b);
  return left.size() == right.size() && text::ascii_lower(left) == text::ascii_lower(right);
}

std::expected<std::string, std::string> process_image_path(std::uint32_t pid) {
  auto held = processes::Held::open(pid);
  if (!held) return std::unexpected(fmt::format("process {}: {}", pid, held.error()));
  auto path = held->image_path();
  if (!path) return std::unexpected(fmt::format("process {}'s program: {}", pid, path.error()));
  return std::move(*path);
}

std::optional<std::vector<std::uint32_t>> app_processes_by_session(std::string_view executable_path) {
  const std::string file_name = std::filesystem::path(std::string(executable_path)).filename().string();
  if (file_name.empty()) return std::nullopt;
  const std::string wanted = text::ascii_lower(file_name);
  std::vector<std::uint32_t> sessions;
  for (const auto& process : processes::list()) {
    if (text::ascii_lower(process.name) != wanted) continue;
    auto path = process_image_path(process.pid);
    if (!path || !same_path(*path, executable_path)) continue;
    if (process.session && *process.session != 0) sessions.push_back(*process.session);
  }
  std::sort(sessions.begin(), sessions.end());
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  return sessions;
}

}  // namespace app_lib::win

namespace app_lib::update_service::win {
namespace {

namespace fs = std::filesystem;

// A version-4 UUID as 32 lower-case hexadecimal digits.
std::string uuid_digits() {
  std::string id = new_uuid();
  std::erase(id, '-');
  return id;
}

bool leads_to_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::expected<fs::path, std::string> system_temp_folder() {
  return system_temp_folder(platform::folders().root);
}

std::expected<fs::path, std::string> system_temp_folder(const fs::path& windows_folder) {
  if (windows_folder.empty()) return std::unexpected(std::string("no Windows folder"));
  fs::path base = windows_folder / "SystemTemp";
  if (!leads_to_folder(base)) base = windows_folder / "Temp";
  if (!leads_to_folder(base)) return std::unexpected(std::string("no temp folder in the Windows folder"));
  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path folder = base / ("CorvantisUpdate-" + uuid_digits());
    std::error_code ec;
    // Only this call tests that the name is free; a name taken meanwhile
    // leads to a new one.
    if (!fs::create_directory(folder, ec)) {
      if (!ec) continue;
      return std::unexpected(fmt::format("could not make {}: {}", folder.string(), IoError::from(ec).display()));
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(folder, ignored);
      return std::unexpected(fmt::format("could not make {}: {}", folder.string(), IoError::from(ec).display()));
    }
    return folder;
  }
  return std::unexpected(std::string("could not make a private folder"));
}

std::expected<void, std::string> private_folder(const fs::path& path) {
  return platform::make_private_folder(path, [](const fs::path& from, const fs::path& to) {
    log_line(fmt::format("{} was not made by this service; moved to {}", from.string(), to.string()));
  });
}

bool folder_owner_trusted(const fs::path& path) {
  auto owner = platform::real_folder_owner(path);
  return owner && platform::processes::sid_for_account(*owner) == app_lib::win::kSystemAccountSid;
}

bool is_local_system() {
  auto self = platform::processes::self();
  return self && self->user_sid == app_lib::win::kSystemAccountSid;
}

std::expected<platform::sessions::SessionToken, std::string> session_user_token(std::uint32_t session) {
  // Session 0 is the system's own: nobody signs in to it.
  if (session == 0)
    return std::unexpected(
        fmt::format("no signed-in user in session 0: {}", "A specified logon session does not exist."));
  auto token = platform::sessions::session_user_token(session);
  if (!token) return std::unexpected(fmt::format("no signed-in user in session {}: {}", session, token.error()));
  return token;
}

std::expected<void, std::string> start_in_session(std::uint32_t session, const fs::path& program,
                                                  const std::vector<std::string>& args) {
  if (session == 0) return std::unexpected(session_user_token(0).error());
  return platform::sessions::start_in_session(session, program, args);
}

void wait_for_process(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto held = platform::processes::Held::open(pid);
  if (!held) return;
  const auto ms = std::clamp<std::int64_t>(limit.count(), 0, 0xFFFFFFFE);
  (void)held->wait_for_exit(static_cast<std::uint32_t>(ms));
}

std::expected<void, std::string> ensure_service_running(std::string_view service_name) {
  // Where the system's service manager runs, the service is its unit.
  if (auto managed = platform::service_control::start_managed_unit(platform::service_control::unit_name(service_name))) {
    if (!*managed) return std::unexpected(fmt::format("could not start {}: {}", service_name, managed->error()));
    return {};
  }
  auto state = platform::service_control::state(service_name);
  if (state && *state == platform::service_control::State::Running) return {};
  if (state && *state == platform::service_control::State::Gone)
    return std::unexpected(fmt::format("{}: {}", service_name, platform::service_control::kNoSuchService));
  if (auto started = platform::service_control::set_running(service_name, true); !started)
    return std::unexpected(fmt::format("could not start {}: {}", service_name, started.error()));
  return {};
}

namespace {

// The session manager's pending renames are pairs of names in one list of
// texts: the file in the system's own form (the path after "\??\"), then
// its new name, empty for "delete it". An empty name cannot pass through a
// list of texts, so the value's bytes are read and written as they are.
constexpr std::string_view kSystemForm = "\\?" "?\\";

void append_name(std::vector<std::uint8_t>& data, std::string_view name) {
  const auto unit = platform::registry::encode_text(name);
  data.insert(data.end(), unit.begin(), unit.end());
}

// The names of the list, in order, its closing empty text left out.
std::vector<std::string> pending_names(std::span<const std::uint8_t> data) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
    if (data[at] != 0 || data[at + 1] != 0) continue;
    names.push_back(platform::registry::decode_text(data.subspan(start, at + 2 - start)));
    start = at + 2;
  }
  if (names.size() % 2 == 1 && names.back().empty()) names.pop_back();
  return names;
}

std::string plain_name(std::string name) {
  if (name.starts_with(kSystemForm)) name.erase(0, kSystemForm.size());
  return name;
}

// Deletes a file, a link (never what it names) or an empty folder, or renames
// it; a name no longer there is done.
std::expected<void, std::string> carry_out(const std::string& from, const std::string& to) {
  const fs::path path = platform::fs::path_of_bytes(plain_name(from));
  std::error_code ec;
  if (to.empty()) {
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    if (!fs::remove(path, ec) && ec) return std::unexpected(IoError::from(ec).display());
    return {};
  }
  std::string target = plain_name(to);
  if (target.starts_with('!')) target.erase(0, 1);  // "replace what is there"
  fs::rename(path, platform::fs::path_of_bytes(target), ec);
  if (ec) return std::unexpected(IoError::from(ec).display());
  return {};
}

}  // namespace

void run_pending_deletes() {
  namespace registry = platform::registry;
  auto key = registry::open_key(registry::Hive::LocalMachine, kSessionManagerKey, registry::Access::Write);
  if (!key) return;
  auto held = key->read_value(kPendingRenames);
  if (!held) {
    if (!held.error().is_not_found())
      log_line("could not read the deletes left for this start: " + held.error().display());
    return;
  }
  const auto names = pending_names(held->data);
  registry::Value left{registry::ValueType::MultiSz, {}};
  for (std::size_t at = 0; at + 1 < names.size(); at += 2) {
    if (auto done = carry_out(names[at], names[at + 1]); !done) {
      log_line(
          fmt::format("could not delete {} at this start: {}", plain_name(names[at]), done.error()));
      append_name(left.data, names[at]);
      append_name(left.data, names[at + 1]);
    }
  }
  std::expected<void, registry::Error> kept;
  if (left.data.empty()) {
    kept = key->delete_value(kPendingRenames);
  } else {
    left.data.insert(left.data.end(), {0, 0});
    kept = key->set_value(kPendingRenames, left);
  }
  if (!kept && !kept.error().is_not_found())
    log_line("could not update the deletes left for the next start: " + kept.error().display());
}

std::expected<void, std::string> delete_at_reboot(const fs::path& path) {
  namespace registry = platform::registry;
  auto key = registry::create_key(registry::Hive::LocalMachine, kSessionManagerKey, registry::Access::Write);
  if (!key) return std::unexpected(key.error().display());
  registry::Value pending{registry::ValueType::MultiSz, {}};
  if (auto held = key->read_value(kPendingRenames)) {
    pending.data = std::move(held->data);
    if (pending.data.size() >= 2 && pending.data[pending.data.size() - 1] == 0 &&
        pending.data[pending.data.size() - 2] == 0)
      pending.data.resize(pending.data.size() - 2);  // the list's closing NUL
  } else if (!held.error().is_not_found()) {
    return std::unexpected(held.error().display());
  }
  append_name(pending.data, std::string(kSystemForm) + path.string());
  append_name(pending.data, "");
  pending.data.insert(pending.data.end(), {0, 0});
  if (auto set = key->set_value(kPendingRenames, pending); !set) return std::unexpected(set.error().display());
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> seal_for_machine(std::span<const std::uint8_t> bytes) {
  return seal::protect(seal::Scope::Machine, bytes, {});
}

}  // namespace app_lib::update_service::win
