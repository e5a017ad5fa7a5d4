#include "engine/files.h"

#include <algorithm>
#include <memory>

#include "commands/reveal_paths.h"
#include "engine/hasher.h"
#include "lib/shared.h"
#include "records/datetime.h"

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
  fs::FileTime modified;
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

  // The heap's front is the match that ranks last, the first to leave.
  std::vector<Match> heap;
  std::uint64_t matches = 0;
  std::vector<Pending> stack;
  stack.push_back({root, nullptr, {}});

  while (!stack.empty()) {
    if (stop.load()) {
      report.stopped = true;
      break;
    }
    Pending next = std::move(stack.back());
    stack.pop_back();
    const std::string folder_text = text::from_path(next.path);
    auto opened = next.parent ? next.parent->open_child(next.name) : fs::Directory::open(next.path);
    next.parent.reset();
    std::optional<std::vector<fs::DirEntry>> entries;
    if (opened) {
      if (auto listed = opened->entries()) entries = std::move(*listed);
    }
    if (!entries) {
      report.not_read += 1;
      if (progress) progress(folder_text, kPhaseLooking, report.looked_at);
      continue;
    }
    auto folder = std::make_shared<const fs::Directory>(std::move(*opened));

    std::vector<std::string> sub_folders;
    for (fs::DirEntry& entry : *entries) {
      if (skipped_by_attributes(entry.facts)) {
        report.left_out += 1;
        continue;
      }
      switch (entry.facts.kind) {
        case fs::FileKind::folder:
          if (!protected_path(is_protected, next.path / entry.name))
            sub_folders.push_back(std::move(entry.name));
          break;
        case fs::FileKind::file:
          report.looked_at += 1;
          if (entry.facts.size >= min_size) {
            matches += 1;
            std::filesystem::path path = next.path / entry.name;
            heap.push_back({entry.facts.size, text::from_path(path), std::move(path), entry.facts.modified});
            std::push_heap(heap.begin(), heap.end(), ranks_before);
            if (heap.size() > keep) {
              std::pop_heap(heap.begin(), heap.end(), ranks_before);
              heap.pop_back();
            }
          }
          break;
        case fs::FileKind::link:
        case fs::FileKind::other:
          // Special files (fifos, devices, sockets) are never plain files.
          report.left_out += 1;
          break;
      }
    }
    // Pushed in ascending order, so the last of them is visited next.
    std::sort(sub_folders.begin(), sub_folders.end());
    for (std::string& name : sub_folders) {
      std::filesystem::path path = next.path / name;
      stack.push_back({std::move(path), folder, std::move(name)});
    }
    if (progress) progress(folder_text, kPhaseLooking, report.looked_at);
  }

  std::sort(heap.begin(), heap.end(), ranks_before);
  report.more = matches - heap.size();
  report.files.reserve(heap.size());
  for (const Match& match : heap) report.files.push_back(found_file(match.path, match.size, match.modified));
  return report;
}

FoundFile found_file(const std::filesystem::path& path, std::uint64_t size,
                     std::optional<platform::fs::FileTime> modified) {
  FoundFile found;
  found.path = text::from_path(path);
  found.id = hasher::sha256_hex(text::lower_case(found.path)).substr(0, 16);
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
  std::vector<std::uint8_t> buffer(kFingerprintBytes);
  auto got = file->read(buffer);
  if (!got) return std::nullopt;
  return Fingerprint{hasher::sha256_hex(std::span<const std::uint8_t>(buffer.data(), *got)),
                     file->identity()};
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

}  // namespace app_lib::engine::files
