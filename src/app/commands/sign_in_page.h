// The page the browser tab shows when it comes back from the maker's web app:
// signed in, or not signed in. One self-contained HTML document (pictures and
// icons inside it), light and dark.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::commands::auth {

// The page template with {title} and {main} filled in (and the pictures, the
// icons and the year).
std::string render_sign_in_page(std::string_view title, std::string_view main);
std::string signed_in_page();
std::string not_signed_in_page();

// The PNG pictures of the page: the icon (32 by 32) and the logo (128 by 128),
// drawn from the program's shield.
std::string page_icon_png();
std::string page_logo_png();

}  // namespace app_lib::commands::auth
