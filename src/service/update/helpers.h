// The system helpers of the update service, once for every caller: private
// folders no ordinary user can plant files in, who sits behind a process,
// starting a program in a signed-in person's session, the running copies of
// the app, the service's state and the deletes left for the next start. Every function is
// synchronous and keeps no state between calls. The functions that answer a
// question never fail loudly (a failure is false or none); the ones that act
// give their failure's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service/user_sessions.h"

namespace app_lib::win {

// The path as text with every leading "\\?\" and every trailing backslash removed.
std::string normalized_path(std::string_view path);
// The normalized paths are equal, ignoring ASCII letter case; nothing else is resolved.
bool same_path(std::string_view a, std::string_view b);

// The full path of the process's program. Errors: "process {pid}: {error}",
// "process {pid}'s program: {error}".
std::expected<std::string, std::string> process_image_path(std::uint32_t pid);

// The sessions (sorted, each once, never 0) in which a copy of this program
// file runs; none when the processes cannot be listed.
std::optional<std::vector<std::uint32_t>> app_processes_by_session(std::string_view executable_path);

}  // namespace app_lib::win

namespace app_lib::update_service::win {

using app_lib::win::same_path;

// A new, empty private folder "CorvantisUpdate-{32 hex}" under the system
// folder's "SystemTemp" (else its "Temp"); the system folder is the platform
// root, where this system keeps the state Windows keeps in its own folder.
// Errors: "no temp folder in the Windows folder", "could not make {path}:
// {error}", "could not make a private folder".
std::expected<std::filesystem::path, std::string> system_temp_folder();
std::expected<std::filesystem::path, std::string> system_temp_folder(
    const std::filesystem::path& windows_folder);

// Makes sure a private folder of the service's account is at `path`; whatever
// else is there (a file, a link, another account's folder) is moved aside as
// its name + ".untrusted-{32 hex}" and the move is logged as "{path} was not
// made by this service; moved to {new path}".
std::expected<void, std::string> private_folder(const std::filesystem::path& path);

// True only for a real folder (not a link) owned by the system account.
bool folder_owner_trusted(const std::filesystem::path& path);

// Whether this process runs as the system account.
bool is_local_system();

// The token of the person signed in to the session, which the caller owns.
// Error: "no signed-in user in session {id}: {error}".
std::expected<platform::sessions::SessionToken, std::string> session_user_token(std::uint32_t session);

// Starts the program with the arguments (passed as they are) as the person of
// that session, without waiting.
std::expected<void, std::string> start_in_session(std::uint32_t session, const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

// Waits at most `limit` for the process to end; a process that cannot be
// opened is taken to be gone.
void wait_for_process(std::uint32_t pid, std::chrono::milliseconds limit);

// Makes sure the service runs or is starting, without waiting for it. Errors:
// "{name}: {error}", "could not start {name}: {error}".
std::expected<void, std::string> ensure_service_running(std::string_view service_name);

// What the system does at its start with the pending renames, done at the
// service's start here: each file or link (never what it names) or empty
// folder left with no new name is deleted, one with a new name renamed, one no
// longer there counts as done. What fails (a folder that is not empty) stays
// listed for the next start and is told in the service's log; with nothing
// left the value goes.
void run_pending_deletes();

// Has the file or empty folder deleted at the next start (the service's, here,
// which carries out the pending renames as the system does at its own), as an
// entry of the session manager's pending renames with no new name. Error: the
// system's text.
std::expected<void, std::string> delete_at_reboot(const std::filesystem::path& path);

// Seals the bytes so that any account of this computer, and no other
// computer, can open them: the service's sealing of its own secrets. Error:
// "could not seal: {error}".
std::expected<std::vector<std::uint8_t>, std::string> seal_for_machine(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view kPendingRenames = "PendingFileRenameOperations";

}  // namespace app_lib::update_service::win
