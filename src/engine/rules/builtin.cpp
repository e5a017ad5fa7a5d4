/*
 * Builds the default rules in memory, turns them into JSON text and puts that text into the
 * engine's folder when the file is absent or its marker differs from kRulesVersion. The marker
 * alone stands for the content, which is not compared, so a rule changed here reaches a folder
 * that already has the file only when kRulesVersion changes too. The rules are written before the
 * marker, so the marker does not move to a new version whose rules failed to be written.
 */
#include "engine/rules/builtin.h"

#include <cerrno>
#include <fstream>
#include <string>

#include "base/json/writer.h"
#include "base/shared.h"
#include "engine/ransom_note/ransom_note.h"
#include "engine/rules/engine.h"
#include "engine/script_text/script_text.h"
#include "net/api/log.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::yara {
namespace {

StringPattern text_pattern(std::string id, std::string value, bool wide) {
  StringPattern p;
  p.id = std::move(id);
  p.value = std::move(value);
  p.ascii = true;
  p.wide = wide;
  return p;
}

YaraRule rule(std::string name, std::string description, std::string severity, std::string threat_type,
              std::string condition, std::uint64_t max_file_size, std::vector<std::string> extensions,
              std::vector<StringPattern> strings) {
  YaraRule r;
  r.name = std::move(name);
  r.description = std::move(description);
  r.severity = std::move(severity);
  r.threat_type = std::move(threat_type);
  r.condition = std::move(condition);
  r.max_file_size = max_file_size;
  r.target_extensions = std::move(extensions);
  r.strings = std::move(strings);
  return r;
}

// Creates or truncates the file and writes the text whole.
std::expected<void, IoError> write_whole(const std::filesystem::path& path, std::string_view text) {
  // Cleared so that an older error is not reported as this one; a stream that fails without
  // setting errno is reported as EIO.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(IoError::from_errno(errno ? errno : EIO));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the last test because buffered bytes may reach the disk only here, and a failed
  // flush shows in the stream's state afterwards.
  out.close();
  if (!out) return std::unexpected(IoError::from_errno(errno ? errno : EIO));
  return {};
}

// The marker's text with Unicode white space trimmed, or nothing when it
// cannot be read as UTF-8 text.
std::optional<std::string> read_marker(const std::filesystem::path& path) {
  auto file = platform::fs::ReadFile::open(path);
  if (!file) return std::nullopt;
  std::string text;
  std::uint8_t buffer[4096];
  // A marker is a few bytes; a large file is not one.
  while (text.size() <= 4096) {
    // The last read starts with at most 4096 bytes held and adds at most 4096, so the text stays
    // within 8192 bytes.
    auto got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  auto chars = text::decode_utf8(text);
  if (!chars) return std::nullopt;
  // Trimming lets a marker saved as "8" with a line end still equal "8". One of white space only
  // gives an empty text, which differs from the version just as no text does.
  std::size_t begin = 0, end = chars->size();
  while (begin < end && script_text::is_white_space((*chars)[begin])) ++begin;
  while (end > begin && script_text::is_white_space((*chars)[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = (*chars)[i];
    if (c >= 0x80) return std::string("\xef\xbf\xbd");  // not the version text, whatever it is
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

// The order matters: CompiledRules::match() answers with the first rule in list order that fires,
// so content that fits two rules is named after the earlier one.
std::vector<json::Value> default_rule_values() {
  std::vector<YaraRule> rules;
  // The size limit keeps longer files that merely quote the test text from firing: match() still
  // searches 1024 bytes but passes over 1025.
  rules.push_back(rule("EICAR.TestFile", "EICAR anti-malware test file", "critical", "TestFile", "any", 1024,
                       {}, {text_pattern("eicar_string", std::string(kEicarText), false)}));
  rules.push_back(rule(
      "Suspicious.PowerShell.Download", "PowerShell download cradle \xe2\x80\x94 may indicate dropper",
      "high", "Dropper", "all", 1048576, {"ps1", "bat", "cmd"},
      {text_pattern("ps_iex", "IEX(New-Object", true), text_pattern("ps_webclient", "Net.WebClient", true),
       text_pattern("ps_downloadstring", "DownloadString", true)}));
  // Under "all" each of the three texts must occur, so a script that only calls eval( does not
  // fire.
  rules.push_back(
      rule("Suspicious.Script.Obfuscation", "Script file with heavy obfuscation indicators", "medium",
           "Suspicious", "all", 5242880, {"vbs", "wsf", "hta"},
           {text_pattern("char_concat", "chr(", false), text_pattern("fromcharcode", "fromCharCode", false),
            text_pattern("eval_call", "eval(", false)}));
  // Under "any" one of these command lines is enough.
  rules.push_back(rule("Suspicious.Batch.Download",
                       "Batch file that downloads or decodes a payload with a built-in Windows tool",
                       "medium", "Suspicious", "any", 1048576, {"bat", "cmd"},
                       {text_pattern("bitsadmin", "bitsadmin /transfer", false),
                        text_pattern("certutil_decode", "certutil -decode", false),
                        text_pattern("certutil_urlcache", "certutil -urlcache", false)}));
  std::vector<json::Value> values;
  for (const YaraRule& r : rules) values.push_back(codec::to_value(r));
  // Comes as a finished JSON value rather than a YaraRule, and stands last, behind the rules
  // above.
  values.push_back(ransom_note_rules());
  return values;
}

std::string default_rules_text() {
  json::Value array = json::Value::array();
  for (json::Value& v : default_rule_values()) array.push_back(std::move(v));
  return json::to_pretty_text(array, 2);
}

void write_default_rules(const YaraEngine& engine) {
  const auto log = api::logger(kLogTarget);
  const std::filesystem::path rules_path = engine.folder() / kDefaultRulesFile;
  const std::filesystem::path marker_path = engine.folder() / kRulesVersionFile;

  const bool file_there = platform::fs::facts_of(rules_path).has_value();
  const auto marker = read_marker(marker_path);
  if (file_there && marker && *marker == kRulesVersion) return;

  const std::string text = default_rules_text();
  // Returning here leaves an older marker in place, so a later call finds the mismatch and writes
  // again.
  if (auto written = write_whole(rules_path, text); !written) {
    log->warn("Failed to write default YARA rules: {}", written.error().display());
    return;
  }
  (void)write_whole(marker_path, kRulesVersion);
  log->info("Default YARA rules written to {}", text::from_path(rules_path));
}

}  // namespace app_lib::engine::yara
