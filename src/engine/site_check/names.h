// Names that come from outside (a certificate's issuer and subject names, the
// names of programs) made fit to show, and the programs and filters that are
// recognised from the name of the certificate maker they put in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::engine::site_check {

// The text's characters without the controls, zero-width, direction marks and
// isolates, at most `limit` of them (characters, not bytes).
std::string without_invisible(std::string_view text, std::size_t limit);

// The visible text, at most 80 characters, trimmed of white space at both ends.
std::string cut_80_chars(std::string_view text);

enum class InterceptorKind : std::uint8_t {
  Antivirus = 0,
  NetworkFilter = 1,
  DeveloperTool = 2,
  UnsafeRoot = 3
};

struct Interceptor {
  std::string name;  // as shown to the person
  InterceptorKind kind = InterceptorKind::Antivirus;
  bool operator==(const Interceptor&) const = default;
};

// The program or filter a certificate maker's name points to, or none.
std::optional<Interceptor> known_interceptor(std::string_view name);

}  // namespace app_lib::engine::site_check
