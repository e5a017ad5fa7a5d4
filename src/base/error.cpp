/*
 * Turns failures into text in layers: an IoError renders its message with the system number if it
 * has one, and AppError puts a prefix chosen by its kind before whatever it carries. Debug quoting
 * stands apart and shares no state with either.
 */
#include "base/error.h"

#include <cstring>

#include <fmt/format.h>

namespace app_lib {

IoError IoError::from_errno(int code) {
  return IoError{code, std::error_code(code, std::generic_category()).message()};
}

IoError IoError::from(const std::error_code& ec) {
  // Only these two categories hold system error numbers; a value from another category would read
  // wrongly as "os error N", so just its message is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return IoError{ec.value(), ec.message()};
  }
  return IoError{std::nullopt, ec.message()};
}

IoError IoError::other(std::string message) { return IoError{std::nullopt, std::move(message)}; }

std::string IoError::display() const {
  if (os_code) return fmt::format("{} (os error {})", message, *os_code);
  return message;
}

namespace {
const char* display_prefix(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Scan: return "Scan error: ";
    case AppError::Kind::Quarantine: return "Quarantine error: ";
    case AppError::Kind::Config: return "Configuration error: ";
    case AppError::Kind::Database: return "Database error: ";
    case AppError::Kind::Io: return "IO error: ";
    case AppError::Kind::Serialization: return "Serialization error: ";
  }
  return "";
}
}  // namespace

std::string AppError::carried() const {
  if (kind_ == Kind::Io && io_) return io_->display();
  return text_;
}

std::string AppError::display() const { return display_prefix(kind_) + carried(); }

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace app_lib
