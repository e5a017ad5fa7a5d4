/*
 * Counts file changes per folder, checks suspicious bursts by reading the changed files, and logs
 * and records an alert. The handler made in start_shield passes each change event to ShieldRules
 * under the mutex of ShieldRun. An urgent outcome alerts at once; a candidate goes to a detached
 * thread, where verify waits, measures entropy and reports back through finish. Until finish is
 * called, the rules ignore further changes in that folder, so each candidate must be followed by
 * it. Alerts, callbacks and file reads happen outside the mutex.
 */
#include "engine/realtime/shield.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <thread>

#include "base/records/scan.h"
#include "base/shared.h"
#include "engine/realtime/realtime_log.h"
#include "platform/fs/fs.h"
#include "platform/process/thread.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::realtime {
namespace {

namespace cw = platform::change_watch;
namespace fs = std::filesystem;

// Compared with whole path components that are already lowered, so an entry with a capital letter
// would never match.
constexpr auto kDevMarkers = std::to_array<std::string_view>({
    ".git",   ".hg",      ".svn",      "node_modules", "__pycache__",      ".gradle",      ".vs",
    ".idea",  ".next",    ".nuxt",     ".venv",        ".tox",             "media cache files", "dist",
    "build",  "out",      "target",    "bin",          "obj",              "coverage",     ".turbo",
    ".svelte-kit", ".output", ".angular", ".expo",     ".yarn",            ".pnpm-store",  "bower_components",
    ".terraform", ".dart_tool"});
static_assert(kDevMarkers.size() == 30);

// Lower case and without the dot, because has_document_extension compares the bare pieces between
// dots.
constexpr auto kDocumentExtensions = std::to_array<std::string_view>({
    "doc",  "docx", "docm", "dot",  "dotx",   "xls",  "xlsx",  "xlsm",  "xlsb", "ppt",  "pptx", "pptm",
    "odt",  "ods",  "odp",  "rtf",  "txt",    "csv",  "md",    "pdf",   "epub", "jpg",  "jpeg", "png",
    "gif",  "bmp",  "tif",  "tiff", "heic",   "heif", "webp",  "raw",   "cr2",  "cr3",  "nef",  "arw",
    "dng",  "psd",  "ai",   "indd", "svg",    "mp3",  "wav",   "flac",  "m4a",  "aac",  "ogg",  "wma",
    "mp4",  "mov",  "avi",  "mkv",  "wmv",    "m4v",  "3gp",   "zip",   "rar",  "7z",   "prproj", "aep",
    "sql",  "db",   "sqlite", "accdb", "mdb", "pst",  "ost",   "eml",   "msg",  "vsd",  "vsdx", "pub",
    "one",  "kdbx", "dwg",  "dxf",  "blend",  "key",  "pages", "numbers"});
static_assert(kDocumentExtensions.size() == 80);

// These keep their leading dot, as path::extension returns it, and may be in mixed case because
// is_ransom_extension lowers both sides.
constexpr auto kRansomExtensions = std::to_array<std::string_view>({
    ".encrypted", ".locked", ".crypt",  ".crypto", ".enc",    ".locky",      ".cerber", ".zepto", ".odin",
    ".thor",      ".aesir",  ".zzzzz",  ".wncry",  ".wcry",   ".wncryt",     ".WNCRY",  ".ransomware",
    ".crinf",     ".r5a",    ".XRNT",   ".XTBL",   ".darkness", ".nochance", ".grabber", ".oshit"});
static_assert(kRansomExtensions.size() == 25);

// Files that begin so are known formats, never judged encrypted.
const auto kSignatures = std::to_array<std::string_view>({
    std::string_view("\x50\x4B\x03\x04", 4), std::string_view("\x50\x4B\x05\x06", 4),
    std::string_view("\x1F\x8B", 2), std::string_view("\x37\x7A\xBC\xAF\x27\x1C", 6),
    std::string_view("\x52\x61\x72\x21\x1A\x07", 6), std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6),
    std::string_view("\x42\x5A\x68", 3), std::string_view("\x4D\x53\x43\x46", 4),
    std::string_view("\xFF\xD8\xFF", 3), std::string_view("\x89\x50\x4E\x47", 4),
    std::string_view("\x47\x49\x46\x38", 4), std::string_view("\x52\x49\x46\x46", 4),
    std::string_view("\x1A\x45\xDF\xA3", 4), std::string_view("\x4F\x67\x67\x53", 4),
    std::string_view("\x66\x4C\x61\x43", 4), std::string_view("\x49\x44\x33", 3),
    std::string_view("\xFF\xFB", 2), std::string_view("\xFF\xF3", 2),
    std::string_view("\x30\x26\xB2\x75", 4), std::string_view("\x25\x50\x44\x46", 4),
    std::string_view("\x4D\x5A", 2), std::string_view("\xD0\xCF\x11\xE0", 4),
    std::string_view("SQLite format 3", 15), std::string_view("\x38\x42\x50\x53", 4),
    std::string_view("\x49\x49\x2A\x00", 4), std::string_view("\x4D\x4D\x00\x2A", 4),
    std::string_view("\x00\x00\x01\xBA", 4), std::string_view("\x00\x00\x01\xB3", 4),
    std::string_view("\x50\x41\x43\x4B", 4), std::string_view("\xFF\x74\x4F\x63", 4),
    std::string_view("\x44\x49\x52\x43", 4), std::string_view("\x4D\x49\x44\x58", 4),
    std::string_view("\x43\x47\x50\x48", 4), std::string_view("\x52\x49\x44\x58", 4),
    std::string_view("\x42\x49\x54\x4D", 4), std::string_view("\x77\x4F\x46\x46", 4),
    std::string_view("\x77\x4F\x46\x32", 4), std::string_view("\x28\xB5\x2F\xFD", 4),
    std::string_view("\x04\x22\x4D\x18", 4)});

// Changes A to Z only and leaves other bytes alone, so multi-byte characters survive and the
// result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_dev_component(std::string_view lowered) {
  if (std::find(kDevMarkers.begin(), kDevMarkers.end(), lowered) != kDevMarkers.end()) return true;
  // A suffix test, unlike the exact markers: "gpucache" is skipped and "cached" is not, just as
  // "build" matches and "builder" does not.
  return lowered.ends_with("cache") || lowered.ends_with("caches");
}

// Whether `path` is `root` or below it, component by component.
bool below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return below(a, b) && below(b, a);
}

// The signatures carry explicit lengths, so zero bytes inside them are compared too. A match makes
// looks_encrypted answer no rather than unknown, so the file still counts as judged in
// burst_confirmed.
bool known_format(std::span<const unsigned char> head) {
  const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
  for (auto sig : kSignatures) {
    if (bytes.starts_with(sig)) return true;
  }
  // A zlib stream has no fixed magic: its first two bytes, read as a big-endian number, must
  // divide by 31. For 78 9C that is 30876 = 31 * 996.
  if (head.size() >= 2 && head[0] == 0x78 && ((head[0] << 8) | head[1]) % 31 == 0) return true;
  // MP4 and QuickTime files start with a four-byte box size, which varies, so the box type in
  // bytes 4 to 7 is compared instead.
  if (head.size() >= 8) {
    const auto box = bytes.substr(4, 4);
    for (std::string_view kind : {"ftyp", "moov", "mdat", "free", "wide"}) {
      if (box == kind) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<fs::path> protected_folders() {
  std::vector<fs::path> out;
  // An empty variable counts as unset. The five paths are built without asking whether they exist;
  // start_shield passes over those that do not.
  if (auto profile = platform::env("USERPROFILE"); profile && !profile->empty()) {
    for (const char* name : {"Documents", "Pictures", "Desktop", "Videos", "Music"})
      out.push_back(fs::path(*profile) / name);
    return out;
  }
  using platform::KnownFolder;
  for (auto kind : {KnownFolder::Documents, KnownFolder::Pictures, KnownFolder::Desktop, KnownFolder::Videos,
                    KnownFolder::Music}) {
    if (auto folder = platform::known_folder(kind)) out.push_back(*folder);
  }
  return out;
}

bool is_skipped_dir(const fs::path& folder, std::span<const fs::path> roots) {
  fs::path rest = folder;
  for (const auto& root : roots) {
    if (below(folder, root)) {
      // Only the part below the first matching root is judged, so a marker in the root's own path
      // does not matter: with root D:/build/Docs, the folder D:/build/Docs/a is judged as "a".
      rest = folder.lexically_relative(root);
      break;
    }
  }
  bool adobe = false;
  for (const auto& part : rest) {
    const auto lowered = ascii_lower(text::from_path(part));
    // A folder equal to its root gives "." as its relative path, and an absolute path yields its
    // root separator as a component; neither is a name.
    if (lowered.empty() || lowered == "." || lowered == "/") continue;
    if (is_dev_component(lowered)) return true;
    // Tested before the flag is set, so the profile folder must come after "adobe":
    // adobe/common/profile-x is skipped, profile-x/adobe is not.
    if (adobe && lowered.starts_with("profile-")) return true;
    if (lowered == "adobe") adobe = true;
  }
  return false;
}

// Looks at the last extension only: "a.docx.locked" matches, "a.locked.docx" does not. A name that
// is just ".locked" has no extension by the rules of std::filesystem.
bool is_ransom_extension(const fs::path& file) {
  const auto ext = file.extension();
  if (ext.empty()) return false;
  const auto text = ascii_lower(text::from_path(ext));
  return std::any_of(kRansomExtensions.begin(), kRansomExtensions.end(),
                     [&](std::string_view r) { return ascii_lower(r) == text; });
}

// Every piece after the first dot is tried, so "report.docx.locked" still counts as a document
// through "docx" although its last extension is unknown.
bool has_document_extension(const fs::path& file) {
  const auto name = ascii_lower(text::from_path(file.filename()));
  auto dot = name.find('.');
  while (dot != std::string::npos) {
    const auto next = name.find('.', dot + 1);
    const auto piece = std::string_view(name).substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
    if (std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), piece) != kDocumentExtensions.end())
      return true;
    dot = next;
  }
  return false;
}

// Judges the first 64 KiB at most. Failure to open or read gives unknown rather than no, which
// keeps the file out of the ratio in burst_confirmed.
std::optional<bool> looks_encrypted(const fs::path& file) {
  // A file of the person's folders: read as a regular file only, never
  // through a link or from a fifo.
  auto in = platform::fs::ReadFile::open(file);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes(65536);
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // a read of 0 marks the end.
  while (got < bytes.size()) {
    auto n = in->read(std::span<std::uint8_t>(bytes).subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  // The entropy of n bytes cannot exceed log2(n), so short samples score low whatever they hold:
  // 128 bytes reach 7 bits at most.
  if (got < 1024) return std::nullopt;
  // Cuts off the unread tail, whose zeros would otherwise enter the byte counts and lower the
  // entropy.
  bytes.resize(got);
  if (known_format(bytes)) return false;
  std::array<std::size_t, 256> counts{};
  for (auto b : bytes) ++counts[b];
  double entropy = 0;
  for (auto c : counts) {
    // log2(0) is minus infinity, and multiplying it by 0 would turn the whole sum into NaN.
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(got);
    entropy -= p * std::log2(p);
  }
  // Shannon entropy in bits per byte, from 0 for one repeated value to 8 for an even spread over
  // all 256. An even spread over 128 values gives 7 and is not taken as encrypted.
  return entropy >= 7.5;
}

bool burst_confirmed(std::span<const fs::path> files) {
  std::size_t judged = 0, encrypted = 0;
  for (const auto& f : files) {
    auto verdict = looks_encrypted(f);
    if (!verdict) continue;
    ++judged;
    if (*verdict) ++encrypted;
  }
  // Two thirds in whole numbers, without rounding: of 12 judged files 8 suffice (24 >= 24) and 7
  // do not (21 < 24); of 4 it takes 3. Files of unknown verdict count on neither side.
  return judged >= 4 && 3 * encrypted >= 2 * judged;
}

void ransomware_alert(db::Database* database, const fs::path& folder) {
  const auto shown = text::from_path(folder);
  shield_log()->error("RANSOMWARE ALERT: many files in {} changed quickly and now look encrypted", shown);
  // The log line above is written in any case; without a database it is the only record of the
  // alert.
  if (!database) return;
  scanner::ThreatInfo info;
  info.id = db::new_row_id();
  info.name = std::string(kRansomwareAlertName);
  info.path = shown;
  info.severity = "critical";
  info.threat_type = "ransomware";
  info.detected_at = db::stored_time_now();
  info.verdict = "suspicious";
  (void)db::sqlite::record_threat(*database, info, std::nullopt, "alerted");
}

ShieldRules::ShieldRules(std::vector<fs::path> protected_list) : protected_(std::move(protected_list)) {}

std::size_t ShieldRules::record(std::map<fs::path, Window>& windows, const fs::path& folder, const fs::path& file,
                                ShieldClock::time_point now) {
  auto& window = windows[folder];
  // Keyed by file, so a file saved twenty times counts once, with its latest time. The returned
  // size is the number of distinct files.
  window[file] = now;
  // An entry exactly 10 seconds old is dropped. Entries of a folder are pruned only when a new one
  // is recorded there.
  std::erase_if(window, [&](const auto& entry) { return now - entry.second >= kShieldWindow; });
  return window.size();
}

bool ShieldRules::counted(const fs::path& folder, const fs::path& file, ShieldClock::time_point now) const {
  if (!is_skipped_dir(folder, protected_)) return true;
  if (has_document_extension(file)) return true;
  // In a skipped folder, other files count only for less than 2 seconds after the last noted
  // removal: with a removal at 5.0 s, a change at 6.9 s counts and one at 7.0 s does not.
  return last_removal_ && now - *last_removal_ < kRemovalLink;
}

// Expects a window that record has just pruned. The newest 12 files are chosen, and the stable
// sort leaves files of equal time in path order.
ShieldOutcome ShieldRules::candidate(std::map<fs::path, Window>& windows, const fs::path& folder) {
  std::vector<std::pair<ShieldClock::time_point, fs::path>> files;
  for (const auto& [f, t] : windows[folder]) files.emplace_back(t, f);
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ShieldOutcome out{ShieldOutcome::Kind::Candidate, folder, {}};
  for (std::size_t i = 0; i < files.size() && i < kVerifiedFiles; ++i) out.files.push_back(files[i].second);
  // From here on_event drops the folder's changes, so one burst starts one verification; finish
  // takes the mark away.
  checking_.insert(folder);
  return out;
}

ShieldOutcome ShieldRules::on_change(const fs::path& folder, const fs::path& file,
                                     ShieldClock::time_point now) {
  // counted comes first, so a change that does not count is not recorded either. The 20th distinct
  // file in the window makes the candidate.
  if (counted(folder, file, now) && record(changes_, folder, file, now) >= kChangeBurst)
    return candidate(changes_, folder);
  return {};
}

ShieldOutcome ShieldRules::on_rename(const fs::path& folder, const fs::path& file,
                                     ShieldClock::time_point now) {
  // Ransom names are recorded without asking counted, so they add up in development folders too.
  // Below the limit of 3 the event goes on and may also count as an ordinary rename.
  if (is_ransom_extension(file) && record(ransom_names_, folder, file, now) >= kRansomNames)
    return {ShieldOutcome::Kind::Urgent, folder, {}};
  if (counted(folder, file, now) && record(renames_, folder, file, now) >= kRenameBurst)
    return candidate(renames_, folder);
  return {};
}

ShieldOutcome ShieldRules::on_event(const cw::ChangeEvent& event, ShieldClock::time_point now) {
  if (event.kind == cw::ChangeKind::Error || event.kind == cw::ChangeKind::Overflow || event.paths.empty())
    return {};
  // For a rename that carries both names the last path is the new one, so the file is counted in
  // the folder it ends up in.
  const fs::path& file = event.paths.back();
  if (!file.has_parent_path()) return {};
  const fs::path folder = file.parent_path();
  if (event.kind == cw::ChangeKind::Remove || event.kind == cw::ChangeKind::RenameFrom) {
    // Noted before the root, checking and quiet tests below, so removals in those folders still
    // open the 2 second link. Removals in skipped folders do not, or routine cleaning there would
    // make its own changes count.
    if (!is_skipped_dir(folder, protected_)) last_removal_ = now;
    return {};
  }
  if (event.kind == cw::ChangeKind::Rename && event.paths.size() >= 2) {
    if (!is_skipped_dir(event.paths.front().parent_path(), protected_)) last_removal_ = now;
  }
  // A change directly in a protected folder is not counted; bursts are counted in the folders
  // beneath it.
  for (const auto& root : protected_) {
    if (same_path(folder, root)) return {};
  }
  if (checking_.contains(folder)) return {};
  // The quiet time ends at its stored moment: an event at exactly that time erases the entry and
  // is counted.
  if (auto q = quiet_.find(folder); q != quiet_.end()) {
    if (now < q->second) return {};
    quiet_.erase(q);
  }
  if (event.is_folder) return {};
  switch (event.kind) {
    case cw::ChangeKind::Create:
      // A new file with a ransom extension is treated like a rename, so encrypted copies written
      // beside the originals also reach the limit of 3.
      return is_ransom_extension(file) ? on_rename(folder, file, now) : on_change(folder, file, now);
    case cw::ChangeKind::Modify:
      return on_change(folder, file, now);
    case cw::ChangeKind::Rename:
    case cw::ChangeKind::RenameTo:
      return on_rename(folder, file, now);
    default:
      return {};
  }
}

// Ends the mark set by candidate and empties both burst windows; the ransom names keep their own
// window. An unconfirmed check at 100 s silences the folder until 130 s, while a confirmed one
// lets counting resume at once.
void ShieldRules::finish(const fs::path& folder, bool confirmed, ShieldClock::time_point now) {
  checking_.erase(folder);
  changes_.erase(folder);
  renames_.erase(folder);
  if (!confirmed) quiet_[folder] = now + kQuietAfterCheck;
}

namespace {

// The shield's subscription as the folder commands see it.
class ShieldFolderWatcher final : public commands::ransomware_folders::FolderWatcher {
 public:
  explicit ShieldFolderWatcher(std::unique_ptr<cw::ChangeWatch> watch) : watch_(std::move(watch)) {}
  std::expected<void, std::string> watch(const fs::path& folder) override { return watch_->watch(folder); }
  std::expected<void, std::string> unwatch(const fs::path& folder) override { return watch_->unwatch(folder); }

 private:
  std::unique_ptr<cw::ChangeWatch> watch_;
};

// Shared by the handler and the verify threads, which keep it alive after the shield has stopped.
// The mutex guards the rules; database and options are set before the handler exists and only read
// afterwards.
struct ShieldRun {
  std::mutex mutex;
  ShieldRules rules;
  std::shared_ptr<db::Database> database;
  ShieldOptions options;
  explicit ShieldRun(std::vector<fs::path> folders) : rules(std::move(folders)) {}
};

void verify(const std::shared_ptr<ShieldRun>& run, const fs::path& folder, std::vector<fs::path> files) {
  // The mutex is not held during the wait and the file reads, so events of other folders are still
  // handled meanwhile.
  std::this_thread::sleep_for(run->options.verify_delay);
  const bool confirmed = burst_confirmed(files);
  {
    std::lock_guard lock(run->mutex);
    // Reached with either result, before the alert is written, so a slow database or callback does
    // not keep the folder marked as checking.
    run->rules.finish(folder, confirmed, ShieldClock::now());
  }
  if (!confirmed) {
    shield_log()->info("Many files changed in {}, and they do not look encrypted", text::from_path(folder));
    return;
  }
  ransomware_alert(run->database.get(), folder);
  if (run->options.on_alert) run->options.on_alert(folder);
}

}  // namespace

std::expected<void, std::string> start_shield(commands::ransomware_folders::RansomwareShield& shield,
                                              std::shared_ptr<db::Database> database, ShieldOptions options) {
  if (shield.running->load()) return {};
  // Set before the subscription is opened, because the handler drops events while the flag is
  // false.
  shield.running->store(true);
  // The rules work on a copy of the folder list, so the handler needs only the run's mutex and not
  // the shield's lock.
  auto run = std::make_shared<ShieldRun>(shield.folders);
  run->database = std::move(database);
  run->options = options;
  // The handler holds the flag and the run but not the watcher; holding the watcher, which owns
  // the subscription, could form a cycle that is never freed.
  auto running = shield.running;
  auto handler = [running, run](const cw::ChangeEvent& event) {
    if (!running->load()) return;
    ShieldOutcome outcome;
    {
      std::lock_guard lock(run->mutex);
      outcome = run->rules.on_event(event, ShieldClock::now());
    }
    if (outcome.kind == ShieldOutcome::Kind::Urgent) {
      ransomware_alert(run->database.get(), outcome.folder);
      if (run->options.on_alert) run->options.on_alert(outcome.folder);
    } else if (outcome.kind == ShieldOutcome::Kind::Candidate) {
      auto spawned = platform::thread::spawn_detached(
          "shield-verify", [run, folder = outcome.folder, files = std::move(outcome.files)]() mutable {
            verify(run, folder, std::move(files));
          });
      if (!spawned) {
        // Counting starts again, so the next burst is verified.
        std::lock_guard lock(run->mutex);
        // No check took place; true is passed because false would start the quiet time.
        run->rules.finish(outcome.folder, true, ShieldClock::now());
        shield_log()->warn("Ransomware shield: could not verify the changes in {}: {}",
                           text::from_path(outcome.folder), spawned.error().display());
      }
    }
  };
  auto open_watch = options.open_watch ? options.open_watch : cw::system_factory(cw::Backend::PerFolder);
  auto watch = open_watch(handler);
  if (!watch) {
    // Nothing runs: the next start tries again.
    shield.running->store(false);
    return std::unexpected("Failed to create ransomware watcher: " + watch.error());
  }
  auto watcher = std::make_shared<ShieldFolderWatcher>(std::move(*watch));
  shield.watcher = watcher;
  // A folder that is missing or cannot be watched does not fail the start; the others are still
  // protected.
  for (const auto& folder : shield.folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    if (auto watched = watcher->watch(folder); watched) {
      shield_log()->info("Ransomware shield: protecting {}", text::from_path(folder));
    } else {
      shield_log()->warn("Ransomware shield: failed to watch {}: {}", text::from_path(folder), watched.error());
    }
  }
  shield_log()->info("Ransomware shield started");
  return {};
}

void stop_shield(commands::ransomware_folders::RansomwareShield& shield) {
  // The flag falls first, so events still arriving while the watcher is released are ignored. The
  // old value keeps a second stop from logging again.
  const bool was = shield.running->exchange(false);
  shield.watcher.reset();
  if (was) shield_log()->info("Ransomware shield stopped");
}

}  // namespace app_lib::engine::realtime
