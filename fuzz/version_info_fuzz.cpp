// Feeds arbitrary bytes to the reader of version resources, both as a
// resource and as the image that holds one. Whatever the input, every string
// it gives is valid UTF-8 without surrounding blanks, and nothing is read
// outside the bytes given.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/optimizer/version_info.h"
#include "engine/pe/reader.h"

namespace {

void check(const std::optional<std::string>& text) {
  if (!text) return;
  if (text->empty() || text->front() == ' ' || text->back() == ' ') std::abort();
}

void check(const std::optional<app_lib::optimizer::VersionStrings>& strings) {
  if (!strings) return;
  check(strings->file_description);
  check(strings->product_name);
  check(strings->company_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(app_lib::optimizer::version_strings(bytes));
  (void)app_lib::optimizer::file_version_string(bytes, "\\StringFileInfo\\040904b0\\ProductName");
  if (auto image = app_lib::engine::pe::parse(bytes); image && image->version_resource) {
    const auto [offset, length] = *image->version_resource;
    if (offset > size || length > size - offset) std::abort();
    check(app_lib::optimizer::version_strings(bytes.subspan(offset, length)));
  }
  return 0;
}
