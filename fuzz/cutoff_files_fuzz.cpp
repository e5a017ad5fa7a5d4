// Feeds arbitrary bytes to the readers of what the network cut-off takes from
// outside: a DNS answer from an adapter's server, the cut-off's state and
// tries files, and the packet filter's listing of the cut-off's table. Each
// gives a record or nothing, and a state that reads is written in a form that reads again.
#include <cstdint>
#include <span>
#include <string>

#include "base/records/cutoff_files.h"
#include "engine/cutoff/nft.h"
#include "engine/cutoff/resolve.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::network_cutoff;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)resolve::read_answer(bytes, size > 1 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0,
                             "api.example.com");
  (void)resolve::read_name(bytes, 12);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto state = app_lib::codec::from_text<State>(text)) {
    // What reads also writes, and the written text reads again.
    if (!app_lib::codec::from_text<State>(app_lib::codec::to_pretty_text(*state, 2))) __builtin_trap();
  }
  (void)app_lib::codec::from_text<Tries>(text);
  (void)nft::read_listing(text);
  return 0;
}
