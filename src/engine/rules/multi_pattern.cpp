#include "engine/rules/multi_pattern.h"

#include <algorithm>

namespace app_lib::engine::yara {
namespace {

constexpr std::uint32_t kNoEdge = 0xFFFFFFFFu;

// The trie while it is built: each state's children as a linked list of edges.
struct Trie {
  std::vector<std::uint32_t> first_edge{kNoEdge};
  std::vector<std::int32_t> own_needle{-1};
  std::vector<std::uint32_t> edge_next, edge_state;
  std::vector<std::uint8_t> edge_class;

  std::uint32_t child(std::uint32_t state, std::uint8_t c) const {
    for (std::uint32_t e = first_edge[state]; e != kNoEdge; e = edge_next[e]) {
      if (edge_class[e] == c) return edge_state[e];
    }
    return kNoEdge;
  }
  std::uint32_t add_child(std::uint32_t state, std::uint8_t c) {
    const auto made = static_cast<std::uint32_t>(first_edge.size());
    first_edge.push_back(kNoEdge);
    own_needle.push_back(-1);
    edge_class.push_back(c);
    edge_state.push_back(made);
    edge_next.push_back(first_edge[state]);
    first_edge[state] = static_cast<std::uint32_t>(edge_class.size() - 1);
    return made;
  }
};

}  // namespace

MultiPattern MultiPattern::build(std::span<const std::string> needles, Options options) {
  MultiPattern m;
  auto fold = [&](std::uint8_t b) -> std::uint8_t {
    return options.fold_ascii_case && b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : b;
  };

  // Byte classes: every byte that occurs in a needle has its own class; the
  // rest share class 0 (unless every byte occurs).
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

  Trie trie;
  m.lengths_.reserve(needles.size());
  for (std::size_t id = 0; id < needles.size(); ++id) {
    std::uint32_t state = 0;
    for (char ch : needles[id]) {
      const std::uint8_t c = own_class[static_cast<std::uint8_t>(ch)];
      std::uint32_t next = trie.child(state, c);
      if (next == kNoEdge) next = trie.add_child(state, c);
      state = next;
    }
    trie.own_needle[state] = static_cast<std::int32_t>(id);
    m.lengths_.push_back(needles[id].size());
  }

  // Failure and output links in breadth-first order.
  const std::size_t states = trie.first_edge.size();
  std::vector<std::uint32_t> fail(states, 0);
  std::vector<std::int32_t> dict(states, kNone);
  std::vector<std::uint32_t> order;
  order.reserve(states);
  order.push_back(0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t u = order[k];
    for (std::uint32_t e = trie.first_edge[u]; e != kNoEdge; e = trie.edge_next[e]) {
      const std::uint32_t v = trie.edge_state[e];
      const std::uint8_t c = trie.edge_class[e];
      std::uint32_t f = 0;
      if (u != 0) {
        std::uint32_t probe = fail[u];
        for (;;) {
          const std::uint32_t next = trie.child(probe, c);
          if (next != kNoEdge) {
            f = next;
            break;
          }
          if (probe == 0) break;
          probe = fail[probe];
        }
      }
      fail[v] = f;
      dict[v] = trie.own_needle[f] >= 0 ? static_cast<std::int32_t>(f) : dict[f];
      order.push_back(v);
    }
  }
  m.own_needle_ = trie.own_needle;
  m.dict_link_ = dict;
  m.has_output_.resize(states);
  for (std::size_t s = 0; s < states; ++s) m.has_output_[s] = m.own_needle_[s] >= 0 || m.dict_link_[s] >= 0;

  const std::size_t cells = states * m.class_count_;
  if (!options.force_sparse && cells <= options.max_table_cells && cells < kOutputBit) {
    const std::uint32_t width = m.class_count_;
    m.table_.assign(cells, 0);
    for (std::uint32_t u : order) {
      for (std::uint32_t c = 0; c < width; ++c) {
        const std::uint32_t child = trie.child(u, static_cast<std::uint8_t>(c));
        std::uint32_t next;
        if (child != kNoEdge) {
          next = child * width | (m.has_output_[child] ? kOutputBit : 0);
        } else {
          next = u == 0 ? 0 : m.table_[fail[u] * width + c];
        }
        m.table_[u * width + c] = next;
      }
    }
    if (states * 256 <= options.max_byte_table_cells && states * 256 < kOutputBit) {
      m.byte_table_.resize(states * 256);
      for (std::size_t u = 0; u < states; ++u) {
        for (std::size_t b = 0; b < 256; ++b) {
          const std::uint32_t cell = m.table_[u * width + m.class_of_[b]];
          const std::uint32_t next = (cell & ~kOutputBit) / width;
          m.byte_table_[u * 256 + b] = (next << 8) | (cell & kOutputBit);
        }
      }
      m.table_.clear();
      m.table_.shrink_to_fit();
    }
    m.has_output_.clear();
    m.has_output_.shrink_to_fit();
    return m;
  }

  // Sorted-children form.
  m.child_begin_.assign(states + 1, 0);
  for (std::size_t s = 0; s < states; ++s) {
    std::uint32_t n = 0;
    for (std::uint32_t e = trie.first_edge[s]; e != kNoEdge; e = trie.edge_next[e]) ++n;
    m.child_begin_[s + 1] = m.child_begin_[s] + n;
  }
  m.child_class_.resize(m.child_begin_[states]);
  m.child_state_.resize(m.child_begin_[states]);
  std::vector<std::pair<std::uint8_t, std::uint32_t>> kids;
  for (std::size_t s = 0; s < states; ++s) {
    kids.clear();
    for (std::uint32_t e = trie.first_edge[s]; e != kNoEdge; e = trie.edge_next[e]) {
      kids.emplace_back(trie.edge_class[e], trie.edge_state[e]);
    }
    std::sort(kids.begin(), kids.end());
    for (std::size_t k = 0; k < kids.size(); ++k) {
      m.child_class_[m.child_begin_[s] + k] = kids[k].first;
      m.child_state_[m.child_begin_[s] + k] = kids[k].second;
    }
  }
  m.root_next_.assign(m.class_count_, 0);
  for (std::uint32_t e = trie.first_edge[0]; e != kNoEdge; e = trie.edge_next[e]) {
    m.root_next_[trie.edge_class[e]] = trie.edge_state[e];
  }
  m.fail_ = std::move(fail);
  return m;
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
