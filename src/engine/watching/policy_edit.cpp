#include "engine/watching/policy_edit.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/json/reader.h"
#include "engine/watching/text_util.h"

namespace app_lib::engine::watching {
namespace {

namespace tu = text_util;
constexpr std::size_t kNone = std::string_view::npos;
constexpr int kDeepest = 64;

// One entry of a JSON object or array in the text: where it begins (the key
// of a member, else the value) and ends, and its value's place.
struct Entry {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string key;  // decoded; empty for an array's element
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};
// An object or array: its brackets' places and its entries in order.
struct Box {
  bool object = false;
  std::size_t open = 0;
  std::size_t close = 0;
  std::vector<Entry> entries;
};

// The places of the values of a text already read as JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t skip_spacing(std::size_t i) const {
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r'))
      ++i;
    return i;
  }

  // The decoded text of the string value between the two places.
  std::optional<std::string> string_at(std::size_t begin, std::size_t end) const {
    if (begin >= text_.size() || text_[begin] != '"') return std::nullopt;
    auto parsed = json::parse(text_.substr(begin, end - begin));
    if (!parsed || !parsed->is_string()) return std::nullopt;
    return parsed->get<std::string>();
  }

  std::optional<Box> box_at(std::size_t at, int depth = 0) const {
    if (at >= text_.size() || (text_[at] != '{' && text_[at] != '[') || depth > kDeepest) return std::nullopt;
    Box box;
    box.object = text_[at] == '{';
    box.open = at;
    const char close = box.object ? '}' : ']';
    std::size_t i = skip_spacing(at + 1);
    if (i < text_.size() && text_[i] == close) {
      box.close = i;
      return box;
    }
    while (i < text_.size()) {
      Entry entry;
      entry.begin = i;
      if (box.object) {
        const std::size_t key_end = value_end(i, depth);
        auto key = key_end == kNone ? std::nullopt : string_at(i, key_end);
        if (!key) return std::nullopt;
        entry.key = std::move(*key);
        i = skip_spacing(key_end);
        if (i >= text_.size() || text_[i] != ':') return std::nullopt;
        i = skip_spacing(i + 1);
      }
      entry.value_begin = i;
      entry.value_end = entry.end = value_end(i, depth + 1);
      if (entry.end == kNone) return std::nullopt;
      box.entries.push_back(std::move(entry));
      i = skip_spacing(box.entries.back().end);
      if (i >= text_.size()) return std::nullopt;
      if (text_[i] == close) {
        box.close = i;
        return box;
      }
      if (text_[i] != ',') return std::nullopt;
      i = skip_spacing(i + 1);
    }
    return std::nullopt;
  }

 private:
  std::size_t value_end(std::size_t at, int depth) const {
    if (at >= text_.size()) return kNone;
    if (text_[at] == '"') {
      for (std::size_t i = at + 1; i < text_.size(); ++i) {
        if (text_[i] == '\\') {
          ++i;
        } else if (text_[i] == '"') {
          return i + 1;
        }
      }
      return kNone;
    }
    if (text_[at] == '{' || text_[at] == '[') {
      auto box = box_at(at, depth);
      return box ? box->close + 1 : kNone;
    }
    std::size_t i = at;
    while (i < text_.size() && std::string_view(",]} \t\r\n").find(text_[i]) == std::string_view::npos) ++i;
    return i == at ? kNone : i;
  }

  std::string_view text_;
};

// The top-level object of a policy file's text.
std::optional<Box> top_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Scanner scan(text);
  return scan.box_at(scan.skip_spacing(0));
}

std::size_t index_named(const Box& box, std::string_view name) {
  std::size_t i = 0;
  while (i < box.entries.size() && !tu::equals_ignoring_case(box.entries[i].key, name)) ++i;
  return i;
}

// The object or array reached from the top-level object through the members
// named in `path` (ASCII letter case ignored), with its parent and its place
// there.
struct Found {
  Box parent;
  std::size_t index = 0;
  Box box;
};
std::optional<Found> find(std::string_view text, const std::vector<std::string_view>& path) {
  auto box = top_object(text);
  if (!box) return std::nullopt;
  const Scanner scan(text);
  std::optional<Found> found;
  for (std::string_view name : path) {
    if (!box->object) return std::nullopt;
    const std::size_t index = index_named(*box, name);
    if (index == box->entries.size()) return std::nullopt;
    auto inner = scan.box_at(box->entries[index].value_begin);
    if (!inner) return std::nullopt;
    found = Found{std::move(*box), index, *inner};
    box = std::move(inner);
  }
  return found;
}

// Takes entry `index` of `box` out of the text with the comma that joins it
// to its neighbours; the only entry leaves the brackets empty.
std::string cut(std::string text, const Box& box, std::size_t index) {
  const auto& entries = box.entries;
  if (entries.size() == 1) {
    text.erase(box.open + 1, box.close - box.open - 1);
  } else if (index + 1 < entries.size()) {
    text.erase(entries[index].begin, entries[index + 1].begin - entries[index].begin);
  } else {
    text.erase(entries[index - 1].end, entries[index].end - entries[index - 1].end);
  }
  return text;
}

using Matches = std::function<bool(std::string_view text, const Entry& entry)>;

// Takes every entry of the container at `path` that `matches` out, one at a
// time; a container left empty is taken out of its parent too. Whether
// anything was taken.
bool take_entries(std::string& text, const std::vector<std::string_view>& path, const Matches& matches) {
  bool taken = false;
  for (;;) {
    auto found = find(text, path);
    if (!found) break;
    const auto& entries = found->box.entries;
    const auto hit =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return matches(text, e); });
    if (hit == entries.end()) break;
    text = cut(std::move(text), found->box, static_cast<std::size_t>(hit - entries.begin()));
    taken = true;
  }
  if (taken)
    if (auto found = find(text, path); found && found->box.entries.empty())
      text = cut(std::move(text), found->parent, found->index);
  return taken;
}

// Takes the top-level members of those names out.
bool take_members(std::string& text, const std::vector<std::string_view>& names) {
  bool taken = false;
  for (;;) {
    auto box = top_object(text);
    if (!box) return taken;
    const auto hit = std::find_if(box->entries.begin(), box->entries.end(), [&](const Entry& e) {
      return std::any_of(names.begin(), names.end(),
                         [&](std::string_view n) { return tu::equals_ignoring_case(e.key, n); });
    });
    if (hit == box->entries.end()) return taken;
    text = cut(std::move(text), *box, static_cast<std::size_t>(hit - box->entries.begin()));
    taken = true;
  }
}

std::optional<std::string> element_text(std::string_view text, const Entry& entry) {
  return Scanner(text).string_at(entry.value_begin, entry.value_end);
}

}  // namespace

std::optional<std::string> without_policy_extension(std::string_view original, std::string_view id) {
  if (!top_object(original)) return std::nullopt;
  std::string text(original);
  const auto forced = [&](std::string_view t, const Entry& e) {
    auto value = element_text(t, e);
    return value && tu::equals_ignoring_case(tu::trim(value->substr(0, value->find(';'))), id);
  };
  const auto by_address = [&](std::string_view t, const Entry& e) {
    auto value = element_text(t, e);
    return value && tu::equals_ignoring_case(program_of_command(tu::trim(*value)), id);
  };
  const auto named = [&](std::string_view, const Entry& e) { return tu::equals_ignoring_case(e.key, id); };
  bool taken = take_entries(text, {"ExtensionInstallForcelist"}, forced);
  taken = take_entries(text, {"ExtensionSettings"}, named) || taken;
  taken = take_entries(text, {"policies", "Extensions", "Install"}, by_address) || taken;
  taken = take_entries(text, {"policies", "ExtensionSettings"}, named) || taken;
  if (!taken) return std::nullopt;
  return text;
}

std::optional<std::string> without_policy_proxy(std::string_view original) {
  if (!top_object(original)) return std::nullopt;
  std::string text(original);
  bool taken = take_members(text, {"ProxyMode", "ProxyPacUrl", "ProxyServer", "ProxyBypassList",
                                   "ProxySettings", "ProxyServerMode"});
  const auto proxy = [](std::string_view, const Entry& e) {
    return tu::equals_ignoring_case(e.key, "Proxy");
  };
  taken = take_entries(text, {"policies"}, proxy) || taken;
  if (!taken) return std::nullopt;
  return text;
}

bool holds_no_policy(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed && parsed->is_object() && parsed->empty();
}

}  // namespace app_lib::engine::watching
