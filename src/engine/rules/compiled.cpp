#include "engine/rules/compiled.h"
#include "engine/rules/reference.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/script_text/html_text.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::yara {
namespace {

// Gives each distinct needle one index.
class NeedleTable {
 public:
  std::int32_t intern(std::string needle) {
    auto [it, fresh] = index_.try_emplace(needle, static_cast<std::int32_t>(needles_.size()));
    if (fresh) needles_.push_back(std::move(needle));
    return it->second;
  }
  const std::vector<std::string>& needles() const { return needles_; }

 private:
  std::unordered_map<std::string, std::int32_t> index_;
  std::vector<std::string> needles_;
};

bool has_capital(std::string_view bytes) {
  for (char c : bytes) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// A needle's atom: its longest run of ASCII bytes other than the blank (the
// first of the longest). Code text keeps such a run as it stands in the bytes.
std::string_view atom_of(std::string_view needle) {
  std::string_view best;
  for (std::size_t i = 0; i < needle.size();) {
    std::size_t end = i;
    while (end < needle.size() && static_cast<std::uint8_t>(needle[end]) < 0x80 && needle[end] != ' ') ++end;
    if (end - i > best.size()) best = needle.substr(i, end - i);
    i = end + 1;
  }
  return best;
}

// What one pass found of one text needle.
struct TextFinding {
  bool any = false;
  bool narrow_word = false;
  bool wide_word = false;
  bool count_unknown = false;  // counting stopped at the check limit
  std::uint64_t count = 0;
  std::size_t free_from = 0;  // the next counted occurrence may start here
};

// The working space of one match, kept per thread so that a call costs what
// its content holds rather than what the rule set holds. Every entry a call
// touched is reset when the call ends.
struct Scratch {
  std::vector<TextFinding> found;
  std::vector<std::int32_t> text_progress;  // per needle, for the automaton's scan
  std::vector<std::uint32_t> touched;
  std::vector<std::uint32_t> progress_touched;  // the same needles, by their index in the automaton searched
  std::vector<std::uint8_t> raw_found;
  std::vector<std::int32_t> raw_progress;
  std::vector<std::uint32_t> raw_touched;
  std::vector<std::uint8_t> admitted;
  std::vector<std::uint8_t> admitted_by_page;  // the rules that read a web page's visible text
  std::vector<std::uint32_t> tried;
  std::vector<std::int32_t> atom_progress;
  std::vector<std::uint32_t> atoms_found;
};

class ScratchLease {
 public:
  ScratchLease(std::size_t text_needles, std::size_t raw_needles, std::size_t rules) : s_(scratch()) {
    if (s_.atom_progress.size() < text_needles) s_.atom_progress.resize(text_needles, MultiPattern::kWanted);
    if (s_.found.size() < text_needles) s_.found.resize(text_needles);
    if (s_.text_progress.size() < text_needles) s_.text_progress.resize(text_needles, MultiPattern::kWanted);
    if (s_.raw_found.size() < raw_needles) s_.raw_found.resize(raw_needles);
    if (s_.raw_progress.size() < raw_needles) s_.raw_progress.resize(raw_needles, MultiPattern::kWanted);
    s_.admitted.assign(rules, 0);
    s_.admitted_by_page.clear();
    s_.touched.clear();
    s_.progress_touched.clear();
    s_.raw_touched.clear();
    s_.tried.clear();
  }
  ~ScratchLease() { reset(); }
  // Forgets what a search found, for another search of the same call.
  void reset() {
    for (std::uint32_t id : s_.touched) s_.found[id] = TextFinding{};
    for (std::uint32_t id : s_.progress_touched) s_.text_progress[id] = MultiPattern::kWanted;
    for (std::uint32_t id : s_.raw_touched) {
      s_.raw_found[id] = 0;
      s_.raw_progress[id] = MultiPattern::kWanted;
    }
    s_.touched.clear();
    s_.progress_touched.clear();
    s_.raw_touched.clear();
    s_.tried.clear();
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return s_; }

 private:
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }
  Scratch& s_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

std::uint64_t CompiledRules::pattern_bytes(std::span<const YaraRule> rules) {
  // The needles compile() makes: each text pattern's, its UTF-16 form when it
  // is searched wide, both forms of a counted text, and the bytes of each
  // usable hex pattern.
  std::uint64_t total = 0;
  for (const YaraRule& rule : rules) {
    for (const StringPattern& pattern : rule.strings) {
      const std::string needle = needle_of(pattern.value);
      total += needle.size();
      if (pattern.wide) total += utf16le_of(needle).size();
    }
    for (const HexPattern& pattern : rule.hex_patterns) {
      if (auto bytes = hex_pattern_bytes(pattern.value)) total += bytes->size();
    }
    if (rule.at_most) {
      const std::string needle = needle_of(rule.at_most->value);
      total += needle.size() + utf16le_of(needle).size();
    }
  }
  return total;
}

CompiledRules CompiledRules::compile(std::vector<YaraRule> rules, Options options) {
  CompiledRules out;
  out.checks_per_byte_ = options.checks_per_byte;
  out.checks_allowance_ = options.checks_allowance;
  out.subset_bytes_ = options.subset_bytes;
  NeedleTable text, raw;
  out.plans_.reserve(rules.size());

  auto text_slot = [&](std::string needle) -> std::int32_t {
    if (needle.empty()) return kEmpty;
    // The haystack is lower-cased, so a needle that holds a capital (the
    // UTF-16 form of some letters does) can never occur in it.
    if (has_capital(needle)) return kNever;
    return text.intern(std::move(needle));
  };
  auto needs_of = [&](std::int32_t slot) -> NeedleNeeds* {
    if (slot < 0) return nullptr;
    if (out.needs_.size() <= static_cast<std::size_t>(slot)) out.needs_.resize(slot + 1);
    return &out.needs_[slot];
  };

  std::vector<std::vector<std::uint32_t>> text_users, count_users, raw_users;
  auto use = [](std::vector<std::vector<std::uint32_t>>& users, std::int32_t slot, std::size_t rule) {
    if (slot < 0) return;
    if (users.size() <= static_cast<std::size_t>(slot)) users.resize(slot + 1);
    auto& list = users[static_cast<std::size_t>(slot)];
    if (list.empty() || list.back() != rule) list.push_back(static_cast<std::uint32_t>(rule));
  };
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const YaraRule& rule = rules[index];
    RulePlan plan;
    bool always = false;
    std::map<std::string, std::int32_t> groups;
    for (const StringPattern& pattern : rule.strings) {
      StringSlot slot;
      const std::string needle = needle_of(pattern.value);
      slot.narrow = text_slot(needle);
      // The UTF-16 form is only ever looked for when the pattern is wide.
      if (pattern.wide) slot.wide = text_slot(utf16le_of(needle));
      slot.ascii = pattern.ascii;
      slot.wide_search = pattern.wide;
      slot.word = pattern.word;
      slot.telltale = pattern.telltale;
      if (pattern.group) {
        auto [it, fresh] = groups.try_emplace(*pattern.group, static_cast<std::int32_t>(groups.size()));
        slot.group = it->second;
      }
      if (pattern.word) {
        if (auto* n = needs_of(slot.narrow)) n->narrow_word = true;
        if (auto* n = needs_of(slot.wide)) n->wide_word = true;
      }
      plan.has_telltales = plan.has_telltales || pattern.telltale;
      use(text_users, slot.narrow, index);
      use(text_users, slot.wide, index);
      always = always || (!pattern.word && (slot.narrow == kEmpty || slot.wide == kEmpty));
      plan.strings.push_back(slot);
    }
    plan.group_count = groups.size();
    for (const HexPattern& pattern : rule.hex_patterns) {
      const auto bytes = hex_pattern_bytes(pattern.value);
      if (!bytes) {
        plan.hex.push_back(kNever);
      } else if (bytes->empty()) {
        plan.hex.push_back(kEmpty);
        always = true;
      } else {
        plan.hex.push_back(raw.intern(std::string(bytes->begin(), bytes->end())));
        use(raw_users, plan.hex.back(), index);
      }
    }
    if (rule.at_most) {
      plan.has_count = true;
      const std::string needle = needle_of(rule.at_most->value);
      plan.count_narrow = text_slot(needle);
      plan.count_wide = text_slot(utf16le_of(needle));
      for (std::int32_t slot : {plan.count_narrow, plan.count_wide}) {
        if (auto* n = needs_of(slot)) {
          n->count = true;
          n->count_limit = std::max(n->count_limit, rule.at_most->times);
        }
        use(count_users, slot, index);
      }
    }
    std::vector<std::uint32_t> needles;
    for (const StringSlot& slot : plan.strings) {
      for (const std::int32_t id : {slot.narrow, slot.wide})
        if (id >= 0) needles.push_back(static_cast<std::uint32_t>(id));
    }
    for (const std::int32_t id : {plan.count_narrow, plan.count_wide})
      if (id >= 0) needles.push_back(static_cast<std::uint32_t>(id));
    out.rule_text_needles_.push_back(std::move(needles));
    out.plans_.push_back(std::move(plan));
    if (always) out.always_tried_.push_back(static_cast<std::uint32_t>(index));
  }
  out.needs_.resize(text.needles().size());
  text_users.resize(text.needles().size());
  count_users.resize(text.needles().size());
  raw_users.resize(raw.needles().size());
  out.text_users_ = std::move(text_users);
  out.count_users_ = std::move(count_users);
  out.raw_users_ = std::move(raw_users);

  MultiPattern::Options text_options = options.automaton;
  text_options.fold_ascii_case = true;
  MultiPattern::Options raw_options = options.automaton;
  raw_options.fold_ascii_case = false;
  out.text_ = MultiPattern::build(text.needles(), text_options);
  out.raw_ = MultiPattern::build(raw.needles(), raw_options);
  // The atoms, and the rules that fire only where one of theirs is found.
  NeedleTable atoms;
  out.needle_atom_.assign(text.needles().size(), -1);
  for (std::size_t id = 0; id < text.needles().size(); ++id) {
    const std::string_view atom = atom_of(text.needles()[id]);
    if (atom.size() >= kShortestAtom) out.needle_atom_[id] = atoms.intern(std::string(atom));
  }
  out.needs_atom_.assign(out.plans_.size(), 1);
  for (std::uint32_t r : out.always_tried_) out.needs_atom_[r] = 0;
  std::vector<std::vector<std::uint32_t>> atom_users(atoms.needles().size());
  for (std::size_t r = 0; r < out.plans_.size(); ++r) {
    for (std::uint32_t id : out.rule_text_needles_[r]) {
      if (out.needle_atom_[id] < 0) out.needs_atom_[r] = 0;
      use(atom_users, out.needle_atom_[id], r);
    }
  }
  out.atom_users_ = std::move(atom_users);
  out.atom_texts_ = atoms.needles();
  out.text_needles_ = text.needles();
  out.text_options_ = text_options;
  out.rules_ = std::move(rules);
  return out;
}

std::size_t CompiledRules::automaton_bytes() const {
  std::shared_lock lock(subsets_->mutex);
  std::size_t total = text_.table_bytes() + raw_.table_bytes() + subsets_->all_atoms.automaton.table_bytes();
  std::set<const TextSubset*> counted;
  for (const auto& [admitted, subset] : subsets_->chosen) {
    if (!subset || !counted.insert(subset.get()).second) continue;
    total += subset->automaton.table_bytes() + subset->atoms.automaton.table_bytes();
  }
  return total;
}

std::shared_ptr<CompiledRules::TextSubset> CompiledRules::subset_of(std::vector<std::uint32_t> ids) {
  auto subset = std::make_shared<TextSubset>();
  subset->ids = std::move(ids);
  return subset;
}

std::shared_ptr<const CompiledRules::TextSubset> CompiledRules::text_subset(
    const std::vector<std::uint8_t>& admitted) const {
  std::shared_ptr<const TextSubset> choice = chosen_subset(admitted);
  if (choice) {
    std::call_once(choice->made, [&] {
      std::vector<std::string> needles;
      needles.reserve(choice->ids.size());
      for (std::uint32_t id : choice->ids) needles.push_back(text_needles_[id]);
      choice->automaton = MultiPattern::build(needles, text_options_);
    });
  }
  return choice;
}

std::shared_ptr<const CompiledRules::TextSubset> CompiledRules::chosen_subset(
    const std::vector<std::uint8_t>& admitted) const {
  {
    std::shared_lock lock(subsets_->mutex);
    if (auto it = subsets_->chosen.find(admitted); it != subsets_->chosen.end()) return it->second;
  }
  // The needles these rules use, and the shortest of them.
  std::vector<std::uint8_t> used(text_needles_.size(), 0);
  for (std::size_t r = 0; r < admitted.size(); ++r) {
    if (!admitted[r]) continue;
    for (std::uint32_t id : rule_text_needles_[r]) used[id] = 1;
  }
  std::size_t used_count = 0, used_bytes = 0;
  std::size_t shortest = SIZE_MAX;
  for (std::uint32_t id = 0; id < used.size(); ++id) {
    if (!used[id]) continue;
    ++used_count;
    used_bytes += text_needles_[id].size();
    shortest = std::min(shortest, text_needles_[id].size());
  }
  // Every needle at least as long as that: the whole automaton when that is
  // every needle.
  std::size_t long_count = 0, long_bytes = 0, all_bytes = 0;
  for (const std::string& needle : text_needles_) {
    all_bytes += needle.size();
    if (needle.size() < shortest) continue;
    ++long_count;
    long_bytes += needle.size();
  }
  // What an automaton of some needles would take: the whole one's share for
  // their bytes.
  const std::size_t whole = text_.table_bytes();
  const auto estimate = [&](std::size_t bytes) {
    return all_bytes == 0 ? 0 : static_cast<std::size_t>(static_cast<double>(whole) * bytes / all_bytes);
  };
  const std::size_t budget = std::max(subset_bytes_, whole);

  std::unique_lock lock(subsets_->mutex);
  // Another thread may have chosen meanwhile: the first choice stays.
  if (auto it = subsets_->chosen.find(admitted); it != subsets_->chosen.end()) return it->second;
  std::shared_ptr<const TextSubset> choice;
  const bool kept = subsets_->chosen.size() < kMostChoices;
  const auto fits = [&](std::size_t bytes) { return subsets_->made_bytes + estimate(bytes) <= budget; };
  const auto by_length = subsets_->by_shortest.find(shortest);
  if (long_count == text_needles_.size() && used_count * 2 >= long_count) {
    // No shorter needle to leave out, and most of the others used: the whole
    // automaton serves as well.
  } else if (kept && subsets_->own_sets < kMostOwnSets && fits(used_bytes)) {
    // Their own needles while the automata made stay within the budget.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < used.size(); ++id) {
      if (used[id]) ids.push_back(id);
    }
    choice = subset_of(std::move(ids));
    subsets_->made_bytes += estimate(used_bytes);
    ++subsets_->own_sets;
  } else if (long_count < text_needles_.size() &&
             (by_length != subsets_->by_shortest.end() || fits(long_bytes))) {
    // Past it, the needles of that length and more, shared.
    auto& shared = subsets_->by_shortest[shortest];
    if (!shared) {
      std::vector<std::uint32_t> ids;
      for (std::uint32_t id = 0; id < text_needles_.size(); ++id) {
        if (text_needles_[id].size() >= shortest) ids.push_back(id);
      }
      shared = subset_of(std::move(ids));
      subsets_->made_bytes += estimate(long_bytes);
    }
    choice = shared;
  }
  if (kept) subsets_->chosen.emplace(admitted, choice);
  return choice;
}

bool CompiledRules::no_needle_in_code_text(const std::vector<std::uint8_t>& admitted,
                                           std::span<const std::uint8_t> data, std::span<std::int32_t> progress,
                                           std::vector<std::uint32_t>& found) const {
  for (std::size_t r = 0; r < admitted.size(); ++r) {
    if (admitted[r] && !needs_atom_[r]) return false;
  }
  // A UTF-16 text's code text holds its characters in other bytes.
  if (script_text::is_utf16_text(data)) return false;
  // Only the atoms of the rules that admit this content are looked for.
  const auto subset = text_subset(admitted);
  const AtomSet* atoms = nullptr;
  if (subset) {
    std::call_once(subset->atoms_made, [&] { subset->atoms = atoms_of(subset->ids); });
    atoms = &subset->atoms;
  } else {
    std::call_once(subsets_->all_atoms_made, [&] {
      std::vector<std::uint32_t> all(text_needles_.size());
      for (std::uint32_t id = 0; id < all.size(); ++id) all[id] = id;
      subsets_->all_atoms = atoms_of(all);
    });
    atoms = &subsets_->all_atoms;
  }
  found.clear();
  (atoms->needles_serve ? (subset ? subset->automaton : text_) : atoms->automaton)
      .scan(data, progress, [&](std::size_t local, std::size_t) {
        found.push_back(static_cast<std::uint32_t>(local));
        return true;
      });
  bool none = true;
  for (std::uint32_t local : found) {
    progress[local] = MultiPattern::kWanted;
    for (std::uint32_t r : atom_users_[atoms->ids[local]]) none = none && !admitted[r];
  }
  return none;
}

CompiledRules::AtomSet CompiledRules::atoms_of(std::span<const std::uint32_t> needles) const {
  AtomSet out;
  out.needles_serve = std::all_of(needles.begin(), needles.end(), [&](std::uint32_t id) {
    return needle_atom_[id] >= 0 && atom_texts_[static_cast<std::size_t>(needle_atom_[id])].size() ==
                                        text_needles_[id].size();
  });
  if (out.needles_serve) {
    for (std::uint32_t id : needles) out.ids.push_back(static_cast<std::uint32_t>(needle_atom_[id]));
    return out;
  }
  for (std::uint32_t id : needles) {
    if (needle_atom_[id] >= 0) out.ids.push_back(static_cast<std::uint32_t>(needle_atom_[id]));
  }
  std::sort(out.ids.begin(), out.ids.end());
  out.ids.erase(std::unique(out.ids.begin(), out.ids.end()), out.ids.end());
  std::vector<std::string> texts;
  for (std::uint32_t a : out.ids) texts.push_back(atom_texts_[a]);
  out.automaton = MultiPattern::build(texts, text_options_);
  return out;
}

std::optional<RuleMatch> CompiledRules::match(std::string_view name,
                                              std::span<const std::uint8_t> data) const {
  const std::string extension = match_extension(name);

  ScratchLease lease(text_.needle_count(), raw_.needle_count(), rules_.size());
  Scratch& work = *lease;

  // Guards first: when no rule admits this content, nothing is searched.
  bool any_admitted = false;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const YaraRule& rule = rules_[r];
    if (rule.max_file_size != 0 && data.size() > rule.max_file_size) continue;
    if (!extension_admitted(rule.target_extensions, extension)) continue;
    work.admitted[r] = 1;
    any_admitted = true;
  }
  if (!any_admitted) return std::nullopt;

  // A rule that reads a web page's visible text searches that text; the
  // others search the content (or a script's code text), each in a search of
  // its own, and the first rule in list order that fires is the answer.
  std::optional<std::string> page;
  if (script_text::is_web_page(extension)) {
    for (std::size_t r = 0; r < rules_.size(); ++r) {
      if (!work.admitted[r] || !rules_[r].visible_text) continue;
      if (!page) page = script_text::visible_text(extension, data);
      if (!page) break;
      if (work.admitted_by_page.empty()) work.admitted_by_page.assign(rules_.size(), 0);
      work.admitted_by_page[r] = 1;
      work.admitted[r] = 0;
    }
  }
  const auto as_bytes = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };

  auto search = [&](const std::vector<std::uint8_t>& admitted, std::span<const std::uint8_t> hay,
                    bool has_script) -> std::optional<std::pair<std::uint32_t, RuleMatch>> {
    // Looks beyond a needle's first that the content pays for; once they are
    // spent, what a needle still lacks is taken as absent.
    std::uint64_t checks =
        saturating_add(checks_allowance_, checks_per_byte_ > UINT64_MAX / std::max<std::size_t>(hay.size(), 1)
                                              ? UINT64_MAX
                                              : checks_per_byte_ * hay.size());
    std::vector<TextFinding>& found = work.found;
    // Only the needles of the rules that admit this content.
    const auto subset = text_subset(admitted);
    const MultiPattern& automaton = subset ? subset->automaton : text_;
    const std::uint32_t* global_id = subset ? subset->ids.data() : nullptr;
    automaton.scan(hay, work.text_progress, [&](std::size_t local, std::size_t end) {
      const std::size_t id = global_id ? global_id[local] : local;
      TextFinding& f = found[id];
      const NeedleNeeds& need = needs_[id];
      if (!f.any) {
        f.any = true;
        work.touched.push_back(static_cast<std::uint32_t>(id));
        work.progress_touched.push_back(static_cast<std::uint32_t>(local));
        // A needle that only rules not admitting this content use (the
        // automaton searched holds others' needles too) is done: its
        // occurrences take none of the looks the content pays for.
        if (need.narrow_word || need.wide_word || need.count) {
          const auto is_admitted = [&](std::uint32_t r) { return admitted[r] != 0; };
          if (std::none_of(text_users_[id].begin(), text_users_[id].end(), is_admitted) &&
              std::none_of(count_users_[id].begin(), count_users_[id].end(), is_admitted))
            return true;
        }
      }
      const std::size_t m = text_.needle_length(id);
      const std::size_t p = end - m;
      if (need.narrow_word && !f.narrow_word) {
        const bool before = p == 0 || !is_word_byte(hay[p - 1]);
        const bool after = end == hay.size() || !is_word_byte(hay[end]);
        f.narrow_word = before && after;
      }
      if (need.wide_word && !f.wide_word) {
        const bool before = p < 2 || !(is_word_byte(hay[p - 2]) && hay[p - 1] == 0);
        const bool after = end + 2 > hay.size() || !(is_word_byte(hay[end]) && hay[end + 1] == 0);
        f.wide_word = before && after;
      }
      if (need.count && p >= f.free_from) {
        ++f.count;
        f.free_from = end;
      }
      const bool done = (!need.narrow_word || f.narrow_word) && (!need.wide_word || f.wide_word) &&
                        (!need.count || f.count > need.count_limit);
      if (done) return true;
      if (checks > 0) {
        --checks;
        return false;
      }
      f.count_unknown = need.count;
      return true;
    });
    std::vector<std::uint8_t>& raw_found = work.raw_found;
    raw_.scan(data, work.raw_progress, [&](std::size_t id, std::size_t) {
      raw_found[id] = 1;
      work.raw_touched.push_back(static_cast<std::uint32_t>(id));
      return true;
    });

    // Only rules that use a needle that occurred (or have a pattern found in
    // every content) can fire; they are tried in list order.
    for (std::uint32_t id : work.touched) {
      for (std::uint32_t r : text_users_[id]) work.tried.push_back(r);
    }
    for (std::uint32_t id : work.raw_touched) {
      for (std::uint32_t r : raw_users_[id]) work.tried.push_back(r);
    }
    work.tried.insert(work.tried.end(), always_tried_.begin(), always_tried_.end());
    std::sort(work.tried.begin(), work.tried.end());
    work.tried.erase(std::unique(work.tried.begin(), work.tried.end()), work.tried.end());

    auto text_found = [&](std::int32_t slot, bool word, bool wide) {
      if (slot == kEmpty) return !word;
      if (slot == kNever) return false;
      const TextFinding& f = found[static_cast<std::size_t>(slot)];
      if (!word) return f.any;
      return wide ? f.wide_word : f.narrow_word;
    };
    auto count_of = [&](std::int32_t slot) -> std::uint64_t {
      if (slot < 0) return 0;
      const TextFinding& f = found[static_cast<std::size_t>(slot)];
      return f.count_unknown ? UINT64_MAX : f.count;
    };

    std::vector<std::uint8_t> groups_found;
    for (std::uint32_t r : work.tried) {
      if (!admitted[r]) continue;
      const YaraRule& rule = rules_[r];
      const RulePlan& plan = plans_[r];
      std::vector<std::string> matched;
      bool telltale_found = false;
      groups_found.assign(plan.group_count, 0);
      for (std::size_t k = 0; k < plan.strings.size(); ++k) {
        const StringSlot& s = plan.strings[k];
        bool hit = false;
        if (has_script || s.ascii) hit = text_found(s.narrow, s.word, false);
        if (!has_script && s.wide_search) hit = text_found(s.wide, s.word, true) || hit;
        if (!hit) continue;
        matched.push_back(rule.strings[k].id);
        telltale_found = telltale_found || s.telltale;
        if (s.group >= 0) groups_found[static_cast<std::size_t>(s.group)] = 1;
      }
      for (std::size_t k = 0; k < plan.hex.size(); ++k) {
        const std::int32_t slot = plan.hex[k];
        const bool hit = slot == kEmpty || (slot >= 0 && raw_found[static_cast<std::size_t>(slot)]);
        if (hit) matched.push_back(rule.hex_patterns[k].id);
      }
      if (matched.empty()) continue;
      if (rule.condition == "all") {
        if (matched.size() != plan.strings.size() + plan.hex.size()) continue;
      } else if (rule.condition == "all_groups") {
        if (plan.group_count == 0) continue;
        bool every = true;
        for (std::uint8_t g : groups_found) every = every && g;
        if (!every) continue;
      }
      if (plan.has_telltales && !telltale_found) continue;
      if (plan.has_count) {
        std::uint64_t count = count_of(plan.count_narrow);
        if (!has_script) count = saturating_add(count, count_of(plan.count_wide));
        if (count > rule.at_most->times) continue;
      }
      if (rule.within && !reference::phrases_stand_within(rule, extension, data)) continue;
      return std::pair{
          r, RuleMatch{rule.name, rule.description, rule.severity, rule.threat_type, std::move(matched)}};
    }
    return std::nullopt;
  };

  std::optional<std::pair<std::uint32_t, RuleMatch>> best;
  if (std::find(work.admitted.begin(), work.admitted.end(), 1) != work.admitted.end()) {
    if (script_text::script_kind(extension) &&
        no_needle_in_code_text(work.admitted, data, work.atom_progress, work.atoms_found)) {
      // No text needle can be found: only the byte patterns are searched.
      best = search(work.admitted, {}, true);
    } else {
      const std::optional<std::string> script = script_text::code_text(extension, data);
      best = search(work.admitted, script ? as_bytes(*script) : data, script.has_value());
    }
  }
  if (!work.admitted_by_page.empty()) {
    lease.reset();
    auto on_page = search(work.admitted_by_page, as_bytes(*page), true);
    if (on_page && (!best || on_page->first < best->first)) best = std::move(on_page);
  }
  if (!best) return std::nullopt;
  return std::move(best->second);
}

}  // namespace app_lib::engine::yara
