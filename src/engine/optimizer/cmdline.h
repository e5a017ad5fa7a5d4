// Program starts kept as one line of text (a Run value, a service's image
// path, a shortcut's target): the program told from its arguments as a person
// reads the line, and %NAME% references replaced from the environment. Both
// work on text only and never look at the disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app_lib::optimizer {

struct SplitCommand {
  std::string program;
  std::string arguments;
  bool operator==(const SplitCommand&) const = default;
};

// Unicode white space removed from both ends of UTF-8 text.
std::string_view trim_white(std::string_view text);

// A quoted program is the text between the first two quotes; otherwise the
// line is cut after the earliest ".exe", ".com", ".bat", ".cmd" or ".scr"
// (any case) that ends the line or is followed by a blank, else at the first
// blank.
SplitCommand split_command_line(std::string_view text);

// Looks a variable up; Windows compares names without regard to case.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process environment, names compared ignoring ASCII case.
std::optional<std::string> environment_value(std::string_view name);

// Replaces each %NAME% whose variable is set; an unknown name keeps its text,
// and its closing sign may open the next reference.
std::string expand_env_vars(std::string_view text, const EnvLookup& lookup = environment_value);

}  // namespace app_lib::optimizer
