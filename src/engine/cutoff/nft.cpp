/*
 * Renders filter objects as the text of one nftables table and reads them back from its listing.
 * Opening an engine lists the table into a memory store, the steps that follow change only that
 * store, and a commit renders it whole, loads it and lists it again. Rules read back carry their
 * listed text, so a later commit writes them out word for word. Rendering and reading must agree
 * on the chain names, the comment that holds the key and the fixed accept rule, or filters would
 * be lost or doubled.
 */
#include "engine/cutoff/nft.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "engine/cutoff/engine.h"
#include "platform/firewall/packet_filter.h"
#include "platform/net/socket_mark.h"

namespace app_lib::network_cutoff::nft {

namespace nft_parts {

struct ChainKind {
  std::string_view name;
  std::string_view hook;
  // Lower numbers run earlier. An accept ends only its own chain, so a packet passed by "connect"
  // at -140 is still judged by "transport_out" at -130, while a drop is final.
  int priority;
  bool outward;   // the packet leaves this computer (remote = destination)
  bool new_only;  // judges connections as they are made; later packets pass
};

// Layers 0-1, 2-3, 4-5, 6-7 and 8-9. Connection tracking runs before these
// (priority -200), so the new-connection chains can tell a new flow from the
// packets of an allowed one.
constexpr std::array<ChainKind, 5> kChains = {{
    {"connect", "output", -140, true, true},
    {"incoming", "input", -140, false, true},
    {"transport_out", "output", -130, true, false},
    {"transport_in", "input", -130, false, false},
    {"forward", "forward", -140, true, false},
}};
// read_listing compares this letter for letter with listed lines, so it must be spelled the way
// the packet filter prints it.
constexpr std::string_view kFlowsGoOn = "ct state established,related accept";

// The IPv4 and IPv6 layers of a kind are neighbours and share a chain: OutboundTransportV6 is 5,
// and 5 / 2 gives kChains[2], "transport_out". The order of kChains must therefore follow the
// enum.
const ChainKind& chain_of(FilterLayer layer) {
  return kChains[static_cast<std::size_t>(layer) / 2];
}

bool has_protocol(const wfp::FilterRecord& f, std::uint8_t number) {
  return std::any_of(f.conditions.begin(), f.conditions.end(), [&](const FilterCondition& c) {
    const auto* p = std::get_if<condition::Protocol>(&c);
    return p && p->number == number;
  });
}

std::string trim(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace nft_parts

std::string rule_text(const wfp::FilterRecord& f) {
  using namespace nft_parts;
  // A rule that came from a listing has no parsed conditions, only this text, which already
  // includes its verdict and comment.
  if (!f.native.empty()) return f.native;
  const ChainKind& chain = chain_of(f.layer);
  const bool v6 = is_v6(f.layer);
  // An inet table sends both IP versions through the same chain; without this match the IPv4 block
  // would drop IPv6 packets too.
  std::string text = v6 ? "meta nfproto ipv6" : "meta nfproto ipv4";
  // Found before the loop because it changes what a LocalPort means, wherever the protocol stands
  // among the conditions. 58 is ICMPv6, with which LocalPort 135 becomes "icmpv6 type 135".
  const bool icmp = has_protocol(f, 58);
  for (const auto& c : f.conditions) {
    if (std::holds_alternative<condition::Loopback>(c)) {
      text += chain.outward ? " oifname \"lo\"" : " iifname \"lo\"";
    } else if (const auto* p = std::get_if<condition::Protocol>(&c)) {
      text += fmt::format(" meta l4proto {}", p->number);
    } else if (const auto* lp = std::get_if<condition::LocalPort>(&c)) {
      if (icmp)
        text += fmt::format(" icmpv6 type {}", lp->port);
      else
        text += fmt::format(" th {} {}", chain.outward ? "sport" : "dport", lp->port);
    } else if (const auto* rp = std::get_if<condition::RemotePort>(&c)) {
      // The remote end is the destination on the way out and the source on the way in: port 53
      // gives "th dport 53" in "connect" but "th sport 53" in "transport_in".
      text += fmt::format(" th {} {}", chain.outward ? "dport" : "sport", rp->port);
    } else if (const auto* ra = std::get_if<condition::RemoteAddress>(&c)) {
      text += fmt::format(" {} {} {}", ra->address.is_v6() ? "ip6" : "ip", chain.outward ? "daddr" : "saddr",
                          ra->address.to_string());
    } else if (std::holds_alternative<condition::ServiceProgram>(c)) {
      // The service marks its own sockets; another root program's traffic
      // carries no mark and is stopped like anyone's.
      text += fmt::format(" meta mark {:#010x}", platform::socket_mark::kOwnSocketMark);
    }
  }
  text += f.permit ? " accept" : " drop";
  text += fmt::format(" comment \"{}\"", f.key);
  return text;
}

std::string ruleset(const wfp::EngineObjects& objects) {
  using namespace nft_parts;
  // Declaring the table first makes the delete succeed whether or not it was
  // there; the whole file is one transaction.
  std::string out = fmt::format("table {0}\ndelete table {0}\n", kTable);
  // Without a provider the text ends after the delete, so loading it leaves no table behind.
  if (!objects.provider) return out;
  out += fmt::format("table {} {{\n", kTable);
  for (std::size_t n = 0; n < kChains.size(); ++n) {
    const ChainKind& chain = kChains[n];
    out += fmt::format("  chain {} {{\n    type filter hook {} priority {}; policy accept;\n", chain.name,
                       chain.hook, chain.priority);
    // Has to stand before the filters: the first verdict in a chain wins, and the block would
    // otherwise cut packets of connections already allowed.
    if (chain.new_only) out += fmt::format("    {}\n", kFlowsGoOn);
    if (objects.sublayer) {
      std::vector<const wfp::FilterRecord*> in_chain;
      for (const auto& f : objects.filters)
        if (static_cast<std::size_t>(f.layer) / 2 == n) in_chain.push_back(&f);
      // Permits outweigh the block inside our table, as filter weights do.
      std::stable_sort(in_chain.begin(), in_chain.end(),
                       [](const auto* a, const auto* b) { return a->weight > b->weight; });
      // Rules are tried from top to bottom, so weight 15 has to be written before weight 0. Equal
      // weights keep the order of objects.filters.
      for (const auto* f : in_chain) out += fmt::format("    {}\n", rule_text(*f));
    }
    out += "  }\n";
  }
  out += "}\n";
  return out;
}

wfp::EngineObjects read_listing(const std::optional<std::string>& listing) {
  using namespace nft_parts;
  wfp::EngineObjects objects;
  if (!listing) return objects;
  // The table has no separate trace of provider and sublayer, so its mere presence, even with
  // empty chains, stands for both.
  objects.provider = true;
  objects.sublayer = true;
  const ChainKind* chain = nullptr;
  std::size_t chain_index = 0;
  std::size_t start = 0;
  while (start < listing->size()) {
    auto end = listing->find('\n', start);
    if (end == std::string::npos) end = listing->size();
    std::string line = trim(std::string_view(*listing).substr(start, end - start));
    start = end + 1;
    if (line.rfind("chain ", 0) == 0) {
      // Stays null for a chain name not in kChains, which makes the loop skip that chain's rules.
      chain = nullptr;
      const auto name = line.substr(6, line.find(' ', 6) - 6);
      for (std::size_t n = 0; n < kChains.size(); ++n)
        if (kChains[n].name == name) {
          chain = &kChains[n];
          chain_index = n;
        }
      continue;
    }
    if (!chain || line.empty() || line == "}" || line.rfind("type ", 0) == 0 || line.rfind("table ", 0) == 0)
      continue;
    std::string handle;
    // The marker is 10 characters long, so "... # handle 7" yields "7". It is cut off so that the
    // comparison with kFlowsGoOn can match and the kept text is the rule alone.
    if (const auto mark = line.rfind(" # handle "); mark != std::string::npos) {
      handle = line.substr(mark + 10);
      line = trim(line.substr(0, mark));
    }
    // ruleset writes this line itself; read as a filter, it would come back as a permit and be
    // written twice.
    if (line == kFlowsGoOn) continue;
    wfp::FilterRecord f;
    f.provider = std::string(kProviderKey);
    // The packet filter drops a family match that an address or protocol
    // match already implies, so the family is read from those too.
    const bool v6 = line.find("nfproto ipv6") != std::string::npos ||
                    line.find("ip6 ") != std::string::npos || line.find("icmpv6 ") != std::string::npos;
    // Reverses chain_of: a rule in "transport_in" (index 3) that matches IPv6 gets 3 * 2 + 1 = 7,
    // InboundTransportV6.
    f.layer = static_cast<FilterLayer>(chain_index * 2 + (v6 ? 1 : 0));
    f.permit = line.find(" drop") == std::string::npos;
    // A listing shows no weights. These two values are enough to put permits before the block
    // again when ruleset sorts.
    f.weight = f.permit ? 15 : 0;
    if (const auto c = line.find("comment \""); c != std::string::npos) {
      const auto close = line.find('"', c + 9);
      f.key = line.substr(c + 9, close == std::string::npos ? std::string::npos : close - c - 9);
    }
    // Gives a rule without a comment a key of its own, by which it can be listed and deleted like
    // the others.
    if (f.key.empty()) f.key = "handle-" + handle;
    f.native = line;
    objects.filters.push_back(std::move(f));
  }
  return objects;
}

namespace nft_parts {

// The engine's steps over a copy of our table read at open; a commit loads
// the whole table anew.
class PacketFilterEngine final : public wfp::FilterEngine {
 public:
  // Has to succeed before any step except close, since the others use session_ without checking
  // it. A failed listing is an error, whereas an absent table opens as empty objects.
  std::uint32_t open() override {
    auto listed = platform::packet_filter::list_table(kTable);
    if (!listed) return wfp::kAccessDenied;
    store_ = std::make_shared<wfp::MemoryEngineStore>();
    store_->objects = read_listing(*listed);
    session_ = wfp::memory_engine(store_)();
    return session_->open();
  }
  void close() override {
    if (session_) session_->close();
  }
  std::uint32_t name_program(const std::filesystem::path& program) override {
    return session_->name_program(program);
  }
  std::uint32_t begin() override { return session_->begin(); }
  std::uint32_t commit() override {
    // Comes first so that the store holds the finished set of objects from which the table is
    // rendered.
    const auto code = session_->commit();
    if (code != wfp::kOk) return code;
    wfp::EngineObjects objects;
    {
      // The lock covers only the copy and is released before the packet filter is called.
      std::lock_guard lock(store_->mutex);
      objects = store_->objects;
    }
    const auto text = ruleset(objects);
    // Loading precedes keeping the text for the next start, so a table that was refused is never
    // kept.
    if (auto loaded = platform::packet_filter::load(text); !loaded) {
      log::logger(kTarget)->warn("network cut-off: the packet filter did not take our table: {}",
                                 loaded.error());
      return kChangeRefused;
    }
    (void)platform::packet_filter::keep_for_boot(
        kBootName, objects.provider ? std::optional<std::string>(text) : std::nullopt);
    // What is listed from now on is what the packet filter holds.
    if (auto listed = platform::packet_filter::list_table(kTable)) {
      std::lock_guard lock(store_->mutex);
      store_->objects = read_listing(*listed);
    }
    return wfp::kOk;
  }
  // Nothing reaches the packet filter before commit, so only the session in memory has to be told.
  void abort() override { session_->abort(); }
  std::expected<std::vector<std::string>, std::uint32_t> list(std::string_view provider,
                                                              FilterLayer layer) override {
    return session_->list(provider, layer);
  }
  std::uint32_t delete_filter(const std::string& key) override { return session_->delete_filter(key); }
  std::uint32_t add_provider() override { return session_->add_provider(); }
  std::uint32_t add_sublayer() override { return session_->add_sublayer(); }
  std::uint32_t add_filter(const wfp::FilterRecord& filter) override { return session_->add_filter(filter); }
  std::uint32_t delete_sublayer() override { return session_->delete_sublayer(); }
  std::uint32_t delete_provider() override { return session_->delete_provider(); }

 private:
  // Shared with session_, which works on the same objects; each open replaces both.
  std::shared_ptr<wfp::MemoryEngineStore> store_;
  std::unique_ptr<wfp::FilterEngine> session_;
};

}  // namespace nft_parts

wfp::EngineMaker packet_filter_engine() {
  return []() -> std::unique_ptr<wfp::FilterEngine> {
    return std::make_unique<nft_parts::PacketFilterEngine>();
  };
}

std::unique_ptr<CutoffFilters> system_filters() {
  return std::make_unique<wfp::WfpFilters>(packet_filter_engine());
}

}  // namespace app_lib::network_cutoff::nft
