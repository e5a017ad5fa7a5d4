// The cloud hash look-up: which of a list of file hashes the maker's API
// knows as threats, asked in batches of 500 and kept by lower-cased hash; and
// the process-wide list of extra detectors that the per-file check consults.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/records/api_replies.h"
#include "engine/cache/file_hashes.h"
#include "net/api/client.h"

namespace app_lib::engine::cloud {

inline constexpr std::size_t kBatchSize = 500;

// The known answers by lower-cased hash.
using LookupResult = std::unordered_map<std::string, api::ThreatLookupResult>;

// Asks the server about the hashes in batches of at most 500, one after
// another, blocking the calling thread. The first failed batch fails the whole
// call (logged "Cloud hash lookup failed: {}"). Only answers whose `known` is
// true are kept; a later answer for the same hash replaces an earlier one.
std::expected<LookupResult, std::string> lookup_hashes(const api::ApiClient& client,
                                                       std::span<const std::string> hashes);

// The answer for a hash, in any letter case.
std::optional<api::ThreatLookupResult> result_for(const LookupResult& result, std::string_view hash);

// What an extra detector found in a file.
struct Detection {
  std::string threat_name;
  std::string severity;
  std::string threat_type;
  bool malicious = false;
  bool operator==(const Detection&) const = default;
};

class Detector {
 public:
  virtual ~Detector() = default;
  virtual std::string name() const = 0;
  virtual std::optional<Detection> check(const std::filesystem::path& path,
                                         const FileHashes& hashes) const = 0;
};

// Adds a detector to the process-wide list; false when its lock is poisoned.
bool register_detector(std::shared_ptr<const Detector> detector);

// The registered detectors (empty when the list's lock is poisoned).
std::vector<std::shared_ptr<const Detector>> detectors_snapshot();

}  // namespace app_lib::engine::cloud
