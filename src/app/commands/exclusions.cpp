/*
 * Keeps the exclusion list through whichever side is in force: the service while its link is up,
 * else the app's own table. Each command first gets the database and the link together and then
 * chooses by the link's state. The carried-over commands work on rows still in the app's table
 * after the move; they read them through one gate, hand them over in size-limited batches and
 * delete them locally only after the service has taken them.
 */
#include "app/commands/exclusions.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/scan.h"
#include "app/commands/settings.h"
#include "base/args.h"
#include "base/shared.h"
#include "engine/scanner/paths.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/settings.h"

namespace app_lib::commands::exclusions {

namespace {

using settings::ProtectionLink;

using Parts = settings::DatabaseAndLink;

std::expected<Parts, std::string> parts_of(ipc::Invoke& call) {
  return settings::database_and_link(call);
}

std::expected<std::vector<Exclusion>, std::string> own_rows(db::Database& database) {
  auto rows = db::exclusions::list(database);
  if (!rows) return std::unexpected(error_text(rows.error()));
  return std::move(*rows);
}

// The carried-over exclusions: the rows of the app's own table while the link
// is up and the app's data has moved into the service (the setting reads
// exactly "true"); none in every other case, so that the app's live list,
// which protects while the service is down, is never handed over or forgotten.
std::expected<std::vector<Exclusion>, std::string> carried_over(const Parts& p) {
  if (!p.link->is_up()) return std::vector<Exclusion>();
  // A setting that cannot be read or is absent counts as not moved. The rows then stay untouched,
  // and the commands built on this see an empty list instead of an error.
  auto moved = db::sqlite::get_setting(*p.database, kMovedAcrossKey);
  if (!moved || !*moved || **moved != "true") return std::vector<Exclusion>();
  return own_rows(*p.database);
}

// Deletes the rows by id, in order; the first failure is the answer.
std::expected<void, std::string> forget(db::Database& database, std::span<const Exclusion> rows) {
  for (const auto& row : rows) {
    // There is no transaction here: rows deleted before a failure stay deleted, and the rest
    // remain for the next call.
    if (auto removed = db::exclusions::remove(database, row.id); !removed)
      return std::unexpected(error_text(removed.error()));
  }
  return {};
}

}  // namespace

std::vector<std::vector<Exclusion>> split_exclusions_for_hand_over(std::span<const Exclusion> list) {
  std::vector<std::vector<Exclusion>> batches;
  std::size_t total = 0;
  for (const auto& exclusion : list) {
    const std::size_t length = codec::to_text(exclusion).size();
    // Such an exclusion could not fit even into an empty batch. It is skipped here and so stays in
    // the app's table.
    if (length > kHandOverBytes) continue;
    // The total already counts one separator after each earlier text, but none after the new one.
    // Two texts of 24,575 bytes give 24,576 + 24,575 = 49,151, which just fits; a second text of
    // 24,576 bytes would make 49,152 and open a new batch.
    if (batches.empty() || total + length > kHandOverBytes) {
      batches.emplace_back();
      total = 0;
    }
    batches.back().push_back(exclusion);
    total += length + 1;
  }
  return batches;
}

std::expected<std::vector<Exclusion>, std::string> hand_to_service(ipc::Invoke& call) {
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  if (!p->link->is_up()) return own_rows(*p->database);
  // A failing service request is answered as an error; the app's own rows are not shown in its
  // place, since they are not the list in force.
  return settings::ask_data_as<std::vector<Exclusion>>(*p->link, protection_service::ops::Exclusions{});
}

ipc::Answer list_exclusions(ipc::Invoke& call) {
  auto listed = hand_to_service(call);
  if (!listed) return std::unexpected(listed.error());
  return codec::to_value(*listed);
}

ipc::Answer add_excluded_folder(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(call.missing_state("app"));
  // Fetched before the picker opens, so a missing database or link is reported before the person
  // has chosen anything.
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  const auto chosen = pick_exclusion_folder(*call.app);
  // Closing the picker is no error: the page gets null and nothing changes.
  if (!chosen) return nullptr;
  // Refuses relative paths and address-like ones before the disk is asked about the folder.
  if (!chosen->is_absolute() || chosen->native().find("://") != std::string::npos)
    return std::unexpected(std::string(scan::kNotLocalFolder));
  const std::string folder = text::from_path(*chosen);
  std::error_code ec;
  if (!std::filesystem::is_directory(*chosen, ec))
    return std::unexpected(fmt::format("{} is not a folder.", folder));
  if (p->link->is_up()) {
    auto added =
        settings::ask_data_as<Exclusion>(*p->link, protection_service::ops::ExcludeFolder{folder});
    if (!added) return std::unexpected(added.error());
    return codec::to_value(*added);
  }
  // The check looks at the resolved folder, not the text as chosen, so a path that resolves into
  // the system folder is refused as well. It guards the app's own table only; with the link up the
  // service has already answered above.
  if (engine::scanner::is_windows_path(db::exclusions::resolved_folder(folder)))
    return std::unexpected(std::string(scan::kSystemFolder));
  auto added = db::exclusions::add_folder(*p->database, folder);
  if (!added) return std::unexpected(error_text(added.error()));
  return codec::to_value(*added);
}

ipc::Answer remove_exclusion(ipc::Invoke& call) {
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  // The id belongs to the list in force, so it is removed on the same side that list_exclusions
  // reads from.
  if (p->link->is_up()) {
    if (auto asked = settings::ask_done(*p->link, protection_service::ops::RemoveExclusion{*id}); !asked)
      return std::unexpected(asked.error());
    return nullptr;
  }
  if (auto removed = db::exclusions::remove(*p->database, *id); !removed)
    return std::unexpected(error_text(removed.error()));
  return nullptr;
}

ipc::Answer carried_over_exclusions(ipc::Invoke& call) {
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  auto rows = carried_over(*p);
  if (!rows) return std::unexpected(rows.error());
  return codec::to_value(*rows);
}

ipc::Answer keep_carried_over_exclusions(ipc::Invoke& call) {
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  auto rows = carried_over(*p);
  if (!rows) return std::unexpected(rows.error());
  auto batches = split_exclusions_for_hand_over(*rows);
  // Zero means there is nothing to hand over: no rows, a closed gate, or only rows too long for
  // any batch.
  if (batches.empty()) return std::uint32_t{0};
  // One batch per call. Its rows are deleted below, so the next call finds the following batch at
  // the front.
  const auto& batch = batches.front();
  auto taken = settings::ask_data_as<std::uint32_t>(*p->link,
                                                     protection_service::ops::ImportExclusions{batch});
  if (!taken) return std::unexpected(taken.error());
  // Must come after the service's answer: a failed hand-over then leaves every row in the app's
  // table. If the deletion fails, the service already has the batch and the remaining rows are
  // offered again.
  if (auto forgotten = forget(*p->database, batch); !forgotten) return std::unexpected(forgotten.error());
  return *taken;
}

ipc::Answer forget_carried_over_exclusions(ipc::Invoke& call) {
  auto p = parts_of(call);
  if (!p) return std::unexpected(p.error());
  auto rows = carried_over(*p);
  if (!rows) return std::unexpected(rows.error());
  // Takes all carried-over rows at once, including those too long to be handed over. With the link
  // down the list is empty, so nothing is deleted and the answer is still success.
  if (auto forgotten = forget(*p->database, *rows); !forgotten) return std::unexpected(forgotten.error());
  return nullptr;
}

void register_commands(CommandTable& table) {
  // The database, the folder picker and the service: blocking work.
  table.add("list_exclusions", CommandKind::Blocking, list_exclusions);
  table.add("add_excluded_folder", CommandKind::Blocking, add_excluded_folder);
  table.add("remove_exclusion", CommandKind::Blocking, remove_exclusion);
  table.add("carried_over_exclusions", CommandKind::Blocking, carried_over_exclusions);
  table.add("keep_carried_over_exclusions", CommandKind::Blocking, keep_carried_over_exclusions);
  table.add("forget_carried_over_exclusions", CommandKind::Blocking, forget_carried_over_exclusions);
}

}  // namespace app_lib::commands::exclusions

namespace app_lib::commands {

std::optional<std::filesystem::path> pick_exclusion_folder(App& app) {
  return app.shell().pick_folder(exclusions::kPickerTitle);
}

}  // namespace app_lib::commands
