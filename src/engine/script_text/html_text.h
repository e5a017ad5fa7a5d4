// The visible text of a web page: what a person reading the page sees, for
// rules about what a page says rather than how it is built. Markup, comments,
// the bodies of script and style elements and invisible characters are left
// out, character references are turned into their characters, and white space
// runs become one blank. A link's address is kept beside the link, as a text
// browser shows it, since a reader is sent there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::engine::script_text {

// Whether the extension (without the dot, any ASCII case) names a web page.
bool is_web_page(std::string_view extension);

// The visible text of a web page as UTF-8, or nothing when the extension names
// no web page or the content cannot be read as text.
std::optional<std::string> visible_text(std::string_view extension, std::span<const std::uint8_t> bytes);

// The visible text of markup already decoded.
std::string visible_text_of(std::u32string_view page);

}  // namespace app_lib::engine::script_text
