// The program's general error value for failures of its own engines, the
// display text made from it, and the quoting of text in debug forms.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace app_lib {

// An operating-system input/output error: either a system error number with the
// platform's own message, or a message of the program's own.
struct IoError {
  std::optional<int> os_code;
  std::string message;

  static IoError from_errno(int code);
  static IoError from(const std::error_code& ec);
  static IoError other(std::string message);

  // "No such file or directory (os error 2)" for a system error, else the message.
  std::string display() const;
};

class AppError {
 public:
  enum class Kind { Scan, Quarantine, Config, Database, Io, Serialization };

  static AppError scan(std::string text) { return {Kind::Scan, std::move(text), {}}; }
  static AppError quarantine(std::string text) { return {Kind::Quarantine, std::move(text), {}}; }
  static AppError config(std::string text) { return {Kind::Config, std::move(text), {}}; }
  static AppError database(std::string text) { return {Kind::Database, std::move(text), {}}; }
  static AppError io(IoError error) { return {Kind::Io, {}, std::move(error)}; }
  // A JSON reader or writer error; the text is that error's own display text.
  static AppError serialization(std::string error_text) {
    return {Kind::Serialization, std::move(error_text), {}};
  }

  Kind kind() const { return kind_; }
  // The carried text, or the carried error's own display text.
  std::string carried() const;
  const std::optional<IoError>& io_error() const { return io_; }

  // "Scan error: ...", "Configuration error: ...", "IO error: ..." and the rest.
  std::string display() const;

 private:
  AppError(Kind kind, std::string text, std::optional<IoError> io)
      : kind_(kind), text_(std::move(text)), io_(std::move(io)) {}
  Kind kind_;
  std::string text_;
  std::optional<IoError> io_;
};

// A text in double quotes with backslash escapes, as debug forms show text.
std::string debug_quote(std::string_view text);

}  // namespace app_lib
