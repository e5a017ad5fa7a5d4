// The slow bodies that commands and background tasks hand to the blocking
// pool or to a thread of their own, and the small helpers that sit beside
// them. Each takes what its caller moved into it and answers one value.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "base/error.h"
#include "base/one_message.h"
#include "base/records/findings.h"
#include "base/records/modules.h"
#include "base/records/removal_undo.h"
#include "base/records/shell_results.h"
#include "engine/files.h"
#include "platform/system/paths.h"
#include "platform/process/thread.h"

namespace app_lib {

// ---- Deleting found files ----

namespace optimizer {

// What the delete of the large-file and duplicate pages did.
struct RecycleOutcome {
  std::vector<engine::files::FoundFile> moved;                            // in the order chosen
  std::uint64_t bytes_freed = 0;                                          // the sizes of the moved files
  std::vector<std::pair<engine::files::FoundFile, std::string>> refused;  // with the reason
};

// Moves one file to the Recycle Bin; the refusal text when it does not.
using RecycleBin = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// True for a path in (or equal to) the Windows folder or a program folder, as
// the variables SystemRoot, windir, ProgramFiles, ProgramFiles(x86) and
// ProgramW6432 name them; letter case, "/" against "\" and trailing
// separators do not matter.
bool in_system_folder(const std::filesystem::path& path);

// Checks every chosen file with the file guard (`in_system_folder` as its
// protected test) and moves the allowed ones to the Recycle Bin. A refusal
// that ends with " Quarantine it instead." loses that sentence: these pages
// offer no quarantine.
RecycleOutcome recycle_found_files(std::vector<engine::files::FoundFile> chosen,
                                   const RecycleBin& move_to_bin);

}  // namespace optimizer

// ---- Browsers' own secure DNS ----

namespace web_protection {

// True only when the browser's "Local State" file reads as JSON whose
// dns_over_https.mode is the text "secure"; a missing, unreadable or other
// file says false.
bool browser_secure_dns_on(const std::filesystem::path& local_state);

// Hands the folders that LOCALAPPDATA and APPDATA name to `check` (the
// browsers' secure-DNS check); when either is not set the answer is the empty
// list and `check` is not called.
template <class Check>
auto browser_secure_dns_job(Check check)
    -> decltype(check(std::filesystem::path(), std::filesystem::path())) {
  auto local = platform::env("LOCALAPPDATA");
  auto roaming = platform::env("APPDATA");
  if (!local || !roaming) return {};
  return check(std::filesystem::path(*local), std::filesystem::path(*roaming));
}

}  // namespace web_protection

// ---- Work on a thread of its own ----

namespace threads {

// Runs `body` on a new thread named `name` that nobody joins, and hands its
// value to the returned future (a channel of capacity one). The error is why
// the thread could not be created; `body` has not run then.
template <class T>
std::expected<std::future<T>, IoError> run_on_own_thread(std::string name, std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  auto started = platform::thread::spawn_detached(std::move(name), [promise, body = std::move(body)] {
    try {
      if constexpr (std::is_void_v<T>) {
        body();
        promise->set_value();
      } else {
        promise->set_value(body());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!started) return std::unexpected(started.error());
  return answer;
}

}  // namespace threads

namespace site_check {

// The site check's look-up of the name's address record on a thread of its own
// ("site-dns"): a normal look-up, or with `cached_only` one answered from the
// computer's cache and hosts file only. The future gets the resolver's status
// (0 when the name has an address). The error is why the thread could not be
// created.
std::expected<std::future<std::int32_t>, IoError> dns_lookup_thread(std::string name, bool cached_only);

}  // namespace site_check

namespace device_health {

// Runs one probe (such as the disk's failure prediction) on a thread of its
// own named `name` and sends its reading over a channel of capacity one. The
// caller bounds its own wait on the receiving end; once it has dropped that
// end a late reading is dropped. A probe that fails unexpectedly sends
// nothing, so the wait ends at once with none. The error is why the thread
// could not be created.
template <class T>
std::expected<typename OneMessage<T>::Receiver, IoError> start_probe(std::string name, std::function<T()> probe) {
  auto [sender, receiver] = OneMessage<T>::make();
  auto shared_sender = std::make_shared<typename OneMessage<T>::Sender>(std::move(sender));
  auto started =
      platform::thread::spawn_detached(std::move(name), [shared_sender, probe = std::move(probe)]() mutable {
        try {
          (void)shared_sender->send(probe());
        } catch (...) {
          // Nothing to send: the sender's end goes away and the wait ends.
        }
        shared_sender.reset();
      });
  if (!started) return std::unexpected(started.error());
  return std::move(receiver);
}

}  // namespace device_health

// ---- Small helpers ----

namespace findings {

// Tells whether a reported file is still there, unchanged since its detection.
using StillPresent = std::function<bool(std::string_view path, std::string_view detected_at)>;

// The state of one threat-log row from its stored action word: the states of
// "quarantined", "allowed", "restored", "cleared" and "blocked_by_windows";
// for "reported" needs-action when `still_present` says so, else gone; none
// for every other word (the row gives no finding).
std::optional<db::FindingState> state_from_action(std::string_view action, std::string_view path,
                                                  std::string_view detected_at,
                                                  const StillPresent& still_present);

}  // namespace findings

namespace device_health {

// The note of a drive that Windows cannot read, with its advice when there is
// some.
struct UnreadableNote {
  std::string note;
  std::optional<std::string> advice;
  bool operator==(const UnreadableNote&) const = default;
};

// `unrecognised`: Windows said it does not recognise the drive's file system;
// otherwise it did not say whether it can read it.
UnreadableNote unreadable_drive_note(bool unrecognised);

}  // namespace device_health

namespace network_cutoff {

// The addresses usable on the internet, in their order: IPv4 neither 0.x.x.x,
// 127.x.x.x nor multicast (224.0.0.0/4); IPv6 neither unspecified nor
// multicast (ff00::/8).
std::vector<asio::ip::address> public_addresses(std::span<const asio::ip::address> addresses);

}  // namespace network_cutoff

namespace engine::watching::remove {

inline constexpr std::string_view kChangedSinceRead =
    "It changed since this page read it, so nothing was removed. Check again.";

// When the watchers changed since the page read them: every chosen id refused
// with that reason, and nothing removed.
std::vector<NotRemoved> stale_page_refusals(std::span<const std::string> ids);

}  // namespace engine::watching::remove

namespace quarantine {

// The arguments of a process start as wide strings; an argument that is not
// valid text (or holds a NUL) ends the conversion with "start argument".
std::expected<std::vector<std::u16string>, std::string> wide_start_args(std::span<const std::string> args);

}  // namespace quarantine

namespace commands::protection {

// One protection module as its status row is built from it.
struct ModuleSwitch {
  std::string id;
  std::string name;
  bool enabled = false;  // its switch
  bool running = false;  // its monitor runs
};

// The status rows: "inactive" when switched off, else "active" when running
// and "error" when it should run but does not. The webcam module, running
// while Windows lists no camera (a cached count of 0), carries the note
// "microphone only: Windows lists no camera".
std::vector<ModuleInfo> module_rows(std::span<const ModuleSwitch> modules,
                                    std::optional<std::uint32_t> camera_count);

}  // namespace commands::protection

namespace optimizer {

// The first start-up entry whose scope, a colon and its name equal `key`.
std::optional<StartupItem> find_startup_item_by_key(std::span<const StartupItem> items, std::string_view key);

}  // namespace optimizer

namespace text {

// The texts of the paths (names that are not valid text lose the bad bytes to
// U+FFFD).
std::vector<std::string> path_texts(std::span<const std::filesystem::path> paths);

// Copies of the texts with ASCII letters made lower-case.
std::vector<std::string> ascii_lower_copies(std::span<const std::string> texts);

}  // namespace text

}  // namespace app_lib
