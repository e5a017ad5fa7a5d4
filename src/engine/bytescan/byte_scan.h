// The byte scan of zip archive members held in memory: the known-hash test,
// the person's hash exclusions, the rules, the note of hashes for the cloud,
// and one level of nested archives. One walk of one archive on disk shares one
// `ArchiveScan`, whose budget of entries, bytes and time bounds the whole walk
// whatever the archive claims about itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/args.h"
#include "base/guarded.h"
#include "engine/cache/file_hashes.h"

namespace app_lib::engine::bytescan {
class ZipArchive;
}

namespace app_lib::engine::yara {

class YaraEngine;

// What the caller hands to every call of a walk; read only.
struct ByteScanContext {
  // SHA-256 digests of known malware, lower-case hex.
  std::vector<std::string> known_hashes;
  // The person's exclusions; only their hashes are used here.
  RwGuarded<ExclusionMatcher>* exclusions = nullptr;
  // Whose the container is: a person's trust covers that person's files only.
  std::function<std::string()> file_owner_sid;
  const YaraEngine* engine = nullptr;
};

enum class HitVerdict { suspicious, malicious };

struct ArchiveHit {
  std::string name;  // the member's path inside its own archive
  std::string threat_name;
  std::string severity;
  std::string threat_type;
  HitVerdict verdict = HitVerdict::suspicious;
  bool operator==(const ArchiveHit&) const = default;
};

// The record of one walk.
struct ArchiveScan {
  std::vector<FileHashes> members_to_ask;
  std::optional<ArchiveHit> detection;
  bool complete = true;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint64_t bytes_read = 0;
  std::uint64_t entries_seen = 0;
};

// Limits of one walk.
inline constexpr std::size_t kRuleBytesPerMember = 5u << 20;
inline constexpr std::uint64_t kMaxEntries = 5000;
// An archive whose end records claim more entries than this is not opened at
// all: the zip reader would list every entry (and hold its directory) before
// the walk's own count could stop it. A few times the walk's count, so an
// archive just over it is still read up to the count.
inline constexpr std::uint64_t kMaxListedEntries = 4 * kMaxEntries;
inline constexpr std::uint64_t kMaxBytesRead = 256u << 20;
inline constexpr std::uint64_t kMaxMemberBytes = 32u << 20;
inline constexpr std::chrono::seconds kWalkBudget{10};
inline constexpr std::string_view kKnownSignatureName = "Malware.Known.Signature";

// Judges one member (`bytes`, its whole decompressed content, named `name`
// inside its archive) at `depth` (1 for members of the archive on disk, 2 for
// members of an archive inside it). All results go into `record`.
void scan_bytes(ArchiveScan& record, std::string_view name, std::span<const std::uint8_t> bytes,
                const ByteScanContext& context, int depth);

// Walks the members of the zip archive in `archive` with the walk's checks
// (detection, entries, bytes, time before each entry), judging each member
// with `scan_bytes` at `member_depth`. A failure to open the archive marks
// the record incomplete.
void scan_zip_members(ArchiveScan& record, std::span<const std::uint8_t> archive,
                      const ByteScanContext& context, int member_depth);
// The walk over the members of an open archive that `scan_zip_members` makes
// and that an archive on disk shares: each member within the record's limits
// of entries, bytes, member size and time goes to `scan_bytes` at
// `member_depth`; a member that cannot be read or is too large marks the
// record incomplete.
void walk_zip_members(ArchiveScan& record, const bytescan::ZipArchive& archive,
                      const ByteScanContext& context, int member_depth);

// Whether a member's name has an extension that the cloud should be asked
// about.
bool is_risky_member_name(std::string_view name);
// Whether an extension (without its dot) is one of the file kinds the cloud is
// asked about, in any letter case. The scan's own file test and the archive
// members' test share this one list.
bool is_risky_extension_text(std::string_view ext);

}  // namespace app_lib::engine::yara
