/*
 * Sends hashes to the threat API in slices and indexes the known answers by lower-cased hash,
 * which is why result_for folds its argument the same way before searching. Separately, it holds
 * one lock-guarded detector list for the process. register_detector appends to that list and
 * detectors_snapshot copies it out.
 */
#include "engine/cloud/lookup.h"

#include "base/guarded.h"
#include "base/shared.h"
#include "net/api/log.h"
#include "net/api/threat.h"

namespace app_lib::engine::cloud {
namespace {

constexpr std::string_view kLogTarget = "app_lib::engine::cloud";

RwGuarded<std::vector<std::shared_ptr<const Detector>>>& detector_list() {
  static RwGuarded<std::vector<std::shared_ptr<const Detector>>> list;
  return list;
}

}  // namespace

std::expected<LookupResult, std::string> lookup_hashes(const api::ApiClient& client,
                                                       std::span<const std::string> hashes) {
  LookupResult result;
  if (hashes.empty()) return result;
  std::vector<api::ThreatLookupResult> answers;
  // 1,200 hashes go out as slices of 500, 500 and 200; the min keeps the last one inside the list.
  for (std::size_t start = 0; start < hashes.size(); start += kBatchSize) {
    auto batch =
        api::threat::lookup(client, hashes.subspan(start, std::min(kBatchSize, hashes.size() - start)));
    if (!batch) {
      api::logger(kLogTarget)->warn("Cloud hash lookup failed: {}", batch.error());
      return std::unexpected(batch.error());
    }
    for (auto& answer : *batch) answers.push_back(std::move(answer));
  }
  // Reached only when no batch failed, so a caller gets no partial map.
  for (auto& answer : answers) {
    if (!answer.known) continue;
    std::string key = text::ascii_lower(answer.hash);
    result.insert_or_assign(std::move(key), std::move(answer));
  }
  return result;
}

std::optional<api::ThreatLookupResult> result_for(const LookupResult& result, std::string_view hash) {
  const auto it = result.find(text::ascii_lower(hash));
  if (it == result.end()) return std::nullopt;
  return it->second;
}

bool register_detector(std::shared_ptr<const Detector> detector) {
  auto guard = detector_list().write();
  if (!guard) return false;
  (*guard)->push_back(std::move(detector));
  return true;
}

std::vector<std::shared_ptr<const Detector>> detectors_snapshot() {
  auto guard = detector_list().read();
  if (!guard) return {};
  // Copies the shared pointers under the read lock, so a caller can run the detectors after the
  // lock is released.
  return **guard;
}

}  // namespace app_lib::engine::cloud
