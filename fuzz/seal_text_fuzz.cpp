// Feeds arbitrary stored texts to the opener of sealed values: text without the
// prefix is "not sealed", anything damaged fails with a clear error.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/system/paths.h"
#include "store/seal/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    auto f = app_lib::platform::folders();
    const auto dir = std::filesystem::temp_directory_path() / "corvantis-seal-fuzz";
    std::filesystem::create_directories(dir);
    f.user_config = dir / "user";
    f.data = dir / "machine";
    app_lib::platform::set_folders(f);
    return true;
  }();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto opened = app_lib::seal::open_text(text, app_lib::seal::bytes_of("corvantis/fuzz/1"));
  using Kind = app_lib::seal::TextOpening::Kind;
  if (opened.kind == Kind::Failed && opened.error.empty()) std::abort();
  if (opened.kind == Kind::NotSealed && text.starts_with(app_lib::seal::kTextPrefix)) std::abort();
  return 0;
}
