#include "service/protection/uninstall_check.h"

#include "engine/uninstall_lock/lock.h"
#include "platform/system/paths.h"
#include "service/protection/host.h"
#include "service/update/helpers.h"

namespace app_lib::protection_service::uninstall_lock {

CheckPlaces this_computer() {
  CheckPlaces places;
  if (auto data = platform::folders().data; !data.empty()) places.machine_data = std::move(data);
  places.trusted = [](const std::filesystem::path& folder) { return update_service::win::folder_owner_trusted(folder); };
  return places;
}

int uninstall_check(const CheckPlaces& places, std::string_view product, bool silent, const Ask& ask) {
  if (!places.machine_data) return kRemovalMayGoOn;
  // The folder is looked at as it is: a folder anyone else could have made is
  // not the service's, and a lock in it binds nothing.
  const auto folder = *places.machine_data / host::kServiceFolder;
  if (!places.trusted || !places.trusted(folder)) return kRemovalMayGoOn;
  const auto lock = read_lock_file(folder);
  if (!lock) return kRemovalMayGoOn;
  if (silent) return kNobodyToAsk;
  if (!ask) return kRemovalStopped;
  return ask(product, *lock) ? kRemovalMayGoOn : kRemovalStopped;
}

int uninstall_check(std::string_view product, bool silent, const Ask& ask) {
  return uninstall_check(this_computer(), product, silent, ask);
}

}  // namespace app_lib::protection_service::uninstall_lock
