// The desktop app's side of moving its data into the protection service.
// Earlier releases kept the quarantine vault, threat log, scan history,
// schedule, statistics and company enrolment in the app; the service owns
// them now. Once the service answers, the app sends them across with the
// import requests, once; about two weeks later it removes its old copies of
// quarantined files that the service says it holds.
//
// The app's own settings (in the app's database) remember the progress:
// `service.moved_across` is "true" once the move finished, `service.move_tries`
// counts attempts that left something behind, `service.old_copies_since` is
// when the old copies were first looked at after the move.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "base/records/protection_pipe.h"
#include "engine/vault/vault.h"
#include "net/pipe/transport.h"
#include "store/db/database.h"

namespace app_lib::protection_service::migration {

inline constexpr std::string_view kTarget = "app_lib::protection_service::migration";
inline constexpr std::string_view kMovedAcrossKey = "service.moved_across";
inline constexpr std::string_view kMoveTriesKey = "service.move_tries";
inline constexpr std::string_view kOldCopiesSinceKey = "service.old_copies_since";
// The JSON bytes of the rows of one import request, each counted with one
// more for its separator: far below the pipe's request limit.
inline constexpr std::size_t kChunkBytes = 49151;
inline constexpr std::uint32_t kMostRows = 5000;
// Attempts that may end unfinished because something stayed behind.
inline constexpr std::uint64_t kUnfinishedTries = 2;
inline constexpr std::int64_t kOldCopiesWait = 1209600;  // 14 days
inline constexpr std::int64_t kTidyPause = 21600;        // 6 hours

// The outcome of one move attempt. `left_behind` counts items the service
// refused, tables of the app that could not be read, and a company enrolment
// that was not taken over.
struct Moved {
  std::uint64_t items = 0;
  std::uint64_t left_behind = 0;
  bool finished = false;
  bool operator==(const Moved&) const = default;
};

// The outcome of one tidy attempt.
struct Tidied {
  std::uint64_t removed = 0;
  std::uint64_t kept = 0;
  bool vault_gone = false;
  bool operator==(const Tidied&) const = default;
};

// "Moved { items: 3, left_behind: 0, finished: true }" and the same for Tidied.
std::string debug_text(const Moved& moved);
std::string debug_text(const Tidied& tidied);

// Splits rows into requests: each row measured as its JSON text; a row longer
// than kChunkBytes is left out; a chunk takes rows while the sum of their
// lengths plus one each stays at most kChunkBytes.
template <class Row>
std::vector<std::vector<Row>> chunk_rows(std::span<const Row> rows);

// Asks the service once: a refusal becomes an error with its reason, any
// other answer counts as success.
std::expected<void, std::string> send(const PipeTransport& link, const Request& request);

// The app's company enrolment as it is handed over; without `read` there is
// nothing to hand over.
struct EnrollmentStore {
  std::function<std::expected<std::optional<fleet::FleetHandOver>, std::string>()> read;
  std::function<void()> clear;
};

// Hands the enrolment over: true when there was none, or the service took it
// (or decided to keep its own), after which the app's copy is cleared; false
// when the service did not keep it (the app keeps its copy).
std::expected<bool, std::string> hand_over_enrollment(const PipeTransport& link,
                                                      const EnrollmentStore& store);

// One move attempt. A failed ask ends it with the ask's error; a table of the
// app that does not read is passed over (and counted as left behind), so the
// others still move.
std::expected<Moved, std::string> move_across(db::Database& database, engine::vault::Vault& vault,
                                              const PipeTransport& link,
                                              const EnrollmentStore& enrollment = {});

// One tidy attempt of the old vault, only after the move and 14 days after
// the first look.
std::expected<Tidied, std::string> tidy_old_vault(db::Database& database, engine::vault::Vault& vault,
                                                  const PipeTransport& link, DateTime now);

// Move: the app's data goes across (its enrolment with it); Tidy: the old
// vault is tidied; HandOver: once the move finished, an enrolment the app made
// later, while the service was not running, goes across by itself.
enum class AttemptKind { Move, Tidy, HandOver };

struct Attempt {
  AttemptKind kind = AttemptKind::Move;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<engine::vault::Vault> vault;
  std::shared_ptr<const PipeTransport> link;
  EnrollmentStore enrollment;
};

// The attempt's thread body: runs it and logs its outcome.
void run(const Attempt& attempt);

// Whether the store holds an enrolment to hand over (a store that does not
// read holds none).
bool enrollment_waiting(const EnrollmentStore& store);

// Called by the link's watch every 10 seconds: decides whether an attempt is
// due (a move every tick until it finished; after it, the app's enrolment at
// most once a minute while it holds one, else a tidy at most every 6 hours)
// and starts it on a thread of its own, one at a time. Gives whether it
// started one.
bool tick(std::shared_ptr<db::Database> database, std::shared_ptr<engine::vault::Vault> vault,
          std::shared_ptr<const PipeTransport> link, EnrollmentStore enrollment = {});

}  // namespace app_lib::protection_service::migration
