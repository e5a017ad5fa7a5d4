// Feeds arbitrary bytes to the readers of stored lists: the backup index and a
// removal journal read element by element. Whatever the input, reading must end
// with the entries that read (and a report of the others) or a clear error; an
// entry that was read must write out and read back to the same entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/records/backup.h"
#include "base/records/lenient_list.h"
#include "base/records/removal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto index = engine::backup::read_backup_index(text)) {
    auto again = engine::backup::read_backup_index(engine::backup::backup_index_text(index->index));
    if (!again || again->index != index->index || !again->complete()) std::abort();
  }

  if (auto journal = codec::read_lenient_list<engine::watching::remove::Removed>(text)) {
    for (const auto& bad : journal->bad) {
      if (bad.error.empty() || bad.text.empty()) std::abort();
    }
    auto again =
        codec::from_text<std::vector<engine::watching::remove::Removed>>(codec::to_text(journal->items));
    if (!again || *again != journal->items) std::abort();
  }
  return 0;
}
