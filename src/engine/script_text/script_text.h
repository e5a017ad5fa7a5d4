// The code text of a script: the decoded script of a batch, PowerShell,
// VBScript or JavaScript file in which every comment is replaced by blanks, so
// that rule strings see the code and not what a comment says about it. A
// script whose syntax cannot be followed to its end, or that can run text as
// code or refers to its own file, gets no code text: its comments could carry
// code, so the rule matcher then searches the file's bytes instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/shared.h"

namespace app_lib::engine::script_text {

enum class ScriptKind { batch, powershell, vbscript, javascript };

// The kind of script an extension (without the dot, any ASCII case) names.
std::optional<ScriptKind> script_kind(std::string_view extension);

// The code text of the script, as UTF-8, or nothing. Every character inside a
// comment becomes one blank; line ends stay; everything else stays as written.
std::optional<std::string> code_text(std::string_view extension, std::span<const std::uint8_t> bytes);

// The characters of a text file: UTF-16 when a byte-order mark or the zero
// bytes of its start say so, else UTF-8 (a mark skipped, a bad sequence read as
// U+FFFD); nothing for a file that holds a zero byte otherwise.
std::optional<std::u32string> decode_text(std::span<const std::uint8_t> bytes);

// The characters of UTF-16 code units read two bytes at a time in the given
// order; a final odd byte is ignored and every unpaired surrogate becomes
// U+FFFD (the text helpers' one decoding of UTF-16).
std::u32string decode_utf16(std::span<const std::uint8_t> bytes, text::ByteOrder order);

// Whether decode_text reads the bytes as UTF-16 (a byte-order mark, or the
// zero bytes of its start). Otherwise every ASCII byte of the file is one
// character of its decoding, in the same order, and nothing else decodes to
// ASCII.
bool is_utf16_text(std::span<const std::uint8_t> bytes);

// Whether `word` occurs in `text` with neither an ASCII letter, an ASCII digit,
// "$", "_" nor "-" directly before or after it.
bool contains_word(std::string_view text, std::string_view word);

// True at the start of the text and after white space or one of "&(),;={|}".
bool at_token_start(std::u32string_view chars, std::size_t index);

// The Unicode White_Space characters.
bool is_white_space(char32_t c);

}  // namespace app_lib::engine::script_text
