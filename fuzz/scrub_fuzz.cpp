// Feeds arbitrary bytes to the scrubber and to the problem store's file
// reader. Whatever the input, scrubbing must give valid UTF-8 whose
// extension hint and secret rules also hold up; a store file that reads must
// write out and read back to the same content, and merging its problems must
// keep the store's caps.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/shared.h"
#include "net/error_report/scrub.h"
#include "net/error_report/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib;
  using namespace app_lib::error_report;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string scrubbed = scrub(text);
  if (!text::decode_utf8(scrubbed)) std::abort();
  if (!text::decode_utf8(scrub_secrets(text))) std::abort();
  // A home of the account database outside /home, as some computers keep them.
  static const std::string kHomes[] = {"/srv/homes/ann"};
  if (!text::decode_utf8(scrub(text, kHomes))) std::abort();
  if (!text::decode_utf8(extension_hint(text))) std::abort();
  if (first_chars(scrubbed, 16).size() > 64) std::abort();

  if (auto file = read_store_file(text)) {
    auto again = read_store_file(store_file_text(*file));
    if (!again || *again != *file) std::abort();
    Queue queue;
    for (auto& p : file->problems) merge_problem(queue, p);
    if (queue.problems.size() > kMaxProblems) std::abort();
    for (const auto& p : queue.problems) {
      if (p.count == 0 || p.kind.size() > 40 || !text::decode_utf8(p.message)) std::abort();
    }
    if (!read_store_file(store_file_text(StoreFile{queue.problems, queue.suppressed, std::nullopt})))
      std::abort();
  }
  return 0;
}
