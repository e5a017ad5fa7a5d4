/*
 * Finds front-end files in a table compiled into the program: the path is normalised, searched for
 * linearly and given a media type by its extension. The views handed out point into that table, so
 * no file bytes are copied.
 */
#include "shell/frontend/assets.h"

namespace app_lib::frontend {

std::string_view mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  // Case counts: "app.js" matches ".js", while "app.JS" gets the fallback type.
  for (const auto& k : kinds) {
    if (path.ends_with(k.extension)) return k.type;
  }
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  while (path.starts_with("/")) path.remove_prefix(1);
  // Leading slashes are gone by now, so "/" opens the entry page too.
  if (path.empty()) path = "index.html";
  // Only a whole ".." part is refused: "a/../b" ends here, "a..b.js" is still searched for.
  if (path == ".." || path.starts_with("../") || path.find("/../") != std::string_view::npos ||
      path.ends_with("/..")) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
    const auto& f = detail::kEmbeddedFiles[i];
    if (path == f.path) {
      return Asset{f.path, mime_type_for(f.path), std::span<const std::uint8_t>(f.data, f.size)};
    }
  }
  return std::nullopt;
}

// Paths come in the table's own order; nothing is sorted here.
std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i)
    out.emplace_back(detail::kEmbeddedFiles[i].path);
  return out;
}

}  // namespace app_lib::frontend
