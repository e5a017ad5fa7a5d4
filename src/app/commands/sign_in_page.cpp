/*
 * Builds the complete HTML of the result pages and the PNG pictures embedded in them.
 * signed_in_page and not_signed_in_page each put together a heading with an icon and a paragraph,
 * and render_sign_in_page sets these into one shared template by replacing its placeholders. The
 * pictures go from raw RGBA through png_of to base64 data URLs, so the page needs no further
 * request to show them. The PNGs and their base64 text are kept in function statics and made once
 * per process; the rest of the page is put together on each call.
 */
#include "app/commands/sign_in_page.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <date/tz.h>
#include <zlib.h>

#include "app/startup/setup_hook.h"
#include "store/seal/seal.h"

namespace app_lib::commands::auth {

namespace {

// ---- the pictures ----

void put_u32(std::string& out, std::uint32_t v) {
  // PNG stores its numbers with the highest byte first, whatever the machine's own order: 32 is
  // written as 00 00 00 20.
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// The length counts the data alone, while the checksum covers type and data, which is why the two
// are joined first. For the empty IEND chunk the length is 0 and the checksum runs over the four
// letters of the type.
void put_chunk(std::string& out, std::string_view type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type);
  typed += data;
  out += typed;
  const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// An RGBA picture as PNG: 8 bits per channel, no filtering, deflated by zlib.
std::string png_of(const TrayPicture& picture) {
  std::string rows;
  // Four bytes per pixel, widened before the multiplication so that it cannot wrap at 32 bits. A
  // picture of size 32 has a stride of 128, and rgba must hold 32 such rows, 4096 bytes.
  const std::size_t stride = static_cast<std::size_t>(picture.size) * 4;
  for (std::uint32_t row = 0; row < picture.size; ++row) {
    // PNG wants a filter type before each row, and 0 means unfiltered. With it a row of the
    // 32-pixel picture takes 129 bytes, and all rows 4128.
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(picture.rgba.data() + row * stride), stride);
  }
  // compressBound gives the largest size the result can have. compress2 needs that much room and
  // then sets packed_size to the length it really used.
  uLongf packed_size = ::compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9) != Z_OK) {
    return {};
  }
  // Cuts off the unused end of the buffer, which would otherwise go into the IDAT chunk as stray
  // zeros.
  packed.resize(packed_size);
  std::string header;
  // Width, then height: the picture is square, so both are the same.
  put_u32(header, picture.size);
  put_u32(header, picture.size);
  header += '\x08';  // bits per channel
  header += '\x06';  // RGBA
  // Compression method, filter method and interlacing, all 0, the last meaning none. They bring
  // the header to the 13 bytes that IHDR must have.
  header += std::string(3, '\0');
  // The fixed PNG signature, which must stand before the first chunk. It holds no zero byte, so
  // building the string from a plain literal keeps all eight bytes.
  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

// ---- the icons ----

std::string svg_icon(std::string_view path, std::string_view css_class) {
  // The icon is filled with currentColor, so it takes the text colour around it: a class such as
  // "done" sets its own, and without a class it is that of the enclosing element. It is hidden
  // from screen readers because the text beside it says the same. The path and the class go in
  // unescaped.
  std::string out = "<svg";
  if (!css_class.empty()) {
    out += " class=\"";
    out += css_class;
    out += "\"";
  }
  out += " viewBox=\"0 0 20 20\" fill=\"currentColor\" aria-hidden=\"true\"><path fill-rule=\"evenodd\" d=\"";
  out += path;
  out += "\" clip-rule=\"evenodd\"/></svg>";
  return out;
}

// The outer shape is a disc of radius 8 around the point 10,10. The tick lies inside it, so the
// even-odd rule of svg_icon leaves it open and the background shows through.
constexpr std::string_view kDonePath =
    "M10 18a8 8 0 1 0 0-16 8 8 0 0 0 0 16Zm3.857-9.809a.75.75 0 0 0-1.214-.882l-3.483 4.79-1.88-1.88a.75.75 "
    "0 1 0-1.06 1.061l2.5 2.5a.75.75 0 0 0 1.137-.089l4-5.5Z";
constexpr std::string_view kFailedPath =
    "M10 18a8 8 0 1 0 0-16 8 8 0 0 0 0 16ZM8.28 7.22a.75.75 0 0 0-1.06 1.06L8.94 10l-1.72 1.72a.75.75 0 1 0 "
    "1.06 1.06L10 11.06l1.72 1.72a.75.75 0 1 0 1.06-1.06L11.06 10l1.72-1.72a.75.75 0 0 0-1.06-1.06L10 8.94 "
    "8.28 7.22Z";
constexpr std::string_view kShieldPath =
    "M9.661 2.237a.531.531 0 0 1 .678 0 11.947 11.947 0 0 0 7.078 2.749.5.5 0 0 1 .479.425c.069.52.104 "
    "1.05.104 "
    "1.59 0 5.162-3.26 9.563-7.834 11.256a.48.48 0 0 1-.332 0C5.26 16.564 2 12.163 2 "
    "7c0-.538.035-1.069.104-1."
    "589a.5.5 0 0 1 .48-.425 11.947 11.947 0 0 0 7.077-2.75Zm4.196 5.954a.75.75 0 0 0-1.214-.882l-3.483 "
    "4.79-1."
    "88-1.88a.75.75 0 1 0-1.06 1.061l2.5 2.5a.75.75 0 0 0 1.137-.089l4-5.5Z";
constexpr std::string_view kLockPath =
    "M10 1a4.5 4.5 0 0 0-4.5 4.5V9H5a2 2 0 0 0-2 2v6a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-6a2 2 0 0 "
    "0-2-2h-.5V5.5A4.5 "
    "4.5 0 0 0 10 1Zm3 8V5.5a3 3 0 1 0-6 0V9h6Z";

// ---- the template ----

constexpr std::string_view kTemplate = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>{title} - Corvantis</title>
<link rel="icon" type="image/png" href="data:image/png;base64,{icon}">
<style>
:root { --base: #f9fafb; --ink: #111827; --ink-2: #374151; --muted: #4b5563; --brand-ink: #1e3a5f;
  --success: hsl(162 90% 22%); --critical: hsl(0 74% 40%); --line: #e5e7eb; }
@media (prefers-color-scheme: dark) {
  :root { --base: hsl(222 47% 6%); --ink: hsl(210 30% 92%); --ink-2: hsl(210 20% 82%); --muted: hsl(215 20% 68%);
    --brand-ink: hsl(213 80% 72%); --success: hsl(160 70% 45%); --critical: hsl(0 91% 71%); --line: hsl(217 25% 20%); }
}
* { box-sizing: border-box; }
html, body { margin: 0; min-height: 100%; }
body { min-height: 100vh; display: flex; flex-direction: row; background: var(--base); color: var(--ink);
  font-family: Inter, "Segoe UI", system-ui, -apple-system, sans-serif; line-height: 1.5; }
aside { display: none; }
@media (min-width: 1024px) {
  aside { display: flex; flex-direction: column; justify-content: center; width: 50%; padding: 4rem;
    background: linear-gradient(to bottom right, #1e3a5f, #0f1f3a); color: #fff; }
  .small-brand { display: none; }
}
.brand, .small-brand { display: flex; align-items: center; gap: .6rem; margin: 0 0 2rem; font-weight: 700; font-size: 1.25rem; }
.brand img { width: 2.5rem; height: 2.5rem; }
.small-brand { color: var(--brand-ink); }
.small-brand img { width: 2rem; height: 2rem; }
.lead { font-size: 1.75rem; font-weight: 700; margin: 0 0 .5rem; }
.sub { margin: 0 0 2rem; opacity: .85; }
aside ul { list-style: none; margin: 0; padding: 0; display: grid; gap: 1.25rem; }
aside li { display: flex; gap: 1rem; align-items: flex-start; }
.tile { display: grid; place-items: center; flex: none; width: 2.5rem; height: 2.5rem; border-radius: .75rem;
  background: rgba(255, 255, 255, .12); }
.tile svg { width: 1.25rem; height: 1.25rem; }
.point { display: flex; flex-direction: column; }
.point b { font-weight: 600; }
.point span { opacity: .8; font-size: .95rem; }
.side { flex: 1; display: flex; align-items: center; justify-content: center; padding: 2rem 1.5rem; }
.column { width: 100%; max-width: 24rem; margin: 0 auto; }
main h1 { display: flex; align-items: center; gap: .6rem; margin: 0 0 .75rem; font-size: 1.5rem; }
main h1 svg { width: 1.75rem; height: 1.75rem; flex: none; }
main p { color: var(--muted); margin: 0 0 2rem; }
.done { color: var(--success); }
.failed { color: var(--critical); }
nav { display: flex; flex-wrap: wrap; gap: 1rem; padding-top: 1.25rem; border-top: 1px solid var(--line); }
nav a { color: var(--muted); text-decoration: none; font-size: .875rem; }
nav a:hover { color: var(--ink-2); text-decoration: underline; }
.legal { color: var(--muted); font-size: .8rem; margin: 1rem 0 0; }
</style>
</head>
<body>
<aside>
<p class="brand"><img src="data:image/png;base64,{logo}" alt=""> Corvantis</p>
<p class="lead">Corvantis on your computer</p>
<p class="sub">The app on this computer, signed in to your account.</p>
<ul>
<li><span class="tile">{shield}</span><span class="point"><b>Only when you allow it</b><span>The app is signed in when you press Allow, not before</span></span></li>
<li><span class="tile">{lock}</span><span class="point"><b>Yours to end</b><span>Sign a computer out at any time in Your computers</span></span></li>
</ul>
</aside>
<div class="side">
<div class="column">
<p class="small-brand"><img src="data:image/png;base64,{logo}" alt=""> Corvantis</p>
<main>
{main}
</main>
<nav aria-label="Footer">
<a href="https://www.corvantis.com/privacy" target="_blank" rel="noopener">Privacy</a>
<a href="https://www.corvantis.com/terms" target="_blank" rel="noopener">Terms</a>
<a href="https://www.corvantis.com/help" target="_blank" rel="noopener">Help</a>
</nav>
<p class="legal">© {year} Corvantis. All rights reserved.</p>
</div>
</div>
</body>
</html>
)";

// A plain text search, since fmt::format would take the braces of the style sheet for fields. The
// search goes on after the inserted text, so a replacement that contains the placeholder is not
// replaced again. The placeholder must not be empty, because an empty string is found at every
// position.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// The year follows the computer's own time zone: at 23:30 UTC on 31 December, a computer one hour
// ahead already gets the new year.
std::string local_year() {
  try {
    const auto local =
        date::make_zoned(date::current_zone(), std::chrono::system_clock::now()).get_local_time();
    // The time of day must be cut off first, because year_month_day is built from whole days.
    return std::to_string(static_cast<int>(date::year_month_day(date::floor<date::days>(local)).year()));
  } catch (...) {
    // Without a known zone the year of UTC serves.
    const auto today = date::floor<date::days>(std::chrono::system_clock::now());
    return std::to_string(static_cast<int>(date::year_month_day(today).year()));
  }
}

}  // namespace

// The picture is drawn and packed on the first call only; C++ runs the setup of a local static
// once even when threads arrive together. Callers get a copy.
std::string page_icon_png() {
  static const std::string png = png_of(startup::tray_picture(32));
  return png;
}

std::string page_logo_png() {
  static const std::string png = png_of(startup::tray_picture(128));
  return png;
}

std::string render_sign_in_page(std::string_view title, std::string_view main) {
  // The encoded text is kept as well, so later pages cost only the replacements below.
  static const std::string icon = seal::base64_encode(seal::bytes_of(page_icon_png()));
  static const std::string logo = seal::base64_encode(seal::bytes_of(page_logo_png()));
  std::string page(kTemplate);
  // Neither the title nor the main part is escaped, so callers must pass text that is ready to
  // stand in HTML.
  replace_all(page, "{title}", title);
  replace_all(page, "{icon}", icon);
  // The logo stands in the template twice, in the side panel and above the main part on narrow
  // screens, and one call fills both places.
  replace_all(page, "{logo}", logo);
  replace_all(page, "{shield}", svg_icon(kShieldPath, ""));
  replace_all(page, "{lock}", svg_icon(kLockPath, ""));
  // Worked out anew for each page, so an app that runs past New Year does not show the old year.
  replace_all(page, "{year}", local_year());
  // Filled in last so that its content is left as it is: a "{year}" written inside the main part
  // would not be replaced.
  replace_all(page, "{main}", main);
  return page;
}

std::string signed_in_page() {
  // "done" is a class of the template's style sheet, which gives the icon the success colour in
  // both the light and the dark scheme.
  return render_sign_in_page("Signed in", "<h1>" + svg_icon(kDonePath, "done") +
                                              " Signed in</h1>\n<p>You can close this tab and go back to "
                                              "Corvantis.</p>");
}

std::string not_signed_in_page() {
  // judge_request sends this one page both for a wrong state and for a missing token, so the text
  // has to fit either case. The exact reason goes to the app in Judgement::error and is not shown
  // in the tab.
  return render_sign_in_page(
      "Not signed in", "<h1>" + svg_icon(kFailedPath, "failed") +
                           " Not signed in</h1>\n<p>Corvantis is not signed in: this page is from a sign-in "
                           "that did not finish, or that was started again since. Close this tab and sign in "
                           "again from the app.</p>");
}

}  // namespace app_lib::commands::auth
