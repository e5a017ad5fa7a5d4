/*
 * Decides who may set, change or remove the uninstall password, and then writes or deletes the
 * lock file. Each changing request first passes the company check and then its own proof: the
 * current hash for setting and removing, a signed-in account for a reset. Checks return an error
 * text that goes to the caller unchanged. The lock is read from the file anew in every check, so
 * no copy is held in memory. The parts are shared by the four registered handlers.
 */
#include "service/protection/requests_uninstall_lock.h"

#include <fmt/format.h>

#include "base/secret_compare.h"
#include "engine/fleet/enrollment.h"
#include "engine/uninstall_lock/lock.h"
#include "net/api/account.h"
#include "service/protection/host.h"
#include "service/protection/requests_util.h"

namespace app_lib::protection_service::uninstall_lock {
namespace {

std::unexpected<std::string> refused(std::string_view text) { return std::unexpected(std::string(text)); }

// The checks a removal makes, then the removal.
Handled remove_after(const std::expected<void, std::string>& checked, const std::filesystem::path& folder) {
  // The result of the checks is handed in, so both kinds of removal share this one place where the
  // file is deleted.
  if (!checked) return std::unexpected(checked.error());
  if (auto removed = remove_lock_file(folder); !removed) return std::unexpected(removed.error());
  return Reply::done();
}

}  // namespace

// Both conditions must hold for a refusal: the computer is enrolled and the stored lock is marked
// as managed. A managed lock on a computer that is no longer enrolled is therefore not refused
// here.
std::expected<void, std::string> refuse_if_company_set(const UninstallLockParts& parts) {
  if (!parts.enrolled || !parts.enrolled()) return {};
  const auto stored = read_lock_file(parts.folder);
  if (stored && stored->managed) return refused(kCompanySet);
  return {};
}

std::expected<void, std::string> check_proof(const std::filesystem::path& folder,
                                             const std::optional<std::string>& proof) {
  const auto stored = read_lock_file(folder);
  if (!stored) return {};
  // A missing proof is refused with the same text as a wrong one. With no lock read, the function
  // has already returned, so a first password needs no proof.
  if (!proof || !same_secret(*proof, stored->hash)) return refused(kNotCurrent);
  return {};
}

std::expected<void, std::string> check_account(const UninstallLockParts& parts, std::string_view token) {
  const auto stored = read_lock_file(parts.folder);
  if (!stored) return {};
  if (!parts.profile) return refused(kCannotCheckAccount);
  const auto account = parts.profile(token);
  // An empty account name counts as a failed check. Otherwise it could equal an empty account in
  // the stored lock.
  if (!account || account->empty()) return refused(kCannotCheckAccount);
  if (*account != stored->account) return refused(kOtherAccount);
  return {};
}

std::optional<Handled> handle_uninstall_lock_request(UninstallLockParts& parts, const Request& request,
                                                     const Caller&) {
  const auto& v = request.value;
  if (request.is<ops::UninstallLockStatus>()) return host::data_reply(uninstall_lock::status(parts.folder));
  if (const auto* op = std::get_if<ops::UninstallLockSet>(&v)) {
    if (auto checked = refuse_if_company_set(parts); !checked) return Handled(std::unexpected(checked.error()));
    if (auto checked = check_proof(parts.folder, op->proof); !checked)
      return Handled(std::unexpected(checked.error()));
    // A lock marked as managed cannot come in by this request: it would count as the company's,
    // and on an enrolled computer the person could then no longer change it.
    if (op->lock.managed || !op->lock.is_valid()) return Handled(refused(kNotSaved));
    if (auto written = write_lock_file(parts.folder, op->lock); !written)
      return Handled(std::unexpected(written.error()));
    return Handled(Reply::done());
  }
  if (const auto* op = std::get_if<ops::UninstallLockRemove>(&v)) {
    auto checked = refuse_if_company_set(parts);
    // The second check runs only after the first has passed, so the first refusal's text is the
    // one that is answered.
    if (checked) checked = check_proof(parts.folder, op->proof);
    return remove_after(checked, parts.folder);
  }
  if (const auto* op = std::get_if<ops::UninstallLockReset>(&v)) {
    auto checked = refuse_if_company_set(parts);
    // With a company refusal the account is not looked up, so the token is not sent anywhere.
    if (checked) checked = check_account(parts, op->token);
    return remove_after(checked, parts.folder);
  }
  return std::nullopt;
}

void apply_acknowledged_lock(const std::filesystem::path& folder, const std::optional<fleet::CompanyLock>& company,
                             const std::function<void(const std::string&)>& log_line) {
  // An answer without a company lock leaves the lock file as it is; it does not mean that a lock
  // should be removed.
  if (!company) return;
  auto applied = apply_company_lock(folder, *company);
  if (!applied && log_line) log_line("the company's uninstall password was not applied: " + applied.error());
}

std::shared_ptr<UninstallLockParts> parts_of(host::ProtectionHost& host) {
  auto parts = std::make_shared<UninstallLockParts>();
  parts->folder = host.data_folder;
  if (const std::shared_ptr<db::Database> database = host.database)
    parts->enrolled = [database] { return fleet::device_token(*database).has_value(); };
  // The host must be owned by a shared_ptr, or this weak pointer stays empty and each profile
  // request answers that the connection is not ready. Held weakly, the host is not kept alive by
  // its own handlers.
  const std::weak_ptr<host::ProtectionHost> weak = host.weak_from_this();
  parts->profile = [weak](std::string_view token) -> std::expected<std::string, std::string> {
    // The locked pointer keeps the host, and with it the client, alive until the request has
    // ended.
    auto held = weak.lock();
    if (!held || !held->api) return std::unexpected(std::string("the service's connection is not ready"));
    return api::account::profile(*held->api, token);
  };
  return parts;
}

void add_uninstall_lock_handlers(DispatchParts& dispatch, std::shared_ptr<UninstallLockParts> parts) {
  for (const std::string_view op :
       {"uninstall_lock_status", "uninstall_lock_set", "uninstall_lock_remove", "uninstall_lock_reset"}) {
    // Each handler holds a share of the same parts, which live as long as one of the handlers
    // does.
    dispatch.more_handlers[std::string(op)] = [parts](const Request& request, const Caller& caller,
                                                      const host::PathScope&) -> Handled {
      if (auto answered = handle_uninstall_lock_request(*parts, request, caller)) return std::move(*answered);
      return std::unexpected(fmt::format("The protection service does not answer {} requests.",
                                         request_op_name(request)));
    };
  }
}

}  // namespace app_lib::protection_service::uninstall_lock
