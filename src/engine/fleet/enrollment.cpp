#include "engine/fleet/enrollment.h"

#include <algorithm>
#include <atomic>

#include "base/digest.h"
#include "base/log.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "engine/fleet/sections.h"
#include "engine/usage/sharing.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/system/paths.h"
#include "store/db/reviewed.h"
#include "store/db/settings.h"

namespace app_lib::fleet {

namespace {

namespace sq = db::sqlite;
using sq::SealPurpose;

// Fixed for good: the console knows this computer by its machine id, and the
// companies left are remembered by these digests.
constexpr std::string_view kMachineIdLabel = "corvantis-fleet-machine:1:";
constexpr std::string_view kTokenLeftLabel = "corvantis-fleet-token-left:1:";
constexpr std::string_view kSealedPrefix = "dpapi1:";

// Set once a token that does not open has been logged in this process.
std::atomic<bool> g_told_broken{false};

std::shared_ptr<spdlog::logger> fleet_log() {
  return log::logger("app_lib::fleet");
}

// A setting's text; a missing key, a failed read and the empty text are all
// "not set".
std::optional<std::string> setting(db::Database& db, std::string_view key) {
  auto read = sq::get_setting(db, key);
  if (!read || !*read || (*read)->empty()) return std::nullopt;
  return std::move(**read);
}

void write(db::Database& db, std::string_view key, std::string_view value) {
  (void)sq::set_setting(db, key, value);
}

bool is_sealed_text(std::string_view text) {
  return text.size() >= kSealedPrefix.size() && text.starts_with(kSealedPrefix);
}

// A plain value opened as the stored token: not sealed is the token itself.
sq::SealedOpening open_plain(std::string_view plain) {
  auto opening = sq::open_sealed_value(plain, SealPurpose::FleetDeviceToken);
  if (opening.kind == sq::SealedOpening::Kind::NotSealed) {
    return {sq::SealedOpening::Kind::Opened, std::string(plain), {}};
  }
  return opening;
}

// Changes a stored list of texts in one write transaction.
bool change_string_list(db::Database& db, std::string_view key,
                        const std::function<bool(std::vector<std::string>&)>& change) {
  return static_cast<bool>(sq::update_list_setting(db, key, [&](const std::optional<std::string>& stored) {
    std::vector<std::string> list;
    bool unreadable = false;
    if (stored && !stored->empty()) {
      auto parsed = sq::parse_string_list(*stored, key);
      if (parsed) {
        list = std::move(*parsed);
      } else {
        unreadable = true;
      }
    }
    if (!change(list)) return sq::ListChange{std::nullopt, false};
    return sq::ListChange{sq::string_list_text(list), unreadable};
  }));
}

}  // namespace

TokenState unseal_token(db::Database& db) {
  const auto plain = setting(db, kDeviceTokenKey);
  const auto sealed = setting(db, kDeviceTokenSealedKey);
  if (sealed) {
    auto opening = sq::open_sealed_value(*sealed, SealPurpose::FleetDeviceToken);
    if (opening.kind == sq::SealedOpening::Kind::Opened) return OpenToken{std::move(opening.value)};
    if (!(plain && !is_sealed_text(*plain))) {
      if (opening.kind == sq::SealedOpening::Kind::NotSealed) return BrokenToken{"it is not sealed"};
      return BrokenToken{std::move(opening.error)};
    }
  }
  if (plain) {
    auto opening = open_plain(*plain);
    if (opening.kind == sq::SealedOpening::Kind::Opened) return OpenToken{std::move(opening.value)};
    return BrokenToken{std::move(opening.error)};
  }
  return NoToken{};
}

std::optional<std::string> device_token(db::Database& db) {
  auto state = unseal_token(db);
  if (auto* open = std::get_if<OpenToken>(&state)) return std::move(open->token);
  if (auto* broken = std::get_if<BrokenToken>(&state)) {
    if (!g_told_broken.exchange(true)) {
      fleet_log()->error(
          "This computer's company enrollment does not open on this account ({}); it is kept, and nothing is "
          "reported until it is joined again",
          broken->reason);
    }
  }
  return std::nullopt;
}

void forget_token_warning() {
  g_told_broken.store(false);
}

std::expected<void, std::string> seal_token(db::Database& db, std::string_view token) {
  // The token is kept sealed or not at all: a copy in the clear would open for
  // anyone who can read the settings file.
  auto sealed = sq::seal_value(token, SealPurpose::FleetDeviceToken);
  if (!sealed) {
    fleet_log()->warn("The company enrollment could not be sealed; it is kept as before: {}", sealed.error());
    return std::unexpected(sealed.error());
  }
  if (auto written = sq::set_setting(db, kDeviceTokenSealedKey, *sealed); !written) {
    fleet_log()->warn("The company enrollment could not be kept sealed; it is kept as before");
    return std::unexpected(written.error().display());
  }
  write(db, kDeviceTokenKey, "");
  return {};
}

void store_sealed_token(db::Database& db) {
  const auto plain = setting(db, kDeviceTokenKey);
  if (!plain) return;
  auto opened = open_plain(*plain);
  if (opened.kind != sq::SealedOpening::Kind::Opened) return;
  const std::string token = std::move(opened.value);
  if (const auto sealed = setting(db, kDeviceTokenSealedKey)) {
    auto opening = sq::open_sealed_value(*sealed, SealPurpose::FleetDeviceToken);
    if (opening.kind == sq::SealedOpening::Kind::Opened && opening.value == token) write(db, kDeviceTokenKey, "");
    return;
  }
  auto sealed = sq::seal_value(token, SealPurpose::FleetDeviceToken);
  if (!sealed) {
    fleet_log()->warn("The company enrollment could not be sealed; it stays as it was: {}", sealed.error());
    return;
  }
  if (auto written = sq::set_setting(db, kDeviceTokenSealedKey, *sealed); !written) {
    fleet_log()->warn("The company enrollment could not be sealed; it stays as it was: {}",
                      written.error().display());
    return;
  }
  auto back = unseal_token(db);
  if (auto* open = std::get_if<OpenToken>(&back); open && open->token == token) {
    write(db, kDeviceTokenKey, "");
    fleet_log()->info("The company enrollment is sealed for this account");
  } else {
    write(db, kDeviceTokenSealedKey, "");
    fleet_log()->warn("The company enrollment, sealed, did not read back as the same token; it stays as it was");
  }
}

std::string machine_id_of(std::string_view seed) {
  return digest::sha256_hex(std::string(kMachineIdLabel) + std::string(seed));
}

std::string machine_seed_from(db::Database& db, const std::optional<std::string>& reg_output,
                              const std::filesystem::path& seed_file) {
  if (reg_output) {
    std::string_view rest = *reg_output;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.find("MachineGuid") == std::string_view::npos) continue;
      const std::string_view trimmed = text::trim_ascii(line);
      const auto space = trimmed.find_last_of(" \t\n\v\f\r");
      const std::string_view word = space == std::string_view::npos ? trimmed : trimmed.substr(space + 1);
      if (word.size() >= 32) return machine_id_of(word);
      break;
    }
  }
  // The service's seed, which every process of this computer reads.
  if (auto shared = service_machine_seed(seed_file)) return machine_id_of(*shared);
  if (auto stored = setting(db, kMachineSeedKey)) return machine_id_of(*stored);
  const std::string seed = new_uuid();
  write(db, kMachineSeedKey, seed);
  return machine_id_of(seed);
}

std::string machine_seed(db::Database& db) {
  hidden::Command command;
  // By its full path: a program of that name planted earlier on a search path
  // must never run in its place.
  command.program = hidden::tool_path("reg");
  command.args = {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"};
  command.creation_flags = hidden::kCreateNoWindow;
  std::optional<std::string> output;
  if (auto ran = hidden::run_with_timeout(std::move(command), std::chrono::seconds(30))) {
    output = text::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(ran->stdout_bytes.data()), ran->stdout_bytes.size()));
  }
  return machine_seed_from(db, output, machine_seed_file());
}

std::filesystem::path machine_seed_file() {
  const auto folder = platform::folders().data;
  if (folder.empty()) return {};
  return folder / kMachineSeedFileName;
}

std::optional<std::string> service_machine_seed(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  // A seed is 36 characters; anything much longer is not one.
  auto text = platform::fs::read_text_up_to(file, 256);
  if (!text) return std::nullopt;
  const std::string_view seed = text::trim_ascii(*text);
  if (!is_hyphenated_uuid(seed)) return std::nullopt;
  return text::ascii_lower(seed);
}

void keep_service_machine_seed(db::Database& db, const std::filesystem::path& file) {
  if (file.empty()) return;
  const auto kept = service_machine_seed(file);
  std::string seed;
  if (kept) {
    seed = *kept;
  } else if (auto stored = setting(db, kMachineSeedKey); stored && is_hyphenated_uuid(*stored)) {
    seed = text::ascii_lower(*stored);
  } else {
    seed = new_uuid();
  }
  if (setting(db, kMachineSeedKey) != seed) write(db, kMachineSeedKey, seed);
  if (kept) return;
  const auto keep = [&]() -> std::expected<void, IoError> {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    auto made = platform::fs::NewFile::create(file, 0644, platform::fs::NewFile::Temp::Fixed);
    if (!made) return std::unexpected(made.error());
    const std::string line = seed + "\n";
    if (auto written = made->write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
        !written)
      return std::unexpected(written.error());
    // Every account's app reads it, whatever the service's file mask.
    if (auto opened = made->set_permissions(0644); !opened) return std::unexpected(opened.error());
    return made->commit();
  };
  if (auto done = keep(); !done)
    fleet_log()->warn("This computer's fallback id could not be kept for the app ({}): {}", file.string(),
                      done.error().display());
}

std::string token_left_digest(std::string_view token) {
  return digest::sha256_hex(std::string(kTokenLeftLabel) + std::string(token));
}

std::vector<std::string> tokens_left_list(db::Database& db) {
  return sq::read_string_list(db, kTokensLeftKey);
}

void tokens_left(db::Database& db) {
  const auto token = device_token(db);
  if (!token) return;
  const std::string digest = token_left_digest(*token);
  change_string_list(db, kTokensLeftKey, [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), digest) == list.end()) list.push_back(digest);
    if (list.size() > kTokensLeftKept) list.erase(list.begin(), list.end() - kTokensLeftKept);
    return true;
  });
}

std::vector<std::string> joined_by(db::Database& db) {
  return sq::read_string_list(db, kJoinedByKey);
}

bool add_joined_by(db::Database& db, std::string_view person) {
  return change_string_list(db, kJoinedByKey, [&](std::vector<std::string>& list) {
    if (std::find(list.begin(), list.end(), person) != list.end()) return false;
    list.emplace_back(person);
    return true;
  });
}

bool joined_by_contains(db::Database& db, std::string_view person) {
  if (person.empty()) return true;
  const auto list = joined_by(db);
  return std::find(list.begin(), list.end(), person) != list.end();
}

void forget_declined_invitation(db::Database& db) {
  write(db, kInvitationDeclinedKey, "");
}

void clear_sent_marks(db::Database& db) {
  write(db, kThreatsSentKey, "");
  write(db, kReviewsToSendKey, "");
  (void)sq::add_console_waiting(db, {});
  usage_company::forget(db);
  write(db, "fleet_location", "");
}

void clear_enrollment(db::Database& db) {
  for (const auto& person : sq::read_string_list(db, kProgramsByKey))
    write(db, std::string(kProgramsOfPrefix) + person, "");
  for (std::string_view key :
       {kDeviceTokenKey, kDeviceTokenSealedKey, kOrgNameKey, kDeviceIdKey, kLastReportAtKey, kEnrolledAtKey,
        kJoinedByKey, kMemberSinceKey, kProgramsByKey, std::string_view("fleet_programs_sent"), kQuickFixesKey,
        kWebBlocksKey, kWebProtectionCompanyKey, kOwnKey, std::string_view("fleet_watching"),
        std::string_view("fleet_watching_sent"), std::string_view("fleet_watching_told")})
    write(db, key, "");
  clear_sent_marks(db);
}

std::optional<FleetHandOver> enrollment_for_hand_over(db::Database& db) {
  auto token = device_token(db);
  if (!token) return std::nullopt;
  return FleetHandOver{std::move(*token), setting(db, kOrgNameKey), setting(db, kDeviceIdKey),
                       setting(db, kEnrolledAtKey), setting(db, kLastReportAtKey)};
}

TakenOver take_over_app_enrollment(db::Database& db, const FleetHandOver& handed) {
  const auto left = tokens_left_list(db);
  if (std::find(left.begin(), left.end(), token_left_digest(handed.token)) != left.end()) return TakenOver::Left;
  const auto org = setting(db, kOrgNameKey);
  const bool same = org ? handed.organization == org : !handed.organization.has_value();
  const auto own = unseal_token(db);
  if (const auto* open = std::get_if<OpenToken>(&own)) {
    if (open->token == handed.token) return TakenOver::Held;
    return same ? TakenOver::SameCompany : TakenOver::OtherCompany;
  }
  if (std::holds_alternative<BrokenToken>(own)) {
    if (!same) return TakenOver::NotKept;
    fleet_log()->warn("The company enrollment here does not open; the app's copy of the same company's takes its place");
  }
  if (auto sealed = seal_token(db, handed.token); !sealed) {
    fleet_log()->error("The company enrollment handed over could not be kept: {}", sealed.error());
    return TakenOver::NotKept;
  }
  if (handed.organization) write(db, kOrgNameKey, *handed.organization);
  if (handed.device_id) write(db, kDeviceIdKey, *handed.device_id);
  if (handed.enrolled_at) write(db, kEnrolledAtKey, *handed.enrolled_at);
  if (handed.last_report) write(db, kLastReportAtKey, *handed.last_report);
  if (device_token(db) == handed.token) return TakenOver::Held;
  fleet_log()->error("The company enrollment handed over did not read back as kept");
  return TakenOver::NotKept;
}

}  // namespace app_lib::fleet
