/*
 * Judges the members of a zip archive by hash and by rules, and unpacks zips found inside it.
 * scan_zip_members opens an archive, walk_zip_members reads its members within the limits, and
 * scan_bytes judges each one and may call scan_zip_members again for a nested zip. One ArchiveScan
 * passes through all of them, so nested archives spend the same budget. A detection stops every
 * level, while complete turns false when something was left unread.
 */
#include "engine/bytescan/byte_scan.h"

#include <algorithm>
#include <array>

#include "base/shared.h"
#include "engine/bytescan/zip.h"
#include "engine/rules/engine.h"

namespace app_lib::engine::yara {
namespace {

// The extensions whose files the cloud is asked about.
constexpr std::array<std::string_view, 40> kRiskyExtensions = {
    "exe",  "dll",  "scr",  "com",  "pif", "cpl",  "sys",  "ocx",  "msi",  "msp",
    "msix", "appx", "bat",  "cmd",  "ps1", "psm1", "vbs",  "vbe",  "js",   "jse",
    "wsf",  "wsh",  "hta",  "lnk",  "jar", "reg",  "docm", "dotm", "xlsm", "xltm",
    "xlam", "pptm", "potm", "ppam", "zip", "rar",  "7z",   "iso",  "img",  "cab"};

// The start time belongs to the record, so a nested archive gets no fresh ten seconds.
bool out_of_time(const ArchiveScan& record) {
  return std::chrono::steady_clock::now() - record.started > kWalkBudget;
}

}  // namespace

bool is_risky_extension_text(std::string_view ext) {
  for (std::string_view risky : kRiskyExtensions) {
    if (text::equal_ignoring_ascii_case(ext, risky)) return true;
  }
  return false;
}

bool is_risky_member_name(std::string_view name) {
  const std::string_view ext = extension_of_name(name);
  if (ext.empty() || !text::decode_utf8(ext)) return false;
  return is_risky_extension_text(ext);
}

void scan_zip_members(ArchiveScan& record, std::span<const std::uint8_t> bytes,
                      const ByteScanContext& context, int member_depth) {
  auto archive = bytescan::ZipArchive::open(bytes, kMaxListedEntries);
  if (!archive) {
    record.complete = false;
    return;
  }
  walk_zip_members(record, *archive, context, member_depth);
}

void walk_zip_members(ArchiveScan& record, const bytescan::ZipArchive& archive,
                      const ByteScanContext& context, int member_depth) {
  const std::uint64_t count = archive.entry_count();
  // Each walk needs its own buffer: a nested archive is read from a span over the outer walk's
  // buffer, which must not change meanwhile.
  std::vector<std::uint8_t> member;
  for (std::uint64_t index = 0; index < count; ++index) {
    if (record.detection) break;
    // Folders and unreadable entries count too. The 5000th entry is still handled; the 5001st ends
    // the walk.
    if (++record.entries_seen > kMaxEntries) {
      record.complete = false;
      break;
    }
    // Past this test at least one byte of budget remains, so the unsigned subtraction for the cap
    // cannot wrap.
    if (record.bytes_read > kMaxBytesRead - 1) {
      record.complete = false;
      break;
    }
    if (out_of_time(record)) {
      record.complete = false;
      break;
    }
    auto entry = archive.open_entry(index);
    if (!entry) {
      record.complete = false;
      continue;
    }
    const std::string& raw = entry->raw_name();
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
    // A name that cannot be converted becomes empty, and the content is still hashed and matched
    // against the rules.
    const std::string name = bytescan::zip_entry_name(raw).value_or(std::string());

    const std::uint64_t cap = std::min(kMaxMemberBytes, kMaxBytesRead - record.bytes_read);
    // The one byte beyond the cap reveals an oversized member. With 250 MiB already read the cap
    // is 6 MiB: a member of exactly 6 MiB passes, a longer one fills the extra byte and is
    // refused.
    auto read = entry->read(static_cast<std::size_t>(cap + 1), member);
    // Charged before the result is tested, so failed and oversized reads use up budget too.
    record.bytes_read += member.size();
    if (!read || member.size() > cap) {
      record.complete = false;
      continue;
    }
    scan_bytes(record, name, member, context, member_depth);
  }
}

void scan_bytes(ArchiveScan& record, std::string_view name, std::span<const std::uint8_t> bytes,
                const ByteScanContext& context, int depth) {
  const FileHashes hashes = hashes_of_bytes(bytes);

  // Known hashes come before the exclusions, so an exclusion cannot hide known malware.
  for (const std::string& known : context.known_hashes) {
    if (hashes.sha256 == known) {
      record.detection = ArchiveHit{std::string(name), std::string(kKnownSignatureName), "critical",
                                    "Malware", HitVerdict::malicious};
      return;
    }
  }

  if (context.exclusions) {
    if (auto guard = context.exclusions->read()) {
      // An excluded member is done here: no rules, no note for the cloud, no unpacking.
      if ((*guard)->hash_excluded(hashes.sha256, context.file_owner_sid)) return;
    }
  }

  if (context.engine) {
    // The rules see only the first 5 MiB, whereas the hashes cover the whole member.
    const auto judged = bytes.first(std::min(bytes.size(), kRuleBytesPerMember));
    if (auto hit = match_rules(*context.engine, name, judged)) {
      record.detection = ArchiveHit{std::string(name), "YARA." + hit->name, hit->severity, hit->threat_type,
                                    HitVerdict::suspicious};
      return;
    }
  }

  if (is_risky_member_name(name)) record.members_to_ask.push_back(hashes);

  const std::string_view ext = [&] {
    // The part after the last dot of the name (a name that is only a dot and
    // an extension still counts as named after it here).
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  }();
  if (!text::equal_ignoring_ascii_case(ext, "zip")) return;
  // Members of the archive on disk have depth 1, so a zip among them is opened and its members get
  // depth 2. A zip at depth 2 has been hashed and matched by now but stays closed, which leaves
  // the record incomplete.
  if (depth >= 2) {
    record.complete = false;
    return;
  }
  scan_zip_members(record, bytes, context, depth + 1);
}

}  // namespace app_lib::engine::yara
