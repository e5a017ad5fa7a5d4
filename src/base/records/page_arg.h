// Finding the page to open among the start-up arguments, when a click on a
// notification started the program with "<scheme>:open<page>".
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::notify {

// Turns the text after the prefix into the front end's page route, or nothing
// when it names no page.
using PageRoute = std::function<std::optional<std::string>(std::string_view rest)>;

// The page route made of the first argument that starts with `prefix` (ASCII
// letters compared without case) and whose rest names a page. An argument
// whose prefix-length bytes would end inside a UTF-8 character does not match;
// an empty prefix matches every argument.
std::optional<std::string> find_prefixed_arg_value(std::span<const std::string> args, std::string_view prefix,
                                                   const PageRoute& normalize_page_route);

}  // namespace app_lib::notify
