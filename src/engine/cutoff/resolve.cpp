/*
 * Looks up a host by building DNS queries by hand, sending them over UDP and parsing the replies.
 * The resolver asks the servers one after another, each for A and then AAAA records, and stops at
 * the first server that gives at least one acceptable reply. Every read from a reply is preceded
 * by a length check, because its bytes come from the network. An unusable reply is reported as
 * none, which differs from a valid reply without addresses.
 */
#include "engine/cutoff/resolve.h"

#include <sodium.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>

#include "engine/web_protection/upstreams.h"
#include "platform/net/socket_mark.h"

namespace app_lib::network_cutoff::resolve {

namespace resolve_parts {

std::string_view without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// Ignores case for ASCII letters only, as DNS names do; other bytes must be identical.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Reads two bytes, high one first (0x01 0x2C is 300). The caller must have checked that at + 1
// lies inside the message.
std::uint16_t be16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

// Replaces bytes that are not UTF-8 with U+FFFD.
std::string label_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t b = bytes[at];
    // The number of continuation bytes the lead byte calls for; 4 marks a byte that cannot start a
    // character, such as 0x80 or 0xC0.
    const std::size_t more = b < 0x80                  ? 0
                             : (b >= 0xC2 && b < 0xE0) ? 1
                             : (b >= 0xE0 && b < 0xF0) ? 2
                             : (b >= 0xF0 && b < 0xF5) ? 3
                                                       : 4;
    bool ok = more < 4 && at + more < bytes.size();
    for (std::size_t k = 1; ok && k <= more; ++k) ok = (bytes[at + k] & 0xC0) == 0x80;
    if (!ok) {
      // Only one byte is skipped, so reading resumes at the next one: C3 28 becomes U+FFFD
      // followed by "(".
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + at), more + 1);
    at += more + 1;
  }
  return out;
}

}  // namespace resolve_parts

std::vector<std::uint8_t> build_query(std::uint16_t id, std::string_view host, std::uint16_t type) {
  // The 12-byte header: the id, flags with only recursion desired set, one question, and zero for
  // the three record counts.
  std::vector<std::uint8_t> q = {static_cast<std::uint8_t>(id >> 8),
                                 static_cast<std::uint8_t>(id & 0xFF),
                                 0x01,
                                 0x00,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
  host = resolve_parts::without_trailing_dots(host);
  std::size_t start = 0;
  // Writes each label behind its length, so "a.bc" becomes 1 'a' 2 'b' 'c'. An empty host writes
  // no label and leaves just the closing zero, the root name.
  while (start <= host.size() && !host.empty()) {
    const auto dot = host.find('.', start);
    auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Length bytes from 64 up do not mean a plain label; read_name takes those from 192 as
    // pointers and refuses the rest.
    if (label.size() > 63) label = label.substr(0, 63);
    q.push_back(static_cast<std::uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  q.push_back(0);
  q.push_back(static_cast<std::uint8_t>(type >> 8));
  q.push_back(static_cast<std::uint8_t>(type & 0xFF));
  // Class 1, the Internet class, high byte first.
  q.push_back(0);
  q.push_back(1);
  return q;
}

std::optional<std::pair<std::string, std::size_t>> read_name(std::span<const std::uint8_t> message,
                                                             std::size_t offset) {
  std::string name;
  std::size_t at = offset;
  // Where the caller goes on reading. It is fixed at the first pointer, because after a jump `at`
  // no longer tells where the name ended in its own record: C0 0C at offset 29 leaves 31 here.
  std::optional<std::size_t> behind;
  int pointers = 0;
  for (;;) {
    if (at >= message.size()) return std::nullopt;
    const std::uint8_t length = message[at];
    if (length == 0) {
      if (!behind) behind = at + 1;
      break;
    }
    if (length >= 192) {
      if (at + 1 >= message.size()) return std::nullopt;
      // Ends the loop for pointers that lead back to themselves or to each other.
      if (++pointers > 16) return std::nullopt;
      if (!behind) behind = at + 2;
      // The low 6 bits and the next byte form an offset from the start of the message: C0 0C leads
      // to 12, just behind the header. The check at the top of the loop catches a target past the
      // end.
      at = static_cast<std::size_t>((length & 0x3F) << 8 | message[at + 1]);
      continue;
    }
    if (length >= 64) return std::nullopt;
    if (at + 1 + length > message.size()) return std::nullopt;
    if (!name.empty()) name.push_back('.');
    name += resolve_parts::label_text(message.subspan(at + 1, length));
    at += 1 + length;
  }
  return std::pair{std::move(name), *behind};
}

std::optional<std::vector<asio::ip::address>> read_answer(std::span<const std::uint8_t> m, std::uint16_t id,
                                                          std::string_view host) {
  using resolve_parts::be16;
  if (m.size() < 12) return std::nullopt;
  // The top bit of byte 2 marks a response, and the low four bits of byte 3 are the error code,
  // where 0 means success. Exactly one question must be echoed.
  if (be16(m, 0) != id || (m[2] & 0x80) == 0 || (m[3] & 0x0F) != 0 || be16(m, 4) != 1) return std::nullopt;
  auto question = read_name(m, 12);
  if (!question || !resolve_parts::same_name(question->first, resolve_parts::without_trailing_dots(host)))
    return std::nullopt;
  // Steps over the question's type and class, two bytes each.
  std::size_t at = question->second + 4;
  if (at > m.size()) return std::nullopt;
  std::vector<asio::ip::address> found;
  const std::uint16_t answers = be16(m, 6);
  for (std::uint16_t n = 0; n < answers; ++n) {
    auto owner = read_name(m, at);
    if (!owner) return std::nullopt;
    at = owner->second;
    // Type, class, a 4-byte lifetime and the data length take 10 bytes, which puts the length at
    // offset 8.
    if (at + 10 > m.size()) return std::nullopt;
    const auto type = be16(m, at);
    const auto klass = be16(m, at + 2);
    const auto length = be16(m, at + 8);
    at += 10;
    if (at + length > m.size()) return std::nullopt;
    // Other records, such as a CNAME, are stepped over by their length. The owner name is not
    // compared, so addresses listed behind an alias are taken too.
    if (type == kTypeA && klass == 1 && length == 4) {
      asio::ip::address_v4::bytes_type b;
      std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(at), 4, b.begin());
      found.emplace_back(asio::ip::address_v4(b));
    } else if (type == kTypeAaaa && klass == 1 && length == 16) {
      asio::ip::address_v6::bytes_type b;
      std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(at), 16, b.begin());
      found.emplace_back(asio::ip::address_v6(b));
    }
    at += length;
  }
  // May be empty: the server answered properly but named no address, which resolve still counts as
  // an answer.
  return found;
}

std::optional<std::vector<std::uint8_t>> ask_udp(const asio::ip::udp::endpoint& server,
                                                 std::span<const std::uint8_t> query) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  asio::error_code failed;
  socket.open(server.protocol(), failed);
  if (failed) return std::nullopt;
  // Marked as the service's own, so that the console's names are looked up
  // through a cut-off too (unmarked, the look-up is simply stopped).
  (void)platform::socket_mark::mark_if_own(socket.native_handle());
  socket.bind(asio::ip::udp::endpoint(server.protocol(), 0), failed);
  if (failed) return std::nullopt;
  // Once connected, the socket takes datagrams from this server's address and port only.
  socket.connect(server, failed);
  if (failed) return std::nullopt;
  socket.send(asio::buffer(query.data(), query.size()), 0, failed);
  if (failed) return std::nullopt;
  std::vector<std::uint8_t> answer(1500);
  std::optional<std::size_t> got;
  // The handler writes to locals by reference, which holds because it can run only inside run_for
  // below.
  socket.async_receive(asio::buffer(answer), [&](const asio::error_code& error, std::size_t size) {
    if (!error) got = size;
  });
  // Returns as soon as the receive has finished, since no other work is queued; the 2 seconds pass
  // in full only when nothing arrives.
  io.run_for(std::chrono::seconds(2));
  if (!got) {
    socket.cancel(failed);
    return std::nullopt;
  }
  answer.resize(*got);
  return answer;
}

namespace resolve_parts {

std::vector<asio::ip::udp::endpoint> adapter_servers() {
  std::vector<asio::ip::udp::endpoint> all;
  for (const auto& group : network::adapter_dns_servers()) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// IPv4 comes before IPv6, and each family is ordered by its bytes, so equal addresses end up side
// by side for std::unique.
bool address_order(const asio::ip::address& a, const asio::ip::address& b) {
  if (a.is_v4() != b.is_v4()) return a.is_v4();
  if (a.is_v4()) return a.to_v4().to_bytes() < b.to_v4().to_bytes();
  return a.to_v6().to_bytes() < b.to_v6().to_bytes();
}

}  // namespace resolve_parts

AdapterDnsResolver::AdapterDnsResolver(std::function<std::vector<asio::ip::udp::endpoint>()> servers,
                                       AskServer ask)
    : servers_(servers ? std::move(servers) : resolve_parts::adapter_servers),
      ask_(ask ? std::move(ask) : ask_udp) {}

std::vector<asio::ip::address> AdapterDnsResolver::resolve(const std::string& host) {
  auto servers = servers_();
  // Limits the wait: with ask_udp, 4 servers with 2 questions of 2 seconds each take about 16
  // seconds at worst.
  if (servers.size() > kMostServers) servers.resize(kMostServers);
  for (const auto& server : servers) {
    std::vector<asio::ip::address> found;
    bool answered = false;
    for (const std::uint16_t type : {kTypeA, kTypeAaaa}) {
      std::uint16_t id = 0;
      // A fresh id for each question, so a reply to one cannot pass for a reply to the other
      // except by chance.
      randombytes_buf(&id, sizeof id);
      const auto query = build_query(id, host, type);
      const auto datagram = ask_(server, query);
      // Gives up this record type only; the other one can still make the server count as having
      // answered.
      if (!datagram) continue;
      auto addresses = read_answer(*datagram, id, host);
      if (!addresses) continue;
      found.insert(found.end(), addresses->begin(), addresses->end());
      answered = true;
    }
    // One accepted reply settles it, even with no address in it; later servers are asked only when
    // both questions failed here.
    if (answered) {
      std::sort(found.begin(), found.end(), resolve_parts::address_order);
      found.erase(std::unique(found.begin(), found.end()), found.end());
      return found;
    }
  }
  return {};
}

}  // namespace app_lib::network_cutoff::resolve
