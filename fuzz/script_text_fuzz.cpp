// Feeds arbitrary bytes to the script-text analyser: the first byte picks the
// script kind, the rest is the script. A code text, when given, keeps every
// line end of the decoded script in place. A web page's visible text is never
// longer than the page's own characters. Every run of ASCII other than the
// blank in a code text stands as it is in the script's bytes, unless those are
// read as UTF-16: the rule matcher makes no code text for a script whose bytes
// hold no such run of a pattern.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/script_text/html_text.h"
#include "engine/script_text/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kinds[] = {"bat", "ps1", "vbs", "js", "cmd", "PSM1", "txt", "html"};
  const std::string_view extension = kinds[data[0] % std::size(kinds)];
  const std::span<const std::uint8_t> script(data + 1, size - 1);
  if (extension == "html") {
    const auto seen = app_lib::engine::script_text::visible_text(extension, script);
    const bool ascii =
        std::all_of(script.begin(), script.end(), [](std::uint8_t b) { return b > 0 && b < 0x80; });
    if (ascii && (!seen || seen->size() > script.size())) std::abort();
    return 0;
  }
  const auto text = app_lib::engine::script_text::code_text(extension, script);
  if (!text) return 0;
  // Blanking never adds or removes a line: a plain ASCII script keeps its LF count.
  const bool ascii =
      std::all_of(script.begin(), script.end(), [](std::uint8_t b) { return b > 0 && b < 0x80; });
  if (ascii) {
    const auto lf_in = std::count(script.begin(), script.end(), '\n');
    const auto lf_out = std::count(text->begin(), text->end(), '\n');
    if (lf_in != lf_out || text->size() != script.size()) std::abort();
  }
  if (!app_lib::engine::script_text::is_utf16_text(script)) {
    const std::string_view bytes(reinterpret_cast<const char*>(script.data()), script.size());
    for (std::size_t i = 0; i < text->size();) {
      std::size_t end = i;
      while (end < text->size() && static_cast<std::uint8_t>((*text)[end]) < 0x80 && (*text)[end] != ' ') ++end;
      if (end > i && bytes.find(std::string_view(*text).substr(i, end - i)) == std::string_view::npos) std::abort();
      i = end + 1;
    }
  }
  return 0;
}
