// Feeds arbitrary bytes to the JSON spacing dropper: the text without its
// spacing must read as the same value as the text itself, or fail as it does;
// cut into two pieces anywhere it must come out the same as whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/spacing.h"
#include "base/records/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string compact;
  json::SpacingDropper whole;
  whole.append(compact, text);
  if (compact.size() > text.size()) std::abort();
  const auto before = codec::from_text<json::Value>(text);
  const auto after = codec::from_text<json::Value>(compact);
  if (before.has_value() != after.has_value()) std::abort();
  if (before && *before != *after) std::abort();
  std::string pieces;
  json::SpacingDropper dropper;
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  dropper.append(pieces, text.substr(0, cut));
  dropper.append(pieces, text.substr(cut));
  if (pieces != compact) std::abort();
  return 0;
}
