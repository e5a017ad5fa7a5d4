// A loaded rule list compiled for matching: every needle of every rule goes
// into one multi-pattern automaton (text needles, searched case-folded) and
// one for the byte patterns, so one pass over the content answers every
// pattern of every rule. The verdicts are those of the reference matcher
// (reference.h): first rule in list order that passes every step.
//
// Matching stays linear in the content whatever the rules hold. A pattern
// found is never looked at again (a plain one is done at its first
// occurrence), however many patterns end at the same place. Only whole-word
// patterns not yet seen whole and counted texts not yet past their cap need
// each occurrence looked at, and those looks are limited to
// `checks_per_byte` per byte of content, plus an allowance. Ordinary rule
// sets never reach the limit: it takes more than 32 such patterns, nested in
// each other, ending at every byte. Past it, a whole word still unseen counts
// as absent and a count as over every cap, so the limit can cost a match but
// never make one.
//
// A content is only searched for the needles that the rules admitting it (by
// its size and extension) may need: a rule for small scripts with short
// needles does not slow the search of every large file for the others' long
// ones (the shortest needle bounds how far the search skips ahead). The
// automaton of a set of rules' own needles is made the first time that set is
// met, while the automata made stay within a budget: for a large rule set each
// would hold nearly every needle, as large as the whole one. Past the budget, a
// content is searched with the automaton of every needle at least as long as
// the shortest of its rules' (one for each such length, shared), or with the
// whole one. Found needles of rules that do not admit the content are passed
// over: they cost no look beyond their first occurrence and fire no rule.
//
// A script is searched in its code text (script_text.h), which costs more to
// make than the search itself; it is made only when some rule could fire on
// it. Each text needle has an atom: its longest run of ASCII bytes other than
// the blank. Code text keeps every character that is not in a comment where it
// stood and blanks the others, so a needle found in it has its atom in the
// file's own bytes (when they are not read as UTF-16). One pass over the bytes
// finds which atoms of the rules that admit the content occur (the atoms of
// the needles its search would look for, their automaton made the first time
// a script needs it); when none
// does, and no such rule can fire without a needle (an empty pattern) or has a
// needle without an atom (no such run of kShortestAtom bytes or more), the
// code text would hold no needle, and the verdict is that of the byte
// patterns alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/records/rules.h"
#include "engine/rules/multi_pattern.h"
#include "engine/rules/patterns.h"

namespace app_lib::engine::yara {

class CompiledRules {
 public:
  // Checks per byte of content, and the allowance every content gets.
  static constexpr std::uint64_t kChecksPerByte = 32;
  static constexpr std::uint64_t kChecksAllowance = 65536;
  // The automata made for some contents take at most this much, or what the
  // whole text automaton takes when that is more.
  static constexpr std::size_t kSubsetBytes = 16u << 20;

  struct Options {
    MultiPattern::Options automaton;
    // No limit at all with std::uint64_t's largest value.
    std::uint64_t checks_per_byte = kChecksPerByte;
    std::uint64_t checks_allowance = kChecksAllowance;
    // What the automata made for some contents may take (see above).
    std::size_t subset_bytes = kSubsetBytes;
  };

  static CompiledRules compile(std::vector<YaraRule> rules, Options options);
  static CompiledRules compile(std::vector<YaraRule> rules) { return compile(std::move(rules), Options{}); }

  // The automaton bytes (an upper bound of its states) the rules' patterns
  // add when compiled, for the rule set's limit.
  static std::uint64_t pattern_bytes(std::span<const YaraRule> rules);

  const std::vector<YaraRule>& rules() const { return rules_; }
  std::size_t size() const { return rules_.size(); }

  // The first rule that fires on `data` (a content named `name`), or nothing.
  std::optional<RuleMatch> match(std::string_view name, std::span<const std::uint8_t> data) const;

  // Whether the text automaton is a complete table (for the benchmarks).
  bool text_is_table() const { return text_.is_table(); }
  // The bytes of the automata made so far: the two of the rule set and those
  // its contents needed since (read while no match runs).
  std::size_t automaton_bytes() const;

 private:
  // Atoms shorter than this occur in most texts; a needle with none longer is
  // taken as one without an atom.
  static constexpr std::size_t kShortestAtom = 3;

  // A needle slot: an index into a needle table, or one of these.
  static constexpr std::int32_t kEmpty = -1;  // the empty needle
  static constexpr std::int32_t kNever = -2;  // can never occur (unusable hex, capitals in a text needle)

  struct StringSlot {
    std::int32_t narrow = kNever;
    std::int32_t wide = kNever;
    bool ascii = true;
    bool wide_search = false;
    bool word = false;
    bool telltale = false;
    std::int32_t group = -1;  // interned group of this rule, or -1
  };
  struct RulePlan {
    std::vector<StringSlot> strings;
    std::vector<std::int32_t> hex;  // raw needle, kEmpty, or kNever
    std::size_t group_count = 0;    // groups named by this rule's strings
    bool has_telltales = false;
    bool has_count = false;
    std::int32_t count_narrow = kEmpty;
    std::int32_t count_wide = kEmpty;
  };
  // What a text needle needs beyond "occurs somewhere".
  struct NeedleNeeds {
    bool narrow_word = false;
    bool wide_word = false;
    bool count = false;
    std::uint64_t count_limit = 0;  // past the largest cap counting is done
  };

  std::vector<YaraRule> rules_;
  std::vector<RulePlan> plans_;
  std::vector<NeedleNeeds> needs_;
  // Per needle, the rules whose patterns use it; and the rules that have a
  // pattern found in every content (an empty one), which are always tried.
  std::vector<std::vector<std::uint32_t>> text_users_;
  // Per needle, the rules that count it (their patterns may not use it).
  std::vector<std::vector<std::uint32_t>> count_users_;
  std::vector<std::vector<std::uint32_t>> raw_users_;
  std::vector<std::uint32_t> always_tried_;
  // The automaton that finds the atoms of some needles: theirs, when every one
  // of them is its own atom, or one of the atoms; and each of its needles'
  // index among all the atoms.
  struct AtomSet {
    bool needles_serve = false;
    MultiPattern automaton;
    std::vector<std::uint32_t> ids;
  };
  // The text automaton of some of the needles, and each of its needles'
  // index among all the text needles.
  struct TextSubset {
    // Made once, by the first search that needs it, outside the cache's lock.
    mutable std::once_flag made;
    mutable MultiPattern automaton;
    std::vector<std::uint32_t> ids;
    // Made the first time a script is met with these needles.
    mutable std::once_flag atoms_made;
    mutable AtomSet atoms;
  };
  // The automata made so far: those of the needles of some sets of rules, and
  // those of every needle of at least some length (by that length); and which
  // one each set of rules met so far is searched with (by the rules admitted,
  // one byte a rule; none for the whole text automaton).
  struct SubsetCache {
    std::shared_mutex mutex;
    std::map<std::size_t, std::shared_ptr<const TextSubset>> by_shortest;
    std::size_t own_sets = 0;
    // What the automata made take, as estimated before they were made.
    std::size_t made_bytes = 0;
    std::map<std::vector<std::uint8_t>, std::shared_ptr<const TextSubset>> chosen;
    // The atoms of all the text needles, for contents searched with the
    // whole text automaton.
    std::once_flag all_atoms_made;
    AtomSet all_atoms;
  };
  // At most this many sets of rules get an automaton of their own, and this
  // many sets have their choice kept.
  static constexpr std::size_t kMostOwnSets = 16;
  static constexpr std::size_t kMostChoices = 256;

  // The automaton for the needles of the `admitted` rules (see above), made
  // when it is first needed; nothing for the whole text automaton.
  std::shared_ptr<const TextSubset> text_subset(const std::vector<std::uint8_t>& admitted) const;
  // The same, its automaton perhaps not yet made.
  std::shared_ptr<const TextSubset> chosen_subset(const std::vector<std::uint8_t>& admitted) const;
  // The needles `ids` (by index, increasing), their automaton not yet made.
  static std::shared_ptr<TextSubset> subset_of(std::vector<std::uint32_t> ids);

  // Whether the code text of a script could hold no needle of the `admitted`
  // rules, by the atoms found in its bytes (see above). `progress` is an
  // automaton scan's table of one entry per text needle, all kWanted, and
  // left so; `found` is working space.
  bool no_needle_in_code_text(const std::vector<std::uint8_t>& admitted, std::span<const std::uint8_t> data,
                              std::span<std::int32_t> progress, std::vector<std::uint32_t>& found) const;
  // The atoms of the text needles `needles` (by their index), in the order of
  // the needles when every one is its own atom.
  AtomSet atoms_of(std::span<const std::uint32_t> needles) const;

  // Per text needle, the index of its atom, or -1; the atoms; per atom, the
  // rules whose needles have it; per rule, whether only a found atom lets it
  // fire.
  std::vector<std::int32_t> needle_atom_;
  std::vector<std::string> atom_texts_;
  std::vector<std::vector<std::uint32_t>> atom_users_;
  std::vector<std::uint8_t> needs_atom_;

  MultiPattern text_;
  MultiPattern raw_;
  std::vector<std::string> text_needles_;
  MultiPattern::Options text_options_;
  // Per rule, the text needles its patterns use.
  std::vector<std::vector<std::uint32_t>> rule_text_needles_;
  std::unique_ptr<SubsetCache> subsets_ = std::make_unique<SubsetCache>();
  std::uint64_t checks_per_byte_ = kChecksPerByte;
  std::uint64_t checks_allowance_ = kChecksAllowance;
  std::size_t subset_bytes_ = kSubsetBytes;
};

// One immutable compiled rule set, shared by every worker that matches.
using RuleSnapshot = std::shared_ptr<const CompiledRules>;

}  // namespace app_lib::engine::yara
