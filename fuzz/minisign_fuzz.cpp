// Feeds arbitrary bytes to the minisign readers, as a file's text and in the
// base64 outer form, and to the installer check. Every reading ends with a
// key, a signature or a reason, never a crash; a trusted comment is never
// longer than its bound, and nothing signed with no key verifies.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/records/update_pipe.h"
#include "engine/updates/installer_check.h"
#include "engine/updates/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);
  const auto key = minisign::read_public_key_file(text);
  const auto signature = minisign::read_signature_file(text);
  if (!key && key.error().empty()) std::abort();
  if (!signature && signature.error().empty()) std::abort();
  if (signature && signature->trusted_comment.size() > 1024) std::abort();
  if (key && signature) (void)minisign::verify(*key, *signature, bytes);
  (void)minisign::read_public_key(text);
  if (const auto outer = minisign::read_signature(text)) (void)minisign::comment_field(outer->trusted_comment, "file:");
  app_lib::update_pipe::Request request{"1.2.4", std::string(text), size, false};
  if (check_installer(text, "Corvantis", "1.2.3", request, bytes).has_value()) std::abort();
  return 0;
}
