// Drops the spacing of a JSON text as it arrives piece by piece: the blanks,
// tabs, line feeds and carriage returns between its tokens go, the text of its
// strings stays as it is (escapes included, across any cut between pieces). A
// run of spacing between two letters or digits outside strings is kept as one
// blank, so a text that is no JSON (`[1 2]`) stays no JSON; any JSON text
// reads as the same value after it.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::json {

class SpacingDropper {
 public:
  // Appends the piece to `out` without its spacing.
  void append(std::string& out, std::string_view piece);

 private:
  bool in_string_ = false;
  bool escaped_ = false;
  bool spaced_ = false;     // spacing seen since the last character kept
  bool after_word_ = false;  // the last character kept outside a string is a letter, digit, sign or point
};

}  // namespace app_lib::json
