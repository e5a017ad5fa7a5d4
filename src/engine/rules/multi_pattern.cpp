#include "engine/rules/multi_pattern.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace app_lib::engine::yara {
namespace {

constexpr std::uint32_t kNoState = 0xFFFFFFFFu;

}  // namespace

MultiPattern MultiPattern::build(std::span<const std::string> needles, Options options) {
  MultiPattern m;
  auto fold = [&](std::uint8_t b) -> std::uint8_t {
    return options.fold_ascii_case && b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
  };

  // Byte classes: every byte that occurs in a needle has its own class, in
  // increasing byte order; the rest share class 0 (unless every byte occurs).
  std::array<bool, 256> used{};
  for (const std::string& needle : needles) {
    for (char ch : needle) used[static_cast<std::uint8_t>(ch)] = true;
  }
  const auto distinct = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
  std::array<std::uint8_t, 256> own_class{};
  if (distinct == 256) {
    for (int b = 0; b < 256; ++b) own_class[b] = static_cast<std::uint8_t>(b);
    m.class_count_ = 256;
  } else {
    std::uint32_t next = 1;
    for (int b = 0; b < 256; ++b) {
      if (used[b]) own_class[b] = static_cast<std::uint8_t>(next++);
    }
    m.class_count_ = next;
  }
  for (int b = 0; b < 256; ++b) m.class_of_[b] = own_class[fold(static_cast<std::uint8_t>(b))];

  // The trie, built from the needles in byte order: each needle then shares
  // its path with the one before it, so the child to follow is always the
  // one made last, and no state's children are ever searched. Classes rise
  // with the bytes, so each state's children are made in class order.
  std::vector<std::uint32_t> sorted(needles.size());
  std::iota(sorted.begin(), sorted.end(), 0u);
  std::sort(sorted.begin(), sorted.end(),
            [&](std::uint32_t a, std::uint32_t b) { return needles[a] < needles[b]; });
  std::size_t total = 1;
  for (const std::string& needle : needles) total += needle.size();
  std::vector<std::uint32_t> parent{kNoState}, last_child{kNoState};
  std::vector<std::uint8_t> klass{0};
  std::vector<std::int32_t> own{-1};
  for (auto* v : {&parent, &last_child}) v->reserve(total);
  klass.reserve(total);
  own.reserve(total);
  m.lengths_.resize(needles.size());
  for (std::uint32_t id : sorted) {
    std::uint32_t state = 0;
    for (char ch : needles[id]) {
      const std::uint8_t c = own_class[static_cast<std::uint8_t>(ch)];
      const std::uint32_t last = last_child[state];
      if (last != kNoState && klass[last] == c) {
        state = last;
        continue;
      }
      const auto made = static_cast<std::uint32_t>(parent.size());
      parent.push_back(state);
      last_child.push_back(kNoState);
      klass.push_back(c);
      own.push_back(-1);
      last_child[state] = made;
      state = made;
    }
    own[state] = static_cast<std::int32_t>(id);
    m.lengths_[id] = needles[id].size();
  }
  last_child = {};
  const std::size_t states = parent.size();

  // Children as sorted runs: a state's children were made in class order.
  std::vector<std::uint32_t> child_begin(states + 1, 0);
  for (std::size_t s = 1; s < states; ++s) ++child_begin[parent[s] + 1];
  for (std::size_t s = 0; s < states; ++s) child_begin[s + 1] += child_begin[s];
  std::vector<std::uint8_t> child_class(states > 0 ? states - 1 : 0);
  std::vector<std::uint32_t> child_state(child_class.size());
  {
    std::vector<std::uint32_t> fill(child_begin.begin(), child_begin.end() - 1);
    for (std::size_t s = 1; s < states; ++s) {
      const std::uint32_t at = fill[parent[s]]++;
      child_class[at] = klass[s];
      child_state[at] = static_cast<std::uint32_t>(s);
    }
  }
  parent = {};
  klass = {};
  m.root_next_.assign(m.class_count_, 0);
  for (std::uint32_t e = child_begin[0]; e < child_begin[1]; ++e)
    m.root_next_[child_class[e]] = child_state[e];
  auto child = [&](std::uint32_t state, std::uint8_t c) -> std::uint32_t {
    if (state == 0) return m.root_next_[c] != 0 ? m.root_next_[c] : kNoState;
    const auto begin = child_class.begin() + child_begin[state];
    const auto end = child_class.begin() + child_begin[state + 1];
    const auto it = std::lower_bound(begin, end, c);
    return it != end && *it == c ? child_state[static_cast<std::size_t>(it - child_class.begin())] : kNoState;
  };

  // Failure and output links in breadth-first order, and each state's depth.
  std::vector<std::uint32_t> fail(states, 0);
  std::vector<std::int32_t> dict(states, kNone);
  std::vector<std::uint32_t> order;
  order.reserve(states);
  order.push_back(0);
  m.depth_.assign(states, 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t u = order[k];
    for (std::uint32_t e = child_begin[u]; e < child_begin[u + 1]; ++e) {
      const std::uint32_t v = child_state[e];
      const std::uint8_t c = child_class[e];
      m.depth_[v] = static_cast<std::uint8_t>(std::min<std::uint32_t>(m.depth_[u] + 1u, 255u));
      std::uint32_t f = 0;
      if (u != 0) {
        for (std::uint32_t probe = fail[u];; probe = fail[probe]) {
          const std::uint32_t next = child(probe, c);
          if (next != kNoState) {
            f = next;
            break;
          }
          if (probe == 0) break;
        }
      }
      fail[v] = f;
      dict[v] = own[f] >= 0 ? static_cast<std::int32_t>(f) : dict[f];
      order.push_back(v);
    }
  }
  m.own_needle_ = std::move(own);
  m.dict_link_ = std::move(dict);
  m.has_output_.resize(states);
  for (std::size_t s = 0; s < states; ++s) m.has_output_[s] = m.own_needle_[s] >= 0 || m.dict_link_[s] >= 0;

  if (options.skip_ahead) m.plan_skip(needles, options.fold_ascii_case);

  // Table rows are a power of two wide, so a cell's state is a shift away.
  const std::uint32_t width = std::bit_ceil(m.class_count_);
  const std::size_t cells = states * width;
  if (!options.force_sparse && cells <= options.max_table_cells && cells < kOutputBit) {
    // Each row is its failure state's row (made earlier, being shallower)
    // with the state's own children written over it.
    m.cell_shift_ = static_cast<std::uint32_t>(std::countr_zero(width));
    m.table_.assign(cells, 0);
    for (std::uint32_t u : order) {
      std::uint32_t* row = m.table_.data() + std::size_t{u} * width;
      if (u != 0) std::copy_n(m.table_.data() + std::size_t{fail[u]} * width, width, row);
      for (std::uint32_t e = child_begin[u]; e < child_begin[u + 1]; ++e) {
        const std::uint32_t v = child_state[e];
        row[child_class[e]] = v * width | (m.has_output_[v] ? kOutputBit : 0);
      }
    }
    if (states * 256 <= options.max_byte_table_cells && states * 256 < kOutputBit) {
      m.byte_table_.resize(states * 256);
      for (std::size_t u = 0; u < states; ++u) {
        for (std::size_t b = 0; b < 256; ++b) {
          const std::uint32_t cell = m.table_[u * width + m.class_of_[b]];
          const std::uint32_t next = (cell & ~kOutputBit) >> m.cell_shift_;
          m.byte_table_[u * 256 + b] = (next << 8) | (cell & kOutputBit);
        }
      }
      m.table_ = {};
      m.cell_shift_ = 8;
    }
    m.has_output_ = {};
    m.root_next_ = {};
    return m;
  }

  m.child_begin_ = std::move(child_begin);
  m.child_class_ = std::move(child_class);
  m.child_state_ = std::move(child_state);
  m.fail_ = std::move(fail);
  return m;
}

void MultiPattern::plan_skip(std::span<const std::string> needles, bool fold_ascii_case) {
  std::size_t shortest = SIZE_MAX;
  for (const std::string& needle : needles) shortest = std::min(shortest, needle.size());
  // A window of one start would skip nothing.
  if (needles.empty() || shortest < kPiece + 1) return;
  // Depths are kept up to 255: a deeper state must never pass for a shallow
  // one, so the window stays within that (every needle is longer still).
  shortest = std::min<std::size_t>(shortest, 255 + kPiece - 1);
  const std::uint32_t fold = fold_ascii_case ? 0x20202020u : 0u;
  std::vector<std::uint32_t> pieces;
  pieces.reserve(needles.size() * (shortest - kPiece + 1));
  for (const std::string& needle : needles) {
    for (std::size_t at = 0; at + kPiece <= shortest; ++at) {
      std::uint32_t word;
      std::memcpy(&word, needle.data() + at, sizeof word);
      pieces.push_back(word | fold);
    }
  }
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  // About one bit in 64 set, in 4 KiB to 128 KiB: each bit set lets some
  // windows of text through to the byte-by-byte walk, which costs far more than
  // the look-up; a set with more than one bit in 8 set would let too
  // many windows through to be worth the look-ups.
  constexpr std::uint32_t kFewestBits = 15, kMostBits = 20;
  std::uint32_t bits = kFewestBits;
  while (bits < kMostBits && (std::size_t{1} << bits) < pieces.size() * 64) ++bits;
  if (pieces.size() * 8 > (std::size_t{1} << bits)) return;
  shortest_ = shortest;
  piece_fold_ = fold;
  piece_shift_ = 32 - bits;
  piece_bits_.assign((std::size_t{1} << bits) / 64, 0);
  for (std::uint32_t word : pieces) {
    const std::uint32_t key = (word * 0x9E3779B1u) >> piece_shift_;
    piece_bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
  }
}

std::size_t MultiPattern::table_bytes() const {
  const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(lengths_) + bytes(own_needle_) + bytes(dict_link_) + bytes(table_) + bytes(byte_table_) +
         bytes(child_begin_) + bytes(child_class_) + bytes(child_state_) + bytes(fail_) + bytes(root_next_) +
         bytes(has_output_) + bytes(depth_) + bytes(piece_bits_);
}

std::uint32_t MultiPattern::step_sparse(std::uint32_t state, std::uint8_t c) const {
  for (;;) {
    if (state == 0) return root_next_[c];
    const auto begin = child_class_.begin() + child_begin_[state];
    const auto end = child_class_.begin() + child_begin_[state + 1];
    const auto it = std::lower_bound(begin, end, c);
    if (it != end && *it == c) return child_state_[static_cast<std::size_t>(it - child_class_.begin())];
    state = fail_[state];
  }
}

}  // namespace app_lib::engine::yara
