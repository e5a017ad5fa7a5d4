// The front end's files (ui/), compiled into the program by the build and
// served to the web view from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::frontend {

struct Asset {
  std::string_view path;
  std::string_view mime_type;
  std::span<const std::uint8_t> bytes;
};

// The file at this path of the front end ("index.html", "pages/home.js"); a
// leading "/" is ignored and the empty path is the entry page. None for a path
// that is not one of the files, and for any path with a ".." part.
std::optional<Asset> find_asset(std::string_view path);

// Every file's path, in byte order.
std::vector<std::string_view> asset_paths();

// The media type by the file's extension ("text/javascript" for ".js" ...);
// "application/octet-stream" for others.
std::string_view mime_type_for(std::string_view path);

namespace detail {
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
}  // namespace detail

}  // namespace app_lib::frontend
