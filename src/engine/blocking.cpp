/*
 * These functions turn their inputs into a verdict, a list or a future, and keep no state between
 * calls. The longest path is the deletion of found files: each chosen file passes the guard, which
 * uses in_system_folder as its test, and only an allowed one reaches the bin callback. Most of the
 * others stand alone and map rows, texts or addresses in input order. dns_lookup_thread differs in
 * that its work runs on a detached thread and its answer arrives through the future.
 */
#include "engine/blocking.h"

#include "base/json/reader.h"
#include "base/shared.h"
#include "platform/net/dns.h"
#include "platform/fs/fs.h"

namespace app_lib {

namespace optimizer {

namespace {

// The leading space is part of the match, so cutting the sentence leaves no blank at the end of
// the refusal.
constexpr std::string_view kQuarantineAdvice = " Quarantine it instead.";

// The comparison form of a folder: "/" as "\", lower case, no trailing "\".
std::string folder_key(std::string_view text) {
  std::string key = text::lower_case(text);
  // Separators are unified before the trim below, so a trailing "/" goes too: "C:/Windows/"
  // becomes "c:\windows". A text of separators alone ends up empty.
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

}  // namespace

bool in_system_folder(const std::filesystem::path& path) {
  const std::string target = folder_key(text::from_path(path));
  for (std::string_view name :
       {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    auto value = platform::env(name);
    if (!value) continue;
    const std::string folder = folder_key(*value);
    // An empty key is a prefix of every path, so the test below would then match any target that
    // starts with a backslash.
    if (folder.empty()) continue;
    // The character after the prefix must be a separator. With the folder "c:\windows" (10
    // characters), "c:\windows\temp" has a backslash at index 10 and matches, while
    // "c:\windows.old" has a dot there and does not. The equality test comes first, so the index
    // stays inside the longer target.
    if (target == folder || (target.starts_with(folder) && target[folder.size()] == '\\')) return true;
  }
  return false;
}

RecycleOutcome recycle_found_files(std::vector<engine::files::FoundFile> chosen,
                                   const RecycleBin& move_to_bin) {
  RecycleOutcome out;
  for (auto& found : chosen) {
    // The bin gets the path that the guard returns, not one taken from the entry. A refusal by
    // either step ends only this file's turn; the loop goes on, and each entry lands in exactly
    // one of the two lists.
    auto checked = engine::files::check_before_delete(found, in_system_folder);
    std::optional<std::string> refusal;
    if (!checked) {
      refusal = checked.error();
    } else if (auto moved = move_to_bin(*checked); !moved) {
      refusal = moved.error();
    }
    if (refusal) {
      if (refusal->ends_with(kQuarantineAdvice)) refusal->resize(refusal->size() - kQuarantineAdvice.size());
      out.refused.emplace_back(std::move(found), std::move(*refusal));
    } else {
      // Only files that the bin accepted count, and the size is read before the entry is moved
      // away.
      out.bytes_freed += found.size_bytes;
      out.moved.push_back(std::move(found));
    }
  }
  return out;
}

}  // namespace optimizer

namespace web_protection {

namespace {
// A browser's settings file is a few hundred kilobytes; anything far larger is
// not one.
constexpr std::size_t kLocalStateLimit = 16u << 20;
}  // namespace

bool browser_secure_dns_on(const std::filesystem::path& local_state) {
  // A file of the browser's: read as a regular file only, never through a
  // link or from a fifo.
  auto text = platform::fs::read_text_up_to(local_state, kLocalStateLimit);
  // The limit is 16 MiB (16777216 bytes). A text above it is turned down before the parser sees
  // it.
  if (!text || text->size() > kLocalStateLimit) return false;
  json::Limits limits;
  limits.max_bytes = kLocalStateLimit;
  auto value = json::parse(*text, limits);
  if (!value || !value->is_object()) return false;
  auto doh = value->find("dns_over_https");
  if (doh == value->end() || !doh->is_object()) return false;
  auto mode = doh->find("mode");
  // The tests run left to right: the iterator is compared with the end before it is used, and the
  // text is fetched only once the value is known to be a string. The comparison is exact, so
  // "Secure" or "automatic" gives false.
  return mode != doh->end() && mode->is_string() && mode->get_ref<const std::string&>() == "secure";
}

}  // namespace web_protection

namespace findings {

std::optional<db::FindingState> state_from_action(std::string_view action, std::string_view path,
                                                  std::string_view detected_at,
                                                  const StillPresent& still_present) {
  using db::FindingState;
  if (action == "quarantined") return FindingState::Quarantined;
  if (action == "allowed") return FindingState::MarkedSafe;
  if (action == "restored") return FindingState::Restored;
  if (action == "cleared") return FindingState::Cleared;
  if (action == "blocked_by_windows") return FindingState::BlockedByWindows;
  if (action == "reported") {
    // Only a "reported" row calls the callback. An empty callback is tested first, because calling
    // an empty std::function throws; the row then counts as gone.
    return still_present && still_present(path, detected_at) ? FindingState::NeedsAction : FindingState::Gone;
  }
  return std::nullopt;
}

}  // namespace findings

namespace device_health {

UnreadableNote unreadable_drive_note(bool unrecognised) {
  if (unrecognised) {
    return {"Windows does not recognise the file system on it",
            "It may be formatted for a Mac or for Linux, or damaged. Do not format it if it holds files you "
            "need: "
            "copy them off on the computer that wrote it first."};
  }
  return {"Windows did not say whether it can read it", std::nullopt};
}

}  // namespace device_health

namespace network_cutoff {

std::vector<asio::ip::address> public_addresses(std::span<const asio::ip::address> addresses) {
  std::vector<asio::ip::address> out;
  for (const auto& address : addresses) {
    if (address.is_v4()) {
      const auto first = address.to_v4().to_bytes()[0];
      // Multicast is 224 to 239, whose upper four bits are 1110: 239 & 0xF0 is 0xE0, while 240 &
      // 0xF0 is 0xF0.
      if (first == 0 || first == 127 || (first & 0xF0) == 0xE0) continue;
    } else {
      const auto v6 = address.to_v6();
      if (v6.is_unspecified() || v6.to_bytes()[0] == 0xFF) continue;
    }
    out.push_back(address);
  }
  return out;
}

}  // namespace network_cutoff

namespace engine::watching::remove {

// The answer has one refusal per id, in the same order, and a repeated id is refused each time it
// appears.
std::vector<NotRemoved> stale_page_refusals(std::span<const std::string> ids) {
  std::vector<NotRemoved> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back({id, std::string(kChangedSinceRead)});
  return out;
}

}  // namespace engine::watching::remove

namespace quarantine {

std::expected<std::vector<std::u16string>, std::string> wide_start_args(std::span<const std::string> args) {
  std::vector<std::u16string> out;
  out.reserve(args.size());
  for (const auto& arg : args) {
    auto points = text::decode_utf8(arg);
    // The first bad argument ends the whole conversion, and the arguments already converted are
    // discarded, so a caller never gets a partial list.
    if (!points) return std::unexpected(std::string("start argument"));
    std::u16string wide;
    for (char32_t cp : *points) {
      // A NUL is valid UTF-8, so decoding lets it through; in a null-terminated string it would
      // cut the argument short.
      if (cp == 0) return std::unexpected(std::string("start argument"));
      if (cp < 0x10000) {
        wide.push_back(static_cast<char16_t>(cp));
      } else {
        // Code points above the 16-bit range become a surrogate pair, high half first. For
        // U+1F600, v is 0xF600: v >> 10 is 0x3D, giving 0xD83D, and v & 0x3FF is 0x200, giving
        // 0xDE00.
        const char32_t v = cp - 0x10000;
        wide.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      }
    }
    out.push_back(std::move(wide));
  }
  return out;
}

}  // namespace quarantine

namespace commands::protection {

std::vector<ModuleInfo> module_rows(std::span<const ModuleSwitch> modules,
                                    std::optional<std::uint32_t> camera_count) {
  std::vector<ModuleInfo> out;
  out.reserve(modules.size());
  for (const auto& m : modules) {
    ModuleInfo row;
    row.id = m.id;
    row.name = m.name;
    row.enabled = m.enabled;
    // The switch is tested first, so a module that is off reads "inactive" even if its monitor
    // still runs.
    row.status = !m.enabled ? "inactive" : m.running ? "active" : "error";
    // An empty camera_count does not equal 0, so an unknown count adds no note.
    if (m.id == "webcam" && m.enabled && m.running && camera_count == 0u)
      row.note = std::string(kNoCameraNote);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace commands::protection

namespace optimizer {

std::optional<StartupItem> find_startup_item_by_key(std::span<const StartupItem> items,
                                                    std::string_view key) {
  for (const auto& item : items) {
    // Equal lengths keep the index below within the key and stop scope and name from overlapping
    // in it. For "user" and "App" the key must have 4 + 1 + 3 = 8 characters. The key is never
    // split at a colon, so a scope or name may hold one itself.
    if (item.scope.size() + 1 + item.name.size() != key.size()) continue;
    if (key.starts_with(item.scope) && key[item.scope.size()] == ':' && key.ends_with(item.name)) return item;
  }
  return std::nullopt;
}

}  // namespace optimizer

namespace text {

std::vector<std::string> path_texts(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(from_path(p));
  return out;
}

std::vector<std::string> ascii_lower_copies(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  // The loop variable is a copy on purpose: it is changed in place and then moved out, and the
  // caller's texts stay as they are.
  for (std::string t : texts) {
    for (char& c : t) {
      // Bytes outside A to Z stay unchanged, so multi-byte UTF-8 characters survive whole and the
      // result does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace text

}  // namespace app_lib

namespace app_lib::site_check {

std::expected<std::future<std::int32_t>, IoError> dns_lookup_thread(std::string name, bool cached_only) {
  // The closure owns the name, because the detached thread can outlive this call and the caller's
  // string. An exception from the look-up reaches the caller through the future.
  return threads::run_on_own_thread<std::int32_t>("site-dns", [name = std::move(name), cached_only] {
    return cached_only ? platform::dns::cache_lookup(name) : platform::dns::normal_lookup(name);
  });
}

}  // namespace app_lib::site_check

