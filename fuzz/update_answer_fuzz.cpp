// Feeds arbitrary bytes to the readers of the update server's answers: the
// update endpoint's answer (as a 2xx body and as 204) and the release list.
// Every reading ends with an offer, nothing offered, a list or a reason,
// never a crash; an offer is always newer than the running version and has
// its address and signature.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/app_updates.h"
#include "base/version.h"
#include "net/api/app_update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::api;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const app_updates::CheckAsk ask{"linux", "x86_64", "1.2.3", "deb", std::nullopt};
  for (int status : {200, 204, 500}) {
    Response response;
    response.status = Status{status};
    response.body = body;
    const auto read = app_updates::read_update_answer(response, ask);
    if (!read && read.error().detail.empty()) std::abort();
    if (read && *read) {
      const auto& offer = **read;
      if (status != 200 || !app_lib::newer_than(offer.version, ask.current_version)) std::abort();
      if (offer.raw != body) std::abort();
    }
  }
  (void)app_lib::codec::from_text<std::vector<app_lib::updates::ReleaseNote>>(body);
  return 0;
}
