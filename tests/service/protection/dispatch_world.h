// A protection service's request handling over a temporary data folder: its
// database, a vault with a plain test key, a rule engine and a file-hash
// cache, and a computer with two people, Ann and Bob, whose profile folders
// lie in the temporary folder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/cache/file_hash_cache.h"
#include "engine/cache/file_hashes.h"
#include "engine/rules/engine.h"
#include "engine/vault/vault.h"
#include "service/protection/dispatch.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::dispatch_testing {

inline constexpr std::string_view kAnnSid = "S-1-22-1-1000";
inline constexpr std::string_view kBobSid = "S-1-22-1-1001";

inline Caller bob_caller(std::uint32_t session = 3) {
  return {std::string(kBobSid), session, false, 4242};
}
inline Caller ann_caller() {
  return {std::string(kAnnSid), 2, false, 4343};
}
inline Caller admin_caller(std::uint32_t session = 3) {
  return {"S-1-5-18", session, true, 1};
}

class DispatchWorld {
 public:
  DispatchWorld() {
    std::filesystem::create_directories(ann_home());
    std::filesystem::create_directories(bob_home());
    parts->database = db::testing::open_or_fail(temp / "data");
    const auto same = [](std::span<const std::uint8_t> data) {
      return std::expected<engine::vault::Bytes, std::string>(engine::vault::Bytes(data.begin(), data.end()));
    };
    auto vault = engine::vault::Vault::load_or_create_key(temp / "service", same, same);
    if (vault) parts->vault = *vault;
    parts->rules = engine::yara::YaraEngine::create(temp / "rules");
    if (auto cache = engine::cache::FileHashCache::open(*parts->database)) parts->cache = *cache;
    parts->profiles = [this] {
      return std::vector<host::UserProfile>{{std::string(kAnnSid), ann_home().string()},
                                            {std::string(kBobSid), bob_home().string()}};
    };
    // The people's scans read with this test's own rights, unless a test
    // gives a person of its own.
    parts->person_of = [](const Caller&) {
      return std::optional<platform::user_access::Identity>(platform::user_access::Identity{
          static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid()), {}});
    };
  }

  std::filesystem::path ann_home() const { return temp / "home" / "ann"; }
  std::filesystem::path bob_home() const { return temp / "home" / "bob"; }

  host::PathScope scope_of(const Caller& caller) const {
    return host::PathScope::for_caller(parts->profiles(), caller.user_sid, caller.is_admin);
  }

  Reply send(const Request& request, const Caller& caller) {
    return dispatch_request(*parts, request, caller);
  }
  // The handler alone, past the administrator gate.
  Handled handle(const Request& request, const Caller& caller) {
    return host::handle_request(*parts, request, caller, scope_of(caller), std::chrono::steady_clock::now());
  }

  // Waits (at most a minute) until the shared scan is no longer running.
  bool scan_finished() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = parts->state->scan->with([](engine::scanner::ScanState& s) { return s.status; });
      if (status && *status != engine::scanner::ScanStatus::Scanning &&
          *status != engine::scanner::ScanStatus::Paused)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  test_support::TempFolder temp;
  std::shared_ptr<DispatchParts> parts = std::make_shared<DispatchParts>();
};

// The reason of a refusal, or a note of what came instead.
inline std::string refusal_of(const Reply& reply) {
  if (const auto* refused = std::get_if<reply::Refused>(&reply.value)) return refused->reason;
  return "not refused: " + reply_debug(reply);
}
inline std::string refusal_of(const Handled& handled) {
  if (!handled) return handled.error();
  return refusal_of(*handled);
}
// The data of a data reply (null when there is none).
inline json::Value data_of(const Handled& handled) {
  if (!handled) return json::Value("refused: " + handled.error());
  if (const auto* data = std::get_if<reply::Data>(&handled->value)) return data->data;
  return json::Value();
}

}  // namespace app_lib::protection_service::dispatch_testing
