// Feeds arbitrary bytes to the pipes' reading of a caller's environment and
// mappings: the bytes before the first NUL-NUL pair stand for the
// environment, the rest for the list of mappings. The reading never reads
// past the text, and a file it names as loaded is one the mappings hold.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service/local_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto cut = bytes.find(std::string_view("\0\0", 2));
  const std::string_view environ_text = bytes.substr(0, cut);
  const std::string_view maps = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 2);
  const std::vector<std::string> allowed = {"/usr/", "/lib/", "/opt/corvantis/"};
  const auto found = app_lib::platform::local_pipe::foreign_code_in(environ_text, maps, allowed);
  if (found && found->empty()) __builtin_trap();
  constexpr std::string_view kLoaded = " is loaded";
  if (found && found->ends_with(kLoaded) &&
      maps.find(std::string_view(*found).substr(0, found->size() - kLoaded.size())) == std::string_view::npos)
    __builtin_trap();
  return 0;
}
