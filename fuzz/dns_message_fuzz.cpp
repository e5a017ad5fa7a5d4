// Feeds arbitrary bytes to what the local DNS filter reads from outside: a
// query as a client sends it (its question, the answers written from it, the
// decision for its name, the look-alike test), the feed body as the server
// sends it, and list.json. None may read past the bytes given, and the
// answers written from a question always repeat it.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/records/record.h"
#include "base/records/web_filter.h"
#include "engine/web_protection/dns_message.h"
#include "engine/web_protection/list_files.h"
#include "engine/web_protection/lookalike.h"
#include "engine/web_protection/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dns = app_lib::dns;
  namespace wp = app_lib::web_protection;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto question = dns::read_question(bytes)) {
    if (question->end > size) __builtin_trap();
    const auto code = dns::answer_with_code(bytes, *question, dns::kServFail);
    const auto null = dns::null_answer(bytes, *question);
    if (code.size() != question->end || null.size() < question->end) __builtin_trap();
    if (!dns::answers_question(null, bytes, *question)) __builtin_trap();
    if (auto host = wp::public_host(question->name)) (void)wp::lookalike::check(*host);
    // Written over the query in a buffer of its own size, the answers are the
    // same or not written at all.
    std::vector<std::uint8_t> slot(bytes.begin(), bytes.end());
    const std::size_t written = dns::write_null_answer(slot, *question);
    if (written != 0 && !std::equal(null.begin(), null.end(), slot.begin(), slot.begin() + written)) __builtin_trap();
    if (written == 0 && !std::equal(slot.begin(), slot.end(), bytes.begin())) __builtin_trap();
    dns::Question reused;
    if (!dns::read_question_into(bytes, reused) || reused != *question) __builtin_trap();
  }
  (void)wp::feed::parse(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto list = app_lib::codec::from_text<wp::ListFile>(text)) (void)wp::ListTables::build(*list);
  return 0;
}
