// Feeds arbitrary bytes, as one read of a connection to the sign-in's
// loopback listener, to the judge of the browser's callback: every request is
// answered, and a callback is taken only with the right state and a token.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/commands/sign_in_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kState = "0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c11";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto judged = app_lib::commands::auth::judge_request(text, kState);
  if (judged.answer.empty() || !judged.answer.starts_with("HTTP/1.1 ")) std::abort();
  using Kind = app_lib::commands::auth::Judgement::Kind;
  if (judged.kind == Kind::Accepted && judged.callback.token.empty()) std::abort();
  if (judged.kind == Kind::Accepted && text.find(kState) == std::string_view::npos) std::abort();
  if (judged.kind == Kind::Refused && judged.error.empty()) std::abort();
  return 0;
}
