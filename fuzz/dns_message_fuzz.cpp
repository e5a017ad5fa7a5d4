// Feeds arbitrary bytes to what the local DNS filter reads from outside: a
// query as a client sends it (its question, the answers written from it, the
// decision for its name, the look-alike test), the feed body as the server
// sends it, and list.json. None may read past the bytes given, and the
// answers written from a question always repeat it.
#include <cstdint>
#include <span>
#include <string_view>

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
  }
  (void)wp::feed::parse(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto list = app_lib::codec::from_text<wp::ListFile>(text)) (void)wp::ListTables::build(*list);
  return 0;
}
