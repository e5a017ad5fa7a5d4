// The service's side of the watching requests: what the service host runs for
// `watchers_remove`, `leftovers_remove`, `leftovers_undo` and
// `leftovers_removed`. The person acted for is always the pipe's caller (the
// SID the host read from the connection), never anything in the request; the
// removals and the undo need an administrator or an approval. Removals and
// undos run one at a time under the host's watching lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/records/removal_undo.h"
#include "base/records/watching_pipe.h"
#include "engine/watching/system.h"

namespace app_lib::engine::watching::service {

inline constexpr std::string_view kNeedsAdmin = "that needs an administrator";
inline constexpr std::string_view kNotItems = "Those are not items on the Watching page.";
inline constexpr std::string_view kNotItem = "That is not an item on the Watching page.";
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// Who is on the other end of the pipe, as the host learnt it from the
// connection.
struct Caller {
  std::string sid;
  bool is_admin = false;
  bool approved = false;  // an administrator approved this exact request
};

// How a handler answers: data, or a refusal (needs_admin when `needs_admin`).
struct Refusal {
  std::string reason;
  bool needs_admin = false;
  bool operator==(const Refusal&) const = default;
};
template <class T>
using Answer = std::expected<T, Refusal>;

// What the handlers share in the host.
struct WatchingHost {
  std::filesystem::path journal_path;  // "watching_removed.json" in the service's data folder
  // Where the computer's autostart entries removed for a person are kept for
  // Undo ("Removed from Startup" in the service's data folder); empty: none
  // are set aside.
  std::filesystem::path kept_folder;
  std::mutex lock;        // the host's watching lock
  bool poisoned = false;  // a removal failed inside while holding it
  // The system acting for the person (their hive opened by SID); tests hand
  // in their own.
  std::function<std::expected<std::unique_ptr<WatchingSystem>, std::string>(const PersonContext&)>
      open_system;
  // The person context of the caller's SID, or the sentence that refuses the
  // SID: the host's own check; `person_context` when none is handed in.
  std::function<std::expected<PersonContext, std::string>(std::string_view sid)> person_of;
};

// The system over this computer's stores for the person whose SID the context
// names: the registry with that person's hive as the current user's.
std::expected<std::unique_ptr<WatchingSystem>, std::string> open_platform_system(
    const PersonContext& context);

Answer<remove::Outcome<remove::Removed>> watchers_remove(WatchingHost& host, const Caller& caller,
                                                         const pipe::RemoveRequest& request);
Answer<remove::Outcome<remove::Removed>> leftovers_remove(WatchingHost& host, const Caller& caller,
                                                          const pipe::RemoveRequest& request);
Answer<remove::RemovedView> leftovers_undo(WatchingHost& host, const Caller& caller,
                                           const pipe::UndoRequest& request);
Answer<std::vector<remove::RemovedView>> leftovers_removed(WatchingHost& host, const Caller& caller);

}  // namespace app_lib::engine::watching::service
