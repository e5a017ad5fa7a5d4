#include "engine/files.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/records/datetime.h"
#include "base/records/file_tools.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "engine/on_threads.h"
#include "engine/protected_paths.h"
#include "engine/reveal_paths.h"
#include "platform/process/processors.h"

namespace app_lib::engine::files {

namespace fs = platform::fs;

namespace {

// Recall on data access, recall on open, offline and reparse point.
constexpr std::uint32_t kSkippedAttributes =
    fs::attr::recall_on_data_access | fs::attr::recall_on_open | fs::attr::offline | fs::attr::reparse_point;
constexpr std::uint32_t kHiddenAndSystem = fs::attr::hidden | fs::attr::system;

bool hidden_and_system(const fs::FileFacts& facts) {
  return (facts.attributes & kHiddenAndSystem) == kHiddenAndSystem;
}

bool skipped_by_attributes(const fs::FileFacts& facts) {
  return (facts.attributes & kSkippedAttributes) != 0 || hidden_and_system(facts);
}

bool is_plain_folder(const fs::FileFacts& facts) {
  return facts.kind == fs::FileKind::folder && (facts.attributes & fs::attr::directory) != 0 &&
         (facts.attributes & kSkippedAttributes) == 0 && !facts.name_surrogate;
}

bool protected_path(const ProtectedTest& is_protected, const std::filesystem::path& path) {
  return is_protected && is_protected(path);
}

struct Match {
  std::uint64_t size;
  std::string text;
  std::filesystem::path path;
  std::optional<fs::FileTime> modified;
};

// Largest first, equal sizes by path text in byte order.
bool ranks_before(const Match& a, const Match& b) {
  if (a.size != b.size) return a.size > b.size;
  return a.text < b.text;
}

// A folder waiting on the stack; it is opened relative to its parent's handle.
struct Pending {
  std::filesystem::path path;
  std::shared_ptr<const fs::Directory> parent;
  std::string name;
};

std::string root_key(const std::filesystem::path& path) {
  std::string key = text::lower_case(text::from_path(path));
  while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  return key;
}

// `inner` equals `outer`, or continues it after a "\" or a "/".
bool lies_within(std::string_view inner, std::string_view outer) {
  if (inner == outer) return true;
  return inner.size() > outer.size() && inner.starts_with(outer) &&
         (inner[outer.size()] == '\\' || inner[outer.size()] == '/');
}

enum class WalkEnd { finished, stopped, ended_by_file };

// The folder walk both searches share: folders are taken from the stack depth
// first, each sub-folder opened relative to its parent's handle; entries with
// skipped attributes, links and special files are counted as left out, a
// folder that cannot be listed as not read, protected folders are passed
// over. `on_file(folder, entry)` sees every plain file and returns false to
// end the walk; `after_folder(folder, listed)` follows every folder taken.
// Sub-folders are taken in name order, smallest first or largest first.
template <class OnFile, class AfterFolder>
WalkEnd walk_folders(std::vector<Pending>& stack, const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                     bool smallest_name_first, std::uint64_t& not_read, std::uint64_t& left_out, OnFile&& on_file,
                     AfterFolder&& after_folder) {
  while (!stack.empty()) {
    if (stop.load()) return WalkEnd::stopped;
    Pending next = std::move(stack.back());
    stack.pop_back();
    auto opened = next.parent ? next.parent->open_child(next.name) : fs::Directory::open(next.path);
    next.parent.reset();
    std::optional<std::vector<fs::DirEntry>> entries;
    if (opened) {
      if (auto listed = opened->entries()) entries = std::move(*listed);
    }
    if (!entries) {
      not_read += 1;
      after_folder(next.path, false);
      continue;
    }
    auto folder = std::make_shared<const fs::Directory>(std::move(*opened));

    std::vector<std::string> sub_folders;
    for (fs::DirEntry& entry : *entries) {
      if (skipped_by_attributes(entry.facts)) {
        left_out += 1;
        continue;
      }
      switch (entry.facts.kind) {
        case fs::FileKind::folder:
          if (!protected_path(is_protected, next.path / entry.name)) sub_folders.push_back(std::move(entry.name));
          break;
        case fs::FileKind::file:
          if (!on_file(next.path, entry)) return WalkEnd::ended_by_file;
          break;
        case fs::FileKind::link:
        case fs::FileKind::other:
          // Special files (fifos, devices, sockets) are never plain files.
          left_out += 1;
          break;
      }
    }
    // The stack's last is taken next, so the name to take first goes last.
    if (smallest_name_first) {
      std::sort(sub_folders.begin(), sub_folders.end(), std::greater<>());
    } else {
      std::sort(sub_folders.begin(), sub_folders.end());
    }
    for (std::string& name : sub_folders) {
      std::filesystem::path path = next.path / name;
      stack.push_back({std::move(path), folder, std::move(name)});
    }
    after_folder(next.path, true);
  }
  return WalkEnd::finished;
}

}  // namespace

LargeFiles look_for_large_files(const std::filesystem::path& root, std::uint64_t min_size, std::size_t keep,
                                const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                                const WalkProgress& progress) {
  LargeFiles report;
  report.root = text::from_path(root);
  report.min_bytes = min_size;

  auto root_facts = fs::facts_of(root);
  if (!root_facts) {
    report.not_read += 1;
    return report;
  }
  if (!is_plain_folder(*root_facts) || protected_path(is_protected, root)) {
    report.left_out += 1;
    return report;
  }

  // The heap's top is the smallest kept file, the first to leave.
  LargestHeap heap;
  std::uint64_t matches = 0;
  std::vector<Pending> stack;
  stack.push_back({root, nullptr, {}});

  const WalkEnd end = walk_folders(
      stack, is_protected, stop, false, report.not_read, report.left_out,
      [&](const std::filesystem::path& folder, const fs::DirEntry& entry) {
        report.looked_at += 1;
        if (entry.facts.size >= min_size) {
          matches += 1;
          largest_files_push(heap, {folder / entry.name, entry.facts.size, entry.facts.modified});
          if (heap.size() > keep) largest_files_pop(heap);
        }
        return true;
      },
      [&](const std::filesystem::path& folder, bool) {
        if (progress) progress(text::from_path(folder), kPhaseLooking, report.looked_at);
      });
  if (end == WalkEnd::stopped) report.stopped = true;

  std::vector<Match> kept;
  kept.reserve(heap.size());
  for (LargestEntry& entry : heap) {
    std::string path_text = text::from_path(entry.path);
    kept.push_back({entry.size, std::move(path_text), std::move(entry.path), entry.modified});
  }
  std::sort(kept.begin(), kept.end(), ranks_before);
  report.more = matches - kept.size();
  report.files.reserve(kept.size());
  for (const Match& match : kept) report.files.push_back(found_file(match.path, match.size, match.modified));
  return report;
}

FoundFile found_file(const std::filesystem::path& path, std::uint64_t size,
                     std::optional<platform::fs::FileTime> modified) {
  FoundFile found;
  found.path = text::from_path(path);
  // Hashed as written: two paths that differ only in letter case are two files
  // on a case-sensitive folder and must not share the id a deletion asks for.
  found.id = hasher::sha256_hex(found.path).substr(0, 16);
  found.name = path.has_filename() ? text::from_path(path.filename()) : found.path;
  found.folder = path.has_parent_path() ? text::from_path(path.parent_path()) : std::string();
  found.size_bytes = size;
  if (modified) found.modified = DateTime::from_sys(*modified).to_rfc3339();
  found.listed_modified = modified;
  return found;
}

std::optional<Fingerprint> quick_fingerprint(const std::filesystem::path& path) {
  auto file = fs::ReadFile::open(path);
  if (!file) return std::nullopt;
  // No more than the file held when it was opened (a read is short only at
  // its end, so the whole of a small file comes in one read, with none
  // past its end), and the buffer is not cleared first.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(file->facts().size, kFingerprintBytes));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(want, 1));
  auto got = file->read({buffer.get(), want});
  if (!got) return std::nullopt;
  return Fingerprint{hasher::sha256_hex(std::span<const std::uint8_t>(buffer.get(), *got)), file->identity()};
}

std::optional<std::string> full_sha256(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                       const ReadProgress& progress) {
  if (stop.load()) return std::nullopt;
  auto file = fs::ReadFile::open(path);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> buffer(kFullHashChunkBytes);
  hasher::Sha256 digest;
  for (;;) {
    if (stop.load()) return std::nullopt;
    auto got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
    if (progress) progress(*got);
  }
  return digest.finish_hex();
}

std::vector<std::filesystem::path> outermost_roots(const std::vector<std::filesystem::path>& list) {
  std::vector<std::pair<std::string, std::filesystem::path>> kept;
  for (const std::filesystem::path& candidate : list) {
    std::string key = root_key(candidate);
    const bool inside_kept =
        std::any_of(kept.begin(), kept.end(), [&](const auto& root) { return lies_within(key, root.first); });
    if (inside_kept) continue;
    std::erase_if(kept, [&](const auto& root) { return lies_within(root.first, key); });
    kept.emplace_back(std::move(key), candidate);
  }
  std::vector<std::filesystem::path> out;
  out.reserve(kept.size());
  for (auto& root : kept) out.push_back(std::move(root.second));
  return out;
}

bool is_plain_file(const platform::fs::FileFacts& facts) {
  return facts.kind == fs::FileKind::file && !hidden_and_system(facts) &&
         (facts.attributes & (kSkippedAttributes | fs::attr::directory)) == 0 && !facts.name_surrogate;
}

std::expected<std::filesystem::path, std::string> check_before_delete(const FoundFile& found,
                                                                      const ProtectedTest& is_protected) {
  if (!commands::reveal::is_local_absolute_path(found.path)) {
    return std::unexpected(std::string("Only a file on this computer's own drives is deleted from here."));
  }
  std::filesystem::path path(found.path);
  if (protected_path(is_protected, path)) {
    return std::unexpected(std::string(
        "Files in Windows, Program Files and Corvantis's own folders are not deleted from here."));
  }
  auto facts = fs::facts_of(path);
  if (!facts) return std::unexpected(std::string("It is no longer there."));
  // A listed file without a last-write time never matches.
  const bool unchanged = is_plain_file(*facts) && facts->size == found.size_bytes && found.listed_modified &&
                         facts->modified == *found.listed_modified;
  if (!unchanged) {
    return std::unexpected(
        std::string("It changed since it was listed, so it was not deleted. Look again first."));
  }
  return path;
}

RecycleOutcome recycle_found_files(std::vector<FoundFile> chosen, const RecycleBin& move_to_bin) {
  constexpr std::string_view kQuarantineAdvice = " Quarantine it instead.";
  const std::vector<std::string> folders = system_folders();
  const ProtectedTest is_protected = [&folders](const std::filesystem::path& path) {
    return is_protected_location(folders, text::from_path(path));
  };
  RecycleOutcome out;
  for (auto& found : chosen) {
    auto checked = check_before_delete(found, is_protected);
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
      out.bytes_freed += found.size_bytes;
      out.moved.push_back(std::move(found));
    }
  }
  return out;
}

// ---- largest-files heap -------------------------------------------------------

bool smaller_entry(const LargestEntry& a, const LargestEntry& b) {
  if (a.size != b.size) return a.size < b.size;
  // std::filesystem::path compares component by component.
  if (const int by_path = a.path.compare(b.path); by_path != 0) return by_path < 0;
  // An absent time comes before every present one.
  return a.modified < b.modified;
}

namespace {
// The standard heap keeps its largest element in front; reversing the order
// puts the smallest there.
bool larger_entry(const LargestEntry& a, const LargestEntry& b) {
  return smaller_entry(b, a);
}
}  // namespace

void largest_files_push(LargestHeap& heap, LargestEntry entry) {
  heap.push_back(std::move(entry));
  std::push_heap(heap.begin(), heap.end(), larger_entry);
}

std::optional<LargestEntry> largest_files_pop(LargestHeap& heap) {
  if (heap.empty()) return std::nullopt;
  std::pop_heap(heap.begin(), heap.end(), larger_entry);
  LargestEntry top = std::move(heap.back());
  heap.pop_back();
  return top;
}

// ---- progress of a file search --------------------------------------------------

ProgressEmitter::ProgressEmitter(std::string tool, EventSink sink, Now now)
    : tool_(std::move(tool)), sink_(std::move(sink)), now_(now ? std::move(now) : Now(Clock::now)) {}

bool ProgressEmitter::send(const FileProgress& progress) {
  const Clock::time_point at = now_();
  if (last_phase_ && *last_phase_ == progress.phase && at - last_sent_ < kProgressGap) return false;
  FileProgressEvent event;
  static_cast<FileProgress&>(event) = progress;
  event.tool = tool_;
  if (sink_) sink_(kProgressEvent, codec::to_value(event));
  last_phase_ = progress.phase;
  last_sent_ = at;
  return true;
}

// ---- duplicate search --------------------------------------------------------

namespace {

// A file of at least the minimum size, in the order the walk found it.
struct Candidate {
  // The path's text alone: a path object keeps every component of its own as
  // well, several times the memory over a hundred thousand candidates.
  std::filesystem::path::string_type path;
  std::uint64_t size = 0;
  std::optional<fs::FileTime> modified;
};

// Appends a name to a path's text: as it is where paths keep the same kind of
// text, else converted as `folder / name` converts it.
template <class Native>
void append_name(Native& out, const std::string& name) {
  if constexpr (std::is_same_v<Native, std::string>)
    out += name;
  else
    out += std::filesystem::path(name).native();
}

// `folder / name` as text, with no path object made on the way.
std::filesystem::path::string_type joined(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path::string_type out;
  out.reserve(folder.native().size() + 1 + name.size());
  out = folder.native();
  if (!out.empty() && out.back() != std::filesystem::path::preferred_separator)
    out.push_back(std::filesystem::path::preferred_separator);
  append_name(out, name);
  return out;
}

// Sizes are hashed with a key drawn afresh for each search.
struct KeyedSizeHash {
  std::uint64_t key;
  std::size_t operator()(std::uint64_t size) const {
    // The finaliser of splitmix64 over the keyed value.
    std::uint64_t z = size ^ key;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

std::uint64_t fresh_key() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Files read at once by the duplicate search (no more than the processors
// it may use): a disk answers several reads at once about as fast as one,
// and the digests of one file's bytes are one processor's work.
constexpr std::size_t kReadersAtOnce = 8;
// Files whose first blocks one round of the search reads side by side.
constexpr std::size_t kFilesPerRound = 4096;

std::size_t readers_for(std::size_t files) {
  return std::max<std::size_t>(1, std::min({kReadersAtOnce, platform::processors::usable(), files}));
}

// Files of one size whose first blocks are equal.
struct BlockGroup {
  std::uint64_t size = 0;
  std::vector<const Candidate*> files;
};

std::uint64_t reclaimable(const DuplicateGroup& group) {
  const std::uint64_t copies = group.files.empty() ? 0 : group.files.size() - 1;
  if (copies != 0 && group.size_bytes > std::numeric_limits<std::uint64_t>::max() / copies) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return group.size_bytes * copies;
}

// Files without a time first, then oldest first, then the shorter path, then
// the path's bytes.
bool listed_before(const FoundFile& a, const FoundFile& b) {
  if (a.listed_modified != b.listed_modified) return a.listed_modified < b.listed_modified;
  if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
  return a.path < b.path;
}

DuplicateGroup make_group(std::uint64_t size, const std::vector<const Candidate*>& files,
                          const std::optional<std::string>& full_digest) {
  DuplicateGroup group;
  group.size_bytes = size;
  group.files.reserve(files.size());
  for (const Candidate* file : files)
    group.files.push_back(found_file(file->path, file->size, file->modified));
  std::sort(group.files.begin(), group.files.end(), listed_before);
  group.id = std::to_string(size) + "-" + (full_digest ? full_digest->substr(0, 16) : group.files.front().id);
  return group;
}

class DuplicateSearch {
 public:
  DuplicateSearch(std::uint64_t min_bytes, const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                  ProgressEmitter& progress, const DuplicateLimits& limits)
      : is_protected_(is_protected),
        stop_(stop),
        progress_(progress),
        limits_(limits),
        min_size_(std::max<std::uint64_t>(min_bytes, 1)),
        sizes_(0, KeyedSizeHash{fresh_key()}) {
    result_.min_bytes = min_bytes;
  }

  Duplicates run(const std::vector<std::filesystem::path>& chosen) {
    if (!walk(chosen)) return stopped();
    std::vector<BlockGroup> matched;
    if (!compare_first_blocks(matched)) return stopped();
    std::vector<DuplicateGroup> groups;
    if (!compare_contents(matched, groups)) return stopped();

    std::sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
      const std::uint64_t left = reclaimable(a);
      const std::uint64_t right = reclaimable(b);
      if (left != right) return left > right;
      return a.id < b.id;
    });
    if (groups.size() > limits_.max_groups) {
      result_.more_groups = groups.size() - limits_.max_groups;
      groups.resize(limits_.max_groups);
    }
    result_.groups = std::move(groups);
    result_.stopped = false;
    return std::move(result_);
  }

 private:
  void send(std::string_view phase, std::uint64_t files, std::uint64_t files_total, std::uint64_t bytes_done,
            std::uint64_t bytes_total, std::string folder) {
    progress_.send(
        FileProgress{std::string(phase), files, files_total, bytes_done, bytes_total, std::move(folder)});
  }

  Duplicates stopped() {
    result_.groups.clear();
    result_.more_groups = 0;
    result_.stopped = true;
    return std::move(result_);
  }

  // False when the stop flag ended the walk.
  bool walk(const std::vector<std::filesystem::path>& chosen) {
    const std::vector<std::filesystem::path> roots = outermost_roots(chosen);
    std::vector<Pending> stack;
    for (const std::filesystem::path& root : roots) {
      result_.roots.push_back(text::from_path(root));
      auto facts = fs::facts_of(root);
      if (!facts) {
        result_.not_read += 1;
      } else if (!is_plain_folder(*facts) || protected_path(is_protected_, root)) {
        result_.left_out += 1;
      } else {
        stack.push_back({root, nullptr, {}});
      }
    }
    // The first root is taken first.
    std::reverse(stack.begin(), stack.end());

    const WalkEnd end = walk_folders(
        stack, is_protected_, stop_, true, result_.not_read, result_.left_out,
        [&](const std::filesystem::path& folder, const fs::DirEntry& entry) {
          result_.looked_at += 1;
          if (entry.facts.size < min_size_) return true;
          if (candidates_ >= limits_.max_candidates) {
            result_.cut = true;
            return false;
          }
          candidates_ += 1;
          sizes_[entry.facts.size].push_back(
              {joined(folder, entry.name), entry.facts.size, entry.facts.modified});
          return true;
        },
        [&](const std::filesystem::path& folder, bool listed) {
          if (listed) send(kPhaseLooking, result_.looked_at, 0, 0, 0, text::from_path(folder));
        });
    return end != WalkEnd::stopped;
  }

  // False when the stop flag ended the comparison.
  bool compare_first_blocks(std::vector<BlockGroup>& matched) {
    std::vector<std::pair<std::uint64_t, const std::vector<Candidate>*>> groups;
    std::uint64_t files_total = 0;
    for (const auto& [size, list] : sizes_) {
      if (list.size() < 2) continue;
      groups.emplace_back(size, &list);
      files_total += list.size();
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    // The sizes are taken in rounds of a few thousand files, whose first
    // blocks are read side by side; each round's are then grouped in the
    // order of its files, as one reader would have, so that only a round's
    // fingerprints are ever held.
    std::uint64_t done = 0;
    bool stopped = false;
    std::mutex telling;
    std::vector<const Candidate*> round;
    std::vector<std::optional<Fingerprint>> prints;
    for (std::size_t first = 0; first < groups.size();) {
      std::size_t end = first;
      round.clear();
      while (end < groups.size() && (end == first || round.size() < kFilesPerRound)) {
        for (const Candidate& candidate : *groups[end].second) round.push_back(&candidate);
        ++end;
      }
      prints.assign(round.size(), std::nullopt);
      on_threads(round.size(), readers_for(round.size()), [&](std::size_t i) {
        {
          // Before each file the stop flag is read and the file told, by
          // one reader at a time, so the files are counted in order.
          std::lock_guard lock(telling);
          if (stopped || stop_.load()) {
            stopped = true;
            return;
          }
          send(kPhaseComparing, ++done, files_total, 0, 0, {});
        }
        prints[i] = quick_fingerprint(round[i]->path);
      });
      if (stopped) return false;
      std::size_t at = 0;
      for (; first < end; ++first) {
        const std::uint64_t size = groups[first].first;
        std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
        std::map<std::string, std::vector<const Candidate*>> by_block;
        for (std::size_t left = groups[first].second->size(); left > 0; --left, ++at) {
          auto& fingerprint = prints[at];
          if (!fingerprint) continue;
          if (fingerprint->identity &&
              !identities.emplace(fingerprint->identity->volume_serial, fingerprint->identity->file_index)
                   .second) {
            // A second name of a file already seen in this group.
            continue;
          }
          by_block[std::move(fingerprint->digest)].push_back(round[at]);
        }
        for (auto& [digest, files] : by_block) {
          if (files.size() >= 2) matched.push_back({size, std::move(files)});
        }
      }
    }
    return true;
  }

  // False when the stop flag ended a full read.
  bool compare_contents(const std::vector<BlockGroup>& matched, std::vector<DuplicateGroup>& groups) {
    std::uint64_t bytes_total = 0;
    std::vector<const Candidate*> whole;
    for (const BlockGroup& group : matched) {
      if (group.size <= kFingerprintBytes) continue;
      bytes_total += group.size * group.files.size();
      whole.insert(whole.end(), group.files.begin(), group.files.end());
    }
    // The files read whole are read side by side, each piece told as it
    // comes; a reader that finds the stop flag set stops with its file.
    std::uint64_t bytes_done = 0;
    std::mutex telling;
    const ReadProgress on_chunk = [&](std::uint64_t bytes) {
      std::lock_guard lock(telling);
      bytes_done += bytes;
      send(kPhaseReading, 0, 0, bytes_done, bytes_total, {});
    };
    std::vector<std::optional<std::string>> digests(whole.size());
    on_threads(whole.size(), readers_for(whole.size()), [&](std::size_t i) {
      if (stop_.load()) return;
      digests[i] = full_sha256(whole[i]->path, stop_, on_chunk);
    });
    if (stop_.load()) return false;

    std::size_t at = 0;
    for (const BlockGroup& group : matched) {
      if (group.size <= kFingerprintBytes) {
        // The first block was the whole file.
        groups.push_back(make_group(group.size, group.files, std::nullopt));
        continue;
      }
      std::map<std::string, std::vector<const Candidate*>> by_content;
      for (const Candidate* file : group.files) {
        auto& digest = digests[at++];
        if (digest) by_content[std::move(*digest)].push_back(file);
      }
      for (const auto& [digest, files] : by_content) {
        if (files.size() >= 2) groups.push_back(make_group(group.size, files, digest));
      }
    }
    return true;
  }

  const ProtectedTest& is_protected_;
  const std::atomic<bool>& stop_;
  ProgressEmitter& progress_;
  const DuplicateLimits& limits_;
  const std::uint64_t min_size_;
  Duplicates result_;
  std::unordered_map<std::uint64_t, std::vector<Candidate>, KeyedSizeHash> sizes_;
  std::size_t candidates_ = 0;
};

}  // namespace

Duplicates find_duplicates(const std::vector<std::filesystem::path>& roots, std::uint64_t min_bytes,
                           const ProtectedTest& is_protected, const std::atomic<bool>& stop,
                           ProgressEmitter& progress, const DuplicateLimits& limits) {
  return DuplicateSearch(min_bytes, is_protected, stop, progress, limits).run(roots);
}

}  // namespace app_lib::engine::files
