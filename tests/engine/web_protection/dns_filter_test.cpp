#include "engine/web_protection/filter.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/web_protection/forwarding.h"
#include "engine/web_protection/names.h"
#include "engine/web_protection/server.h"
#include "engine/web_protection/self_test.h"
#include "platform/net/dns_sockets.h"
#include "platform/process/process.h"

namespace dns_filter_test {

namespace dns = app_lib::dns;
namespace wp = app_lib::web_protection;
using app_lib::DateTime;
using dns::Bytes;
using dns::Endpoint;

Endpoint at(const char* ip, unsigned short port = 53) { return Endpoint(asio::ip::make_address(ip), port); }

Bytes query(std::uint16_t id, std::string_view name, std::uint16_t qtype = 1) {
  Bytes q = dns::build_dns_query(id, name);
  q[q.size() - 3] = static_cast<std::uint8_t>(qtype);
  q[q.size() - 4] = static_cast<std::uint8_t>(qtype >> 8);
  return q;
}

// An answer to `q` with the given code and answer count.
Bytes reply_to(std::span<const std::uint8_t> q, std::uint8_t code, std::uint16_t answers = 0) {
  Bytes r(q.begin(), q.end());
  r[2] |= 0x80;
  r[3] = static_cast<std::uint8_t>(0x80 | code);
  r[7] = static_cast<std::uint8_t>(answers);
  return r;
}

// Upstream servers as a table: each answers with a code (or not at all).
struct FakeUpstreams {
  std::mutex lock;
  std::map<Endpoint, std::optional<int>> codes;  // none: no answer
  std::vector<Endpoint> asked;
  bool wrong_id = false;
  bool other_question = false;
  dns::Asker asker() {
    return [this](const Endpoint& server, std::span<const std::uint8_t> q, dns::Transport,
                  std::chrono::milliseconds) -> std::optional<Bytes> {
      std::lock_guard held(lock);
      asked.push_back(server);
      const auto code = codes[server];
      if (!code) return std::nullopt;
      Bytes r = reply_to(q, static_cast<std::uint8_t>(*code), *code == 0 ? 1 : 0);
      if (wrong_id) r[1] ^= 0x55;
      if (other_question) r[13] ^= 0x01;
      return r;
    };
  }
};

class DnsFilterTest : public ::testing::Test {
 protected:
  using network_groups_t = app_lib::network::ServerGroups;
  std::shared_ptr<dns::Filter> make(network_groups_t groups = {}) {
    wp::ListFile list;
    list.version = "v7";
    list.domains = {{"scam.example.org", "scam", "list"}, {"allowed.example.net", "scam", "list"}};
    auto tables = std::make_shared<wp::ListTables>(wp::ListTables::build(list));
    auto allowed = std::make_shared<const wp::NameSet>(wp::NameSet::build_plain(std::vector<std::string>{"example.net"}));
    auto filter = std::make_shared<dns::Filter>(tables, allowed, [groups] { return groups; }, fake.asker());
    filter->set_clock([this] { return now; });
    return filter;
  }
  FakeUpstreams fake;
  DateTime now = DateTime::from_civil(2026, 1, 1, 10, 0, 0);
};

TEST_F(DnsFilterTest, StoppedNamesGetTheNullAnswerAndAreRecordedOnce) {
  auto filter = make();
  std::vector<wp::BlockedLookup> hooked;
  filter->attach_on_stops([&](std::span<const wp::BlockedLookup> stops) {
    hooked.insert(hooked.end(), stops.begin(), stops.end());
  });
  const Bytes q = query(7, "WWW.Scam.Example.ORG");
  for (int i = 0; i < 3; ++i) {
    const auto a = filter->answer_query(q, dns::Transport::Udp);
    ASSERT_TRUE(a);
    EXPECT_EQ(dns::answer_count(*a), 1);
    EXPECT_EQ(dns::message_id(*a), 7);
    now.seconds += 1;
  }
  EXPECT_EQ(filter->stop_count(), 3u);
  ASSERT_EQ(filter->recent_snapshot().size(), 1u);
  EXPECT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].verdict.host, "www.scam.example.org");
  now.seconds += 5;
  (void)filter->answer_query(q, dns::Transport::Udp);
  EXPECT_EQ(filter->recent_snapshot().size(), 2u);
  EXPECT_TRUE(fake.asked.empty());

  // The 51st host pushes the oldest out.
  for (int i = 0; i < 51; ++i) {
    const wp::Verdict stop{"h" + std::to_string(i) + ".com", {wp::TestName{}}};
    filter->record_stops(std::span(&stop, 1));
  }
  const auto recent = filter->recent_snapshot();
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front().verdict.host, "h50.com");
  EXPECT_EQ(recent.back().verdict.host, "h1.com");

  // One batch longer than the ring: its newest 50 are the ring, in order,
  // and every one of them is handed over.
  hooked.clear();
  std::vector<wp::Verdict> batch;
  for (int i = 0; i < 60; ++i) batch.push_back({"b" + std::to_string(i) + ".com", {wp::TestName{}}});
  filter->record_stops(batch);
  EXPECT_EQ(hooked.size(), 60u);
  const auto after_batch = filter->recent_snapshot();
  ASSERT_EQ(after_batch.size(), 50u);
  for (std::size_t k = 0; k < after_batch.size(); ++k)
    EXPECT_EQ(after_batch[k].verdict.host, "b" + std::to_string(59 - k) + ".com");
}

TEST_F(DnsFilterTest, StopsOfOneBatchAreRecordedTogetherByTheOneByOneRule) {
  auto filter = make();
  std::vector<std::vector<std::string>> handed;
  filter->attach_on_stops([&](std::span<const wp::BlockedLookup> stops) {
    handed.emplace_back();
    for (const auto& s : stops) handed.back().push_back(s.verdict.host);
  });
  struct Case {
    std::vector<std::string> batch;
    int seconds_after;  // since the batch before
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{"a.com", "a.com", "b.com", "a.com"}, 0, {"a.com", "b.com", "a.com"}},
      {{"a.com", "a.com"}, 5, {"a.com"}},  // past 4 seconds: kept again, once
      {{"a.com"}, 3, {}},                  // within 4 seconds of the newest entry, a.com
      {{"a.com", "c.com"}, 1, {"c.com"}},
      {{}, 9, {}},
  };
  std::uint64_t counted = 0;
  std::size_t batches = 0;
  for (const auto& c : cases) {
    now.seconds += c.seconds_after;
    std::vector<wp::Verdict> verdicts;
    for (const auto& host : c.batch) verdicts.push_back({host, {wp::TestName{}}});
    filter->record_stops(verdicts);
    counted += c.batch.size();
    EXPECT_EQ(filter->stop_count(), counted);
    if (c.kept.empty()) {
      EXPECT_EQ(handed.size(), batches);
      continue;
    }
    ASSERT_EQ(handed.size(), ++batches);
    EXPECT_EQ(handed.back(), c.kept);
  }
  EXPECT_EQ(filter->recent_snapshot().front().verdict.host, "c.com");
}

TEST_F(DnsFilterTest, DecisionOrder) {
  auto filter = make();
  // As an answering worker decides: with the tables it holds.
  dns::Filter::Held held;
  filter->refresh(held);
  std::string host;
  const auto decide = [&](std::string_view name) { return filter->decide(name, held, host); };
  EXPECT_FALSE(decide("allowed.example.net"));  // allowed wins over the list
  EXPECT_FALSE(decide("nas.local"));
  ASSERT_TRUE(decide("check-9." + std::string(wp::kTestName)));
  EXPECT_EQ(decide("check-9." + std::string(wp::kTestName))->reason, wp::Reason{wp::TestName{}});
  const auto listed = decide("scam.example.org");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->reason, (wp::Reason{wp::Listed{{"scam", "list"}}}));
  const auto look = decide("sbi-kyc.com");
  ASSERT_TRUE(look);
  EXPECT_TRUE(std::holds_alternative<wp::LookAlike>(look->reason.value));
  EXPECT_FALSE(decide("example.com"));

  // A probe name gets the null answer but is not counted.
  const auto a = filter->answer_query(query(1, "check-42." + std::string(wp::kTestName)), dns::Transport::Udp);
  ASSERT_TRUE(a);
  EXPECT_EQ(dns::answer_count(*a), 1);
  EXPECT_EQ(filter->stop_count(), 0u);
}

TEST_F(DnsFilterTest, CanaryAndCutOffRefusals) {
  auto filter = make({{at("10.0.0.1")}});
  fake.codes[at("10.0.0.1")] = 0;
  const auto canary = filter->answer_query(query(3, "USE-Application-DNS.net"), dns::Transport::Udp);
  ASSERT_TRUE(canary);
  EXPECT_EQ(dns::result_code(*canary), dns::kNxDomain);
  EXPECT_TRUE(fake.asked.empty());

  auto only = std::make_shared<dns::OnlyNames>();
  only->set(std::vector<std::string>{"console.example.com"});
  filter->attach_only_names(only);
  EXPECT_EQ(dns::result_code(*filter->answer_query(query(4, "other.example.com"), dns::Transport::Udp)), dns::kRefused);
  EXPECT_EQ(dns::result_code(*filter->answer_query(query(4, "a.console.example.com"), dns::Transport::Udp)),
            dns::kRefused);
  EXPECT_EQ(dns::result_code(*filter->answer_query(query(5, "CONSOLE.example.com"), dns::Transport::Udp)), 0);
  EXPECT_FALSE(filter->answer_query(Bytes{1, 2, 3}, dns::Transport::Udp));
}

TEST_F(DnsFilterTest, AnswersInTheDatagramsBufferAreTheAnswersMadeApart) {
  auto filter = make();
  auto only = std::make_shared<dns::OnlyNames>();
  filter->attach_only_names(only);
  Bytes compressed = query(6, "x.example.com");
  compressed.resize(12);
  compressed.insert(compressed.end(), {0xC0, 0x0C, 0, 1, 0, 1});
  struct Case {
    const char* what;
    Bytes query;
    bool cut_off;
  };
  const Case cases[] = {
      {"listed, mixed case", query(7, "WWW.Scam.Example.ORG"), false},
      {"listed, AAAA", query(8, "scam.example.org", 28), false},
      {"listed, MX", query(9, "scam.example.org", 15), false},
      {"look-alike", query(10, "sbi-kyc.com"), false},
      {"self-test", query(11, "check-42." + std::string(wp::kTestName)), false},
      {"canary", query(12, "use-application-dns.net"), false},
      {"forwarded", query(13, "example.com"), false},
      {"compressed name", compressed, false},
      {"no question", Bytes{1, 2, 3}, false},
      {"cut off", query(14, "other.example.com"), true},
      {"cut off, no question", compressed, true},
  };
  dns::Filter::Held held;
  dns::Question question;
  for (const auto& c : cases) {
    only->set(c.cut_off ? std::optional<std::vector<std::string>>(std::vector<std::string>{"console.example.com"})
                        : std::nullopt);
    std::vector<wp::Verdict> apart_stops;
    std::vector<wp::Verdict> in_place_stops;
    const auto apart = filter->answer_locally(c.query, held, apart_stops);
    // The same datagram in a buffer of the listeners' size, and in one just
    // its own size, where no null answer fits.
    for (const std::size_t room : {std::size_t{4096}, c.query.size()}) {
      Bytes slot = c.query;
      slot.resize(room, 0xEE);
      in_place_stops.clear();
      auto own = filter->answer_in_place(slot, c.query.size(), held, in_place_stops, question);
      EXPECT_EQ(own.forward, apart.forward) << c.what;
      EXPECT_EQ(own.read, apart.question.has_value()) << c.what;
      if (apart.question) {
        EXPECT_EQ(question, *apart.question) << c.what;
      }
      std::optional<Bytes> answer = std::move(own.answer);
      if (own.length > 0) answer = Bytes(slot.begin(), slot.begin() + static_cast<long>(own.length));
      EXPECT_EQ(answer, apart.answer) << c.what << " in " << room;
      if (!apart.answer) {
        EXPECT_EQ(Bytes(slot.begin(), slot.begin() + static_cast<long>(c.query.size())), c.query) << c.what;
      }
      ASSERT_EQ(in_place_stops.size(), apart_stops.size()) << c.what;
      for (std::size_t i = 0; i < apart_stops.size(); ++i) {
        EXPECT_EQ(in_place_stops[i].host, apart_stops[i].host) << c.what;
        EXPECT_EQ(in_place_stops[i].reason, apart_stops[i].reason) << c.what;
      }
    }
  }
}

TEST_F(DnsFilterTest, ForwardingChecksTheAnswerAndTriesTheNextServer) {
  auto filter = make({{at("10.0.0.1"), at("10.0.0.2")}, {at("10.1.0.1")}});
  fake.codes[at("10.0.0.1")] = 5;  // refused
  fake.codes[at("10.0.0.2")] = 0;
  const Bytes q = query(0x4242, "example.com");
  auto a = filter->answer_query(q, dns::Transport::Udp);
  ASSERT_TRUE(a);
  EXPECT_EQ(dns::result_code(*a), 0);
  EXPECT_EQ(dns::message_id(*a), 0x4242);  // the client's own ID comes back

  // The server that answered is asked first next time.
  fake.asked.clear();
  (void)filter->answer_query(q, dns::Transport::Udp);
  ASSERT_FALSE(fake.asked.empty());
  EXPECT_EQ(fake.asked.front(), at("10.0.0.2"));

  // Answers with another ID, or to another question, are not taken.
  fake.wrong_id = true;
  auto none = filter->answer_query(q, dns::Transport::Udp);
  ASSERT_TRUE(none);
  EXPECT_EQ(dns::result_code(*none), dns::kServFail);
  fake.wrong_id = false;
  fake.other_question = true;
  EXPECT_EQ(dns::result_code(*filter->answer_query(q, dns::Transport::Udp)), dns::kServFail);
  fake.other_question = false;

  // Every server refuses: the first refusal goes back.
  fake.codes[at("10.0.0.2")] = 5;
  fake.codes[at("10.1.0.1")] = 5;
  EXPECT_EQ(dns::result_code(*filter->answer_query(q, dns::Transport::Udp)), dns::kRefused);
}

TEST_F(DnsFilterTest, TheServerPreferredInOneThreadIsAskedFirstInEveryOther) {
  auto filter = make({{at("10.0.0.1"), at("10.0.0.2"), at("10.0.0.3")}});
  const Bytes q = query(0x77, "example.com");
  const auto first_asked = [&] {
    fake.asked.clear();
    (void)filter->answer_query(q, dns::Transport::Udp);
    return fake.asked.front();
  };
  // Steps answered by turns in a thread of their own and in this one: every
  // thread sees the server that answered last, whichever thread it answered.
  const std::pair<const char*, const char*> steps[] = {
      {"10.0.0.2", "10.0.0.1"}, {"10.0.0.3", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}, {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1", "10.0.0.1"}};
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    const auto& [answering, asked_first] = steps[k];
    for (const char* server : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
      fake.codes[at(server)] = std::string_view(server) == answering ? std::optional<int>(0) : std::optional<int>(5);
    Endpoint seen;
    if (k % 2 == 0) {
      std::thread([&] { seen = first_asked(); }).join();
    } else {
      seen = first_asked();
    }
    EXPECT_EQ(seen, at(asked_first)) << k;
  }
}

TEST_F(DnsFilterTest, NxDomainIsCheckedWithTheOtherAdaptersServers) {
  auto filter = make({{at("10.0.0.1")}, {at("10.1.0.1"), at("10.1.0.2")}});
  fake.codes[at("10.0.0.1")] = 3;
  fake.codes[at("10.1.0.1")] = std::nullopt;  // gives no answer: marked
  fake.codes[at("10.1.0.2")] = 0;
  const Bytes q = query(9, "intranet-name.example.com");
  EXPECT_EQ(dns::result_code(*filter->answer_query(q, dns::Transport::Udp)), dns::kNxDomain);
  // Within 300 seconds the marked server is passed over for its neighbour.
  auto a = filter->answer_query(q, dns::Transport::Udp);
  ASSERT_TRUE(a);
  EXPECT_EQ(dns::result_code(*a), 0);
  EXPECT_EQ(dns::message_id(*a), 9);
}

TEST_F(DnsFilterTest, AQuestionsCourseTakesRefusalsTimeOutsAndNoSuchNameInTurn) {
  auto filter = make({{at("10.0.0.1"), at("10.0.0.2")}, {at("10.1.0.1")}});
  const Bytes q = query(0x0abc, "example.com");
  dns::Forwarding course(*filter, q, dns::read_question(q));
  auto asks = course.start();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].server, at("10.0.0.1"));
  // A refusal is kept while the next server is asked; a time-out moves on.
  asks = course.on_reply(asks[0].slot, reply_to(asks[0].bytes, dns::kRefused));
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].server, at("10.0.0.2"));
  asks = course.on_time_out(asks[0].slot);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].server, at("10.1.0.1"));
  // An answer under another ID is no answer; a late one for a closed ask is
  // ignored.
  Bytes forged = reply_to(asks[0].bytes, 0, 1);
  forged[1] ^= 0x55;
  const auto last = asks[0];
  asks = course.on_reply(last.slot, forged);
  EXPECT_TRUE(course.done());
  EXPECT_TRUE(asks.empty());
  EXPECT_TRUE(course.on_reply(last.slot, reply_to(last.bytes, 0, 1)).empty());
  ASSERT_TRUE(course.answer());
  EXPECT_EQ(dns::result_code(*course.answer()), dns::kRefused);
  EXPECT_EQ(dns::message_id(*course.answer()), 0x0abc);

  // "No such name" from one adapter's server: the other adapter's first
  // server is asked, briefly, and its answer with records wins.
  dns::Forwarding wide(*filter, q, dns::read_question(q));
  asks = wide.start();
  ASSERT_EQ(asks.size(), 1u);
  asks = wide.on_reply(asks[0].slot, reply_to(asks[0].bytes, dns::kNxDomain));
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].server, at("10.1.0.1"));
  EXPECT_LE(asks[0].time_out, std::chrono::milliseconds(1000));
  EXPECT_FALSE(wide.done());
  EXPECT_TRUE(wide.on_reply(asks[0].slot, reply_to(asks[0].bytes, 0, 1)).empty());
  ASSERT_TRUE(wide.done());
  EXPECT_EQ(dns::result_code(*wide.answer()), 0);
  EXPECT_EQ(dns::message_id(*wide.answer()), 0x0abc);

  // No server answers at all: SERVFAIL.
  auto lone = make({{at("10.2.0.1")}});
  dns::Forwarding silent(*lone, q, dns::read_question(q));
  asks = silent.start();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_TRUE(silent.on_time_out(asks[0].slot).empty());
  ASSERT_TRUE(silent.done());
  EXPECT_EQ(dns::result_code(*silent.answer()), dns::kServFail);
}

// Asks that are sent and never answered.
class SilentAsks final : public dns::AskSet {
 public:
  std::optional<AskId> send(const Endpoint&, std::span<const std::uint8_t>, std::chrono::milliseconds) override {
    return next_++;
  }
  std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point until) override {
    std::unique_lock held(lock_);
    woken_.wait_until(held, until, [&] { return wake_; });
    wake_ = false;
    return {};
  }
  void close(AskId) override {}
  void wake() override {
    {
      std::lock_guard held(lock_);
      wake_ = true;
    }
    woken_.notify_all();
  }

 private:
  AskId next_ = 1;
  std::mutex lock_;
  std::condition_variable woken_;
  bool wake_ = false;
};

TEST_F(DnsFilterTest, TheForwarderDropsAQuestionBeyondThoseInFlight) {
  auto filter = make({{at("10.0.0.1")}});
  dns::Forwarder forwarder(filter, std::make_unique<SilentAsks>(), 2);
  ASSERT_TRUE(forwarder.running());
  const Bytes q = query(1, "example.com");
  auto ignore = [](std::span<const std::uint8_t>, const Endpoint&) {};
  EXPECT_TRUE(forwarder.submit(q, dns::read_question(q), at("127.0.0.1", 4000), ignore));
  EXPECT_TRUE(forwarder.submit(q, dns::read_question(q), at("127.0.0.1", 4001), ignore));
  EXPECT_FALSE(forwarder.submit(q, dns::read_question(q), at("127.0.0.1", 4002), ignore));
  forwarder.stop();
  EXPECT_FALSE(forwarder.submit(q, dns::read_question(q), at("127.0.0.1", 4003), ignore));

  // Forwarders that share the count share the bound: one takes the room the
  // other leaves, none goes past it, and a forwarder that stops gives back
  // the room of the questions it still held.
  const auto in_flight = std::make_shared<std::atomic<std::size_t>>(0);
  dns::Forwarder busy(filter, std::make_unique<SilentAsks>(), 3, {}, in_flight);
  dns::Forwarder quiet(filter, std::make_unique<SilentAsks>(), 3, {}, in_flight);
  ASSERT_TRUE(busy.running() && quiet.running());
  EXPECT_TRUE(busy.submit(q, dns::read_question(q), at("127.0.0.1", 4010), ignore));
  EXPECT_TRUE(busy.submit(q, dns::read_question(q), at("127.0.0.1", 4011), ignore));
  EXPECT_TRUE(busy.submit(q, dns::read_question(q), at("127.0.0.1", 4012), ignore));
  EXPECT_FALSE(busy.submit(q, dns::read_question(q), at("127.0.0.1", 4013), ignore));
  EXPECT_FALSE(quiet.submit(q, dns::read_question(q), at("127.0.0.1", 4014), ignore));
  EXPECT_EQ(in_flight->load(), 3u);
  busy.stop();
  EXPECT_EQ(in_flight->load(), 0u);
  EXPECT_TRUE(quiet.submit(q, dns::read_question(q), at("127.0.0.1", 4015), ignore));
  quiet.stop();
  EXPECT_EQ(in_flight->load(), 0u);
}

// The answer to a query for a name with 100 addresses: 1,600 bytes of records
// after the question (what followed the question in the query is left out).
Bytes big_answer(std::span<const std::uint8_t> q) {
  std::size_t end = 12;
  while (end < q.size() && q[end] != 0) end += q[end] + 1;
  end += 5;
  Bytes r = reply_to(q.first(std::min(end, q.size())), 0, 100);
  r[10] = r[11] = 0;
  for (int n = 0; n < 100; ++n)
    r.insert(r.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, static_cast<std::uint8_t>(n)});
  return r;
}

// A stand-in upstream on a loopback socket: every question gets its reply
// with one answer counted and no record, but for a name whose first label
// starts with "slow-", which is never answered, and one
// starting with "big-", answered with 100 addresses; counted, until it is dropped.
// Where each came from is kept.
struct LoopbackUpstream {
  std::shared_ptr<app_lib::platform::dns_sockets::UdpListener> socket;
  std::atomic<bool> done{false};
  std::atomic<int> forwarded{0};
  std::mutex lock;
  std::vector<Endpoint> senders;
  std::thread answering;
  LoopbackUpstream() {
    auto bound = app_lib::platform::dns_sockets::UdpListener::bind(at("127.0.0.1", 0));
    if (!bound) return;
    socket = std::move(*bound);
    answering = std::thread([this] {
      while (!done) {
        auto d = socket->receive(std::chrono::milliseconds(100));
        if (!d) continue;
        {
          std::lock_guard held(lock);
          senders.push_back(d->from);
        }
        ++forwarded;
        const auto first_label = d->bytes.size() > 18 ? std::string_view(reinterpret_cast<const char*>(d->bytes.data()) + 13,
                                                                          d->bytes[12])
                                                        : std::string_view();
        if (first_label.starts_with("slow-")) continue;
        if (first_label.starts_with("big-")) {
          socket->send_to(big_answer(d->bytes), d->from);
          continue;
        }
        socket->send_to(reply_to(d->bytes, 0, 1), d->from);
      }
    });
  }
  ~LoopbackUpstream() {
    done = true;
    if (answering.joinable()) answering.join();
  }
  // A filter that stops the names listed and passes the others on to it.
  std::shared_ptr<dns::Filter> filter_listing(std::vector<wp::ListedDomain> domains,
                                              std::chrono::milliseconds time_out = std::chrono::seconds(2)) const {
    wp::ListFile list;
    list.domains = std::move(domains);
    const Endpoint up_at = socket->local();
    return std::make_shared<dns::Filter>(
        std::make_shared<wp::ListTables>(wp::ListTables::build(list)), nullptr,
        [up_at] { return app_lib::network::ServerGroups{{up_at}}; },
        [](const Endpoint& s, std::span<const std::uint8_t> q, dns::Transport, std::chrono::milliseconds limit) {
          return app_lib::platform::dns_sockets::ask_udp(s, q, limit);
        },
        time_out);
  }
};

// Slow names first, then normal ones (forwarded and listed by turns), from
// one socket in one burst to a filter with one UDP worker, whose upstream
// never answers the slow ones: every normal name is answered before the
// first slow one gets its SERVFAIL.
TEST_F(DnsFilterTest, AnUpstreamThatNeverAnswersSomeNamesHoldsUpNoOther) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({{"stop.example.org"}});
  filter->attach_ask_set([] { return dns::system_ask_set(); });
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 1});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];

  struct Burst {
    int slow;
    int normal;
  };
  std::uint16_t id = 0;
  for (const auto burst : {Burst{8, 8}, Burst{3, 5}}) {
    SCOPED_TRACE(std::to_string(burst.slow) + " slow, " + std::to_string(burst.normal) + " normal");
    auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
    ASSERT_TRUE(client);
    std::map<std::uint16_t, bool> slow_ids;  // id → slow
    for (int n = 0; n < burst.slow + burst.normal; ++n) {
      const bool slow = n < burst.slow;
      const std::string name = slow       ? "slow-" + std::to_string(n) + ".example.com"
                               : n % 2 == 0 ? "fine-" + std::to_string(n) + ".example.com"
                                            : "listed-" + std::to_string(n) + ".stop.example.org";
      slow_ids[++id] = slow;
      (*client)->send_to(query(id, name), listening);
    }
    std::vector<std::pair<bool, int>> order;  // (slow, code) as they came
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (order.size() < slow_ids.size() && std::chrono::steady_clock::now() < until) {
      auto d = (*client)->receive(std::chrono::milliseconds(200));
      if (!d || d->bytes.size() < 12) continue;
      const auto found = slow_ids.find(dns::message_id(d->bytes));
      ASSERT_NE(found, slow_ids.end());
      order.emplace_back(found->second, dns::result_code(d->bytes));
    }
    ASSERT_EQ(order.size(), slow_ids.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      const bool expect_slow = static_cast<int>(k) >= burst.normal;
      EXPECT_EQ(order[k].first, expect_slow) << k;
      EXPECT_EQ(order[k].second, expect_slow ? dns::kServFail : 0) << k;
    }
  }
  server->stop();
}

// A UDP answer longer than the asker takes (512 bytes, or what its EDNS
// record offers) goes back as its header and question with TC set, so the
// asker asks again over TCP; one within it goes back whole.
TEST_F(DnsFilterTest, AUdpAnswerLongerThanTheAskerTakesIsSentTruncated) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({});
  filter->attach_ask_set([] { return dns::system_ask_set(); });
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 1});
  ASSERT_EQ(server->listening().size(), 1u);
  const Bytes plain = query(0x0a01, "big-one.example.com");
  Bytes with_edns = query(0x0a02, "big-two.example.com");
  with_edns[11] = 1;
  with_edns.insert(with_edns.end(), {0, 0, 41, 0x10, 0x00, 0, 0, 0, 0, 0, 0});
  Bytes small_edns = with_edns;
  small_edns[1] = 0x03;
  small_edns[small_edns.size() - 8] = 0x04;  // 1,024 bytes offered
  small_edns[small_edns.size() - 7] = 0x00;
  const struct {
    const char* what;
    const Bytes& query;
    bool whole;
  } cases[] = {{"no EDNS", plain, false}, {"EDNS 4096", with_edns, true}, {"EDNS 1024", small_edns, false}};
  for (const auto& c : cases) {
    const auto answer = sockets::ask_loopback(server->listening()[0], c.query, std::chrono::seconds(5));
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(dns::message_id(*answer), dns::message_id(c.query)) << c.what;
    EXPECT_EQ(dns::result_code(*answer), 0) << c.what;
    EXPECT_EQ(((*answer)[2] & 0x02) != 0, !c.whole) << c.what;
    EXPECT_EQ(dns::answer_count(*answer), c.whole ? 100 : 0) << c.what;
    EXPECT_EQ(answer->size() > 1600, c.whole) << c.what;
    EXPECT_LE(answer->size(), dns::udp_room(c.query)) << c.what;
    const auto asked = dns::read_question(c.query);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(dns::answers_question(*answer, c.query, *asked)) << c.what;
  }
  // Over TCP the whole answer comes.
  const auto over_tcp = sockets::ask_tcp(server->listening()[0], plain, std::chrono::seconds(5));
  ASSERT_TRUE(over_tcp);
  EXPECT_EQ(dns::answer_count(*over_tcp), 100);
  EXPECT_EQ((*over_tcp)[2] & 0x02, 0);
  server->stop();
}

// One local socket sends 2,000 questions a second that the network's server
// never answers (two workers and a bound of 512, so the bound is full of
// them): the
// questions of five other clients sent meanwhile are all answered, by their
// server, not left without an answer. At the stop the flood's questions given
// up for them are counted.
TEST_F(DnsFilterTest, OneClientsFloodOfUnansweredQuestionsLeavesTheOthersAnswered) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({}, std::chrono::seconds(3));
  filter->attach_ask_set([] { return dns::system_ask_set(); });
  auto server =
      dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 2, .udp_in_flight = 512});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];
  auto flooder = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(flooder);
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::uint32_t n = 0;
    while (flooding.load()) {
      for (int k = 0; k < 20; ++k, ++n)
        (*flooder)->send_to(query(static_cast<std::uint16_t>(n), "slow-" + std::to_string(n) + ".example.com"),
                            listening);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // Long enough for the flood to hold every place.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int answered = 0;
  for (int probe = 0; probe < 5; ++probe) {
    const auto answer = sockets::ask_loopback(listening, query(static_cast<std::uint16_t>(0xF000 + probe),
                                                               "fine-" + std::to_string(probe) + ".example.com"),
                                              std::chrono::seconds(2));
    if (answer && dns::result_code(*answer) == 0 && dns::answer_count(*answer) == 1) ++answered;
  }
  flooding = false;
  flood.join();
  EXPECT_EQ(answered, 5);
  server->stop();
  EXPECT_GE(server->counts().given_up, 5u);
}

// Names whose server is silent fill the bound from one client; the names it
// asks after them, once the silent ones have waited a while, take their
// places and are answered; the silent ones given up get SERVFAIL at once.
TEST_F(DnsFilterTest, SilentNamesHoldNoPlaceANewerNameNeeds) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({}, std::chrono::seconds(30));
  filter->attach_ask_set([] { return dns::system_ask_set(); });
  const std::size_t bound = 256;
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)},
                                      dns::ServerLimits{.udp_workers = 1, .udp_in_flight = bound});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];
  auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(client);
  for (std::size_t k = 0; k < bound; ++k)
    (*client)->send_to(query(static_cast<std::uint16_t>(k), "slow-" + std::to_string(k) + ".example.com"), listening);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (up.forwarded.load() < static_cast<int>(bound) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(dns::Forwarder::kLeastWaitGivenUp + std::chrono::milliseconds(100));
  constexpr std::uint16_t kNewer = 100;
  for (std::uint16_t k = 0; k < kNewer; ++k)
    (*client)->send_to(query(static_cast<std::uint16_t>(0x8000 + k), "fine-" + std::to_string(k) + ".example.com"),
                       listening);
  // Each newer name is answered; as many silent ones as gave up their
  // places (a newer one answered leaves its place to the next) get SERVFAIL.
  std::uint64_t fine = 0;
  std::uint64_t servfail = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until &&
         (fine < kNewer || std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(300))) {
    auto d = (*client)->receive(std::chrono::milliseconds(50));
    if (!d || d->bytes.size() < 12) continue;
    quiet_since = std::chrono::steady_clock::now();
    if (dns::message_id(d->bytes) >= 0x8000) {
      fine += dns::result_code(d->bytes) == 0 && dns::answer_count(d->bytes) == 1;
    } else {
      servfail += dns::result_code(d->bytes) == dns::kServFail;
    }
  }
  EXPECT_EQ(fine, kNewer);
  const auto counts = server->counts();
  EXPECT_GT(counts.given_up, 0u);
  EXPECT_EQ(servfail, counts.given_up);
  EXPECT_EQ(counts.past_bound, 0u);
  server->stop();
}

// A network whose server answers each question a set time after it is sent,
// on a clock the test moves: names whose first label starts with "late-"
// after 1.9 s, the others after a millisecond.
class ScheduledAsks final : public dns::AskSet {
 public:
  explicit ScheduledAsks(const std::chrono::steady_clock::time_point& now) : now_(now) {}
  bool watch(const app_lib::platform::dns_sockets::UdpListener&) override { return true; }
  std::optional<AskId> send(const Endpoint&, std::span<const std::uint8_t> bytes,
                            std::chrono::milliseconds) override {
    const std::string_view first(reinterpret_cast<const char*>(bytes.data()) + 13, bytes[12]);
    const auto after =
        first.starts_with("late-") ? std::chrono::milliseconds(1900) : std::chrono::milliseconds(1);
    pending_.emplace(next_, std::make_pair(now_ + after, reply_to(bytes, 0, 1)));
    return next_++;
  }
  std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point) override {
    std::vector<std::pair<AskId, Bytes>> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.first > now_) {
        ++it;
        continue;
      }
      due.emplace_back(it->first, std::move(it->second.second));
      it = pending_.erase(it);
    }
    return due;
  }
  void close(AskId id) override { pending_.erase(id); }
  void wake() override {}

 private:
  const std::chrono::steady_clock::time_point& now_;
  std::map<AskId, std::pair<std::chrono::steady_clock::time_point, Bytes>> pending_;
  AskId next_ = 1;
};

// 20,000 questions a second for 3 s from 16 clients, one in twenty answered
// by its server after 1.9 s, within the 2 s time-out: with the bound sized
// for the time-out every question gets its server's answer and none is given
// up. With a bound too small for them, the oldest are given up for newer
// ones: each of those gets SERVFAIL once, and every other its answer.
TEST_F(DnsFilterTest, AnAnswerWithinTheTimeOutIsGivenUnderManyLateOnes) {
  auto filter = make({{at("10.0.0.1")}});
  auto listener = app_lib::platform::dns_sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(listener);
  constexpr int kPerMillisecond = 20;
  constexpr int kAskingFor = 3000;
  constexpr int kQuestions = kPerMillisecond * kAskingFor;
  const struct {
    const char* what;
    std::size_t bound;
    bool gives_up;
  } cases[] = {{"sized for the time-out", dns::Forwarder::bound_for(filter->time_out()), false},
               {"a bound of 1,024", 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto now = std::chrono::steady_clock::now();
    const auto started = now;
    dns::Forwarder forwarder(filter, std::make_unique<ScheduledAsks>(now), c.bound, {}, {}, listener->get());
    ASSERT_TRUE(forwarder.in_caller());
    forwarder.set_clock([&now] { return now; });
    std::vector<int> code(kQuestions, -1);
    std::vector<int> answers(kQuestions, 0);
    auto keep = [&](std::span<const std::uint8_t> answer, const Endpoint&) {
      const auto id = dns::message_id(answer);
      ++answers[id];
      code[id] =
          dns::result_code(answer) == 0 && dns::answer_count(answer) == 1 ? 0 : dns::result_code(answer);
    };
    int n = 0;
    for (int ms = 0; ms < kAskingFor + 2500; ++ms) {
      now = started + std::chrono::milliseconds(ms);
      for (int k = 0; ms < kAskingFor && k < kPerMillisecond; ++k, ++n) {
        const Bytes q = query(static_cast<std::uint16_t>(n),
                              (n % 20 == 7 ? "late-" : "fine-") + std::to_string(n) + ".example.com");
        EXPECT_TRUE(forwarder.submit(q, dns::read_question(q),
                                     at("127.0.0.1", static_cast<unsigned short>(5000 + n % 16)), keep,
                                     false));
      }
      forwarder.wake();
      forwarder.turn();
    }
    EXPECT_TRUE(forwarder.idle());
    const auto counts = forwarder.counts();
    std::uint64_t servfail = 0;
    for (int id = 0; id < kQuestions; ++id) {
      ASSERT_EQ(answers[id], 1) << id;
      if (code[id] == dns::kServFail) {
        ++servfail;
        EXPECT_EQ(id % 20, 7) << id;
      } else {
        ASSERT_EQ(code[id], 0) << id;
      }
    }
    EXPECT_EQ(counts.given_up, servfail);
    EXPECT_EQ(counts.given_up > 0, c.gives_up);
    EXPECT_EQ(counts.past_bound + counts.asks_timed_out, 0u);
    forwarder.stop();
  }
}

// A forwarder run in its worker's thread sends the asks as they are handed
// over; one wait in its turn gives the replies of its asks (one that is never
// answered holding up none) and ends for a question on its listener. The
// bound on questions in flight holds across the workers that share it, and
// stopping closes the sockets of the asks still open.
TEST_F(DnsFilterTest, AForwarderInItsWorkersThreadRunsTheAsksItself) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({}, std::chrono::seconds(5));
  auto first_listener = sockets::UdpListener::bind(at("127.0.0.1", 0));
  auto second_listener = sockets::UdpListener::bind(at("127.0.0.1", 0));
  auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(first_listener && second_listener && client);
  std::vector<std::pair<std::uint16_t, Endpoint>> replies;  // (id, to)
  auto keep = [&](std::span<const std::uint8_t> answer, const Endpoint& to) {
    replies.emplace_back(dns::message_id(answer), to);
  };
  const auto open_files = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  const auto in_flight = std::make_shared<std::atomic<std::size_t>>(0);
  dns::Forwarder first(filter, dns::system_ask_set(), 3, {}, in_flight, first_listener->get());
  dns::Forwarder second(filter, dns::system_ask_set(), 3, {}, in_flight, second_listener->get());
  ASSERT_TRUE(first.in_caller() && second.in_caller());
  EXPECT_FALSE(first.running() || second.running());
  const auto files_before = open_files();
  const auto submit = [&](dns::Forwarder& forwarder, std::uint16_t id, const std::string& name) {
    const Bytes q = query(id, name);
    return forwarder.submit(q, dns::read_question(q), at("127.0.0.1", static_cast<unsigned short>(4000 + id)), keep,
                            false);
  };
  EXPECT_TRUE(submit(first, 1, "slow-1.example.com"));
  EXPECT_TRUE(submit(first, 2, "slow-2.example.com"));
  EXPECT_TRUE(submit(second, 3, "fine-3.example.com"));
  EXPECT_FALSE(submit(first, 4, "fine-4.example.com"));
  EXPECT_FALSE(submit(second, 5, "fine-5.example.com"));
  EXPECT_EQ(in_flight->load(), 3u);
  // Each ask in flight has a socket of its own.
  EXPECT_EQ(open_files(), files_before + 3);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (replies.empty() && std::chrono::steady_clock::now() < until) second.turn();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], std::make_pair(std::uint16_t{3}, at("127.0.0.1", 4003)));
  EXPECT_EQ(in_flight->load(), 2u);
  // The answered ask's socket is kept for the next one, which asks from a
  // port of its own all the same.
  EXPECT_EQ(open_files(), files_before + 3);
  EXPECT_TRUE(submit(second, 9, "fine-9.example.com"));
  EXPECT_EQ(open_files(), files_before + 3);
  while (replies.size() < 2 && std::chrono::steady_clock::now() < until) second.turn();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1], std::make_pair(std::uint16_t{9}, at("127.0.0.1", 4009)));
  {
    std::lock_guard held(up.lock);
    std::set<Endpoint> ports(up.senders.begin(), up.senders.end());
    EXPECT_EQ(ports.size(), up.senders.size());
  }
  replies.erase(replies.begin() + 1);

  // A question on its listener ends the worker's wait, its asks still open.
  (*client)->send_to(query(6, "fine-6.example.com"), (*first_listener)->local());
  bool questions = false;
  while (!questions && std::chrono::steady_clock::now() < until) questions = first.turn();
  EXPECT_TRUE(questions);
  EXPECT_EQ(replies.size(), 1u);

  first.stop();
  EXPECT_EQ(in_flight->load(), 0u);
  // What is left open is the socket the other worker keeps.
  EXPECT_EQ(open_files(), files_before + 1);
  EXPECT_FALSE(submit(first, 7, "fine-7.example.com"));
  EXPECT_TRUE(submit(second, 8, "fine-8.example.com"));
  second.stop();
  EXPECT_EQ(in_flight->load(), 0u);
  EXPECT_EQ(open_files(), files_before);
}

// The questions of a round are held and sent together; one the system will
// not send (longer than a datagram may be) fails its ask at the next turn,
// not at its time-out, and the round's other question is answered.
TEST_F(DnsFilterTest, AQuestionTheSystemWillNotSendFailsAtOnceBesideTheOthers) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({}, std::chrono::seconds(30));
  auto listener = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(listener);
  std::vector<Bytes> replies;
  auto keep = [&](std::span<const std::uint8_t> answer, const Endpoint&) { replies.emplace_back(answer.begin(), answer.end()); };
  dns::Forwarder forwarder(filter, dns::system_ask_set(), 8, {}, {}, listener->get());
  ASSERT_TRUE(forwarder.in_caller());
  Bytes too_long = query(1, "long.example.com");
  too_long.resize(70'000, 0);
  const Bytes fine = query(2, "fine-2.example.com");
  EXPECT_TRUE(forwarder.submit(too_long, dns::read_question(too_long), at("127.0.0.1", 4001), keep, false));
  EXPECT_TRUE(forwarder.submit(fine, dns::read_question(fine), at("127.0.0.1", 4002), keep, false));
  // Nothing has left before the round ends.
  EXPECT_EQ(up.forwarded.load(), 0);
  forwarder.wake();
  const auto started = std::chrono::steady_clock::now();
  while (replies.size() < 2 && std::chrono::steady_clock::now() < started + std::chrono::seconds(10)) forwarder.turn();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  std::map<std::uint16_t, std::uint8_t> codes;
  for (const auto& reply : replies) codes[dns::message_id(reply)] = dns::result_code(reply);
  EXPECT_EQ(codes, (std::map<std::uint16_t, std::uint8_t>{{1, dns::kServFail}, {2, 0}}));
  EXPECT_EQ(up.forwarded.load(), 1);
  EXPECT_TRUE(forwarder.idle());
  forwarder.stop();
}

TEST_F(DnsFilterTest, ServesOverLoopbackSockets) {
  // A fake upstream on loopback, answering NOERROR with its own port.
  auto upstream = app_lib::platform::dns_sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(upstream);
  std::shared_ptr<app_lib::platform::dns_sockets::UdpListener> up = std::move(*upstream);
  std::atomic<bool> done{false};
  std::thread answering([&] {
    while (!done) {
      auto d = up->receive(std::chrono::milliseconds(100));
      if (d) up->send_to(reply_to(d->bytes, 0, 1), d->from);
    }
  });
  wp::ListFile list;
  list.domains = {{"scam.example.org"}};
  auto tables = std::make_shared<wp::ListTables>(wp::ListTables::build(list));
  const Endpoint up_at = up->local();
  auto filter = std::make_shared<dns::Filter>(
      tables, nullptr, [up_at] { return app_lib::network::ServerGroups{{up_at}}; },
      [](const Endpoint& s, std::span<const std::uint8_t> q, dns::Transport t, std::chrono::milliseconds limit) {
        return t == dns::Transport::Udp ? app_lib::platform::dns_sockets::ask_udp(s, q, limit)
                                        : app_lib::platform::dns_sockets::ask_tcp(s, q, limit);
      });
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];
  EXPECT_TRUE(wp::test_lookup(listening, std::chrono::seconds(2)));
  const auto forwarded = app_lib::platform::dns_sockets::ask_loopback(listening, query(0x0102, "example.com"),
                                                                      std::chrono::seconds(3));
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(dns::result_code(*forwarded), 0);
  EXPECT_EQ(dns::answer_count(*forwarded), 1);
  // Over TCP: two questions on one connection would each be answered; one here.
  const auto over_tcp = app_lib::platform::dns_sockets::ask_tcp(listening, query(0x0203, "www.scam.example.org"),
                                                                std::chrono::seconds(3));
  ASSERT_TRUE(over_tcp);
  EXPECT_EQ(dns::answer_count(*over_tcp), 1);
  EXPECT_EQ(filter->stop_count(), 1u);
  server->stop();
  done = true;
  answering.join();
}

TEST_F(DnsFilterTest, ABurstOfDatagramsIsAnsweredWholeAndANewListCountsAtOnce) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto& forwarded = up.forwarded;
  auto filter = up.filter_listing({{"scam.example.org"}});
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 2});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];

  // Sixty questions sent at once from one socket, so the workers take them
  // several at a time, with a datagram that is no question among them: every
  // question is answered once under its own ID; the stray one gets nothing.
  auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(client);
  constexpr int kAsked = 60;
  for (int id = 1; id <= kAsked; ++id) {
    const std::string name = id % 2 ? "w" + std::to_string(id) + ".scam.example.org" : "site" + std::to_string(id) + ".example.com";
    (*client)->send_to(query(static_cast<std::uint16_t>(id), name), listening);
    if (id == kAsked / 2) (*client)->send_to(Bytes{1, 2, 3}, listening);
  }
  std::map<int, int> answered;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (static_cast<int>(answered.size()) < kAsked && std::chrono::steady_clock::now() < until) {
    auto d = (*client)->receive(std::chrono::milliseconds(200));
    if (!d) continue;
    ASSERT_GE(d->bytes.size(), 12u);
    ++answered[dns::message_id(d->bytes)];
    EXPECT_EQ(dns::answer_count(d->bytes), 1);
  }
  ASSERT_EQ(answered.size(), static_cast<std::size_t>(kAsked));
  for (const auto& [id, times] : answered) {
    EXPECT_GE(id, 1);
    EXPECT_LE(id, kAsked);
    EXPECT_EQ(times, 1) << id;
  }
  EXPECT_EQ(filter->stop_count(), static_cast<std::uint64_t>(kAsked / 2));
  EXPECT_EQ(forwarded.load(), kAsked / 2);

  // A list swapped in while the workers run decides the very next question.
  wp::ListFile wider;
  wider.domains = {{"example.com"}};
  filter->set_tables(std::make_shared<wp::ListTables>(wp::ListTables::build(wider)));
  const auto now_stopped = sockets::ask_loopback(listening, query(0x0777, "site2.example.com"), std::chrono::seconds(3));
  ASSERT_TRUE(now_stopped);
  EXPECT_EQ(filter->stop_count(), static_cast<std::uint64_t>(kAsked / 2 + 1));
  EXPECT_EQ(forwarded.load(), kAsked / 2);
  server->stop();
}

TEST_F(DnsFilterTest, QuestionsThatComeWhileAWorkerWaitsAfterASmallBatchAreAnsweredInTurn) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  auto filter = up.filter_listing({{"scam.example.org"}});
  // One worker: each question below is sent as the answer to the one before
  // comes, so it lands while the worker waits after a batch of one; a pair
  // sent together lands in that wait too and is taken with the next batch.
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 1});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];
  auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(client);
  struct Case {
    std::vector<std::string> names;
    // What each one's answer adds to its question: the null record (16
    // bytes) for a stop, nothing for the upstream's stand-in reply.
    std::vector<std::size_t> added;
  };
  const std::vector<Case> cases = {
      {{"a.scam.example.org"}, {16}},
      {{"site.example.com"}, {0}},
      {{"b.scam.example.org", "other.example.com"}, {16, 0}},
      {{"more.example.com", "c.scam.example.org"}, {0, 16}},
      {{"d.scam.example.org"}, {16}},
  };
  std::uint16_t id = 0;
  for (const auto& c : cases) {
    std::map<std::uint16_t, std::size_t> expected;
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      const Bytes asked = query(++id, c.names[k]);
      expected[id] = asked.size() + c.added[k];
      (*client)->send_to(asked, listening);
    }
    std::map<std::uint16_t, std::size_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
      auto d = (*client)->receive(std::chrono::milliseconds(200));
      if (!d) continue;
      ASSERT_GE(d->bytes.size(), 12u);
      EXPECT_EQ(dns::answer_count(d->bytes), 1);
      EXPECT_TRUE(got.emplace(dns::message_id(d->bytes), d->bytes.size()).second);
    }
    EXPECT_EQ(got, expected) << c.names.front();
  }
  EXPECT_EQ(filter->stop_count(), 4u);
  EXPECT_EQ(up.forwarded.load(), 3);
  server->stop();
}

TEST(DnsListenerGroup, EachWorkerHasASocketOfItsOwnAndAHeldAddressIsRefused) {
  namespace sockets = app_lib::platform::dns_sockets;
  auto group = sockets::UdpListener::bind_group(at("127.0.0.1", 0), 4);
  ASSERT_TRUE(group) << group.error();
  ASSERT_EQ(group->size(), 4u);
  const Endpoint address = group->front()->local();
  for (const auto& listener : *group) EXPECT_EQ(listener->local(), address);
  // Senders from many ports are spread over the sockets, and every datagram
  // lands on one of them.
  std::vector<std::unique_ptr<sockets::UdpListener>> senders;
  for (int k = 0; k < 32; ++k) {
    auto sender = sockets::UdpListener::bind(at("127.0.0.1", 0));
    ASSERT_TRUE(sender);
    (*sender)->send_to(query(static_cast<std::uint16_t>(k), "example.com"), address);
    senders.push_back(std::move(*sender));
  }
  int got = 0;
  int sockets_used = 0;
  for (const auto& listener : *group) {
    int here = 0;
    while (listener->receive(std::chrono::milliseconds(here == 0 && got < 32 ? 200 : 20))) ++here;
    got += here;
    sockets_used += here > 0 ? 1 : 0;
  }
  EXPECT_EQ(got, 32);
  EXPECT_GE(sockets_used, 2);

  // The group's address is taken: neither a plain socket nor a second group
  // gets it.
  EXPECT_FALSE(sockets::UdpListener::bind(address));
  EXPECT_FALSE(sockets::UdpListener::bind_group(address, 4));

  // Another program's socket that lets others share its address is not
  // joined: the probe bind refuses the address.
  const int foreign = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(foreign, 0);
  const int one = 1;
  ASSERT_EQ(::setsockopt(foreign, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)), 0);
  sockaddr_in held{};
  held.sin_family = AF_INET;
  held.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&held), sizeof(held)), 0);
  socklen_t length = sizeof(held);
  ASSERT_EQ(::getsockname(foreign, reinterpret_cast<sockaddr*>(&held), &length), 0);
  const auto refused = sockets::UdpListener::bind_group(at("127.0.0.1", ntohs(held.sin_port)), 4);
  EXPECT_FALSE(refused);
  ::close(foreign);
}

TEST(DnsListenerGroup, OneSendersQuestionsReachEverySocket) {
  namespace sockets = app_lib::platform::dns_sockets;
  auto group = sockets::UdpListener::bind_group(at("127.0.0.1", 0), 4);
  ASSERT_TRUE(group) << group.error();
  ASSERT_EQ(group->size(), 4u);
  const Endpoint address = group->front()->local();
  // One sender's port alone would keep a spreading by sender on one socket.
  auto sender = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(sender);
  constexpr int kSent = 96;
  for (int k = 0; k < kSent; ++k) (*sender)->send_to(query(static_cast<std::uint16_t>(k), "example.com"), address);
  int got = 0;
  for (const auto& listener : *group) {
    int here = 0;
    while (listener->receive(std::chrono::milliseconds(here == 0 ? 200 : 20))) ++here;
    EXPECT_GT(here, 0);
    got += here;
  }
  EXPECT_EQ(got, kSent);
}

TEST(DnsListenerGroup, ABurstOfQuestionsWaitsWholeWhileNoOneReads) {
  namespace sockets = app_lib::platform::dns_sockets;
  // The room a socket may be given is the system's to cap, unless the
  // process may ask past it (as the service may); under a small cap the
  // burst cannot be held whole.
  std::FILE* cap_file = std::fopen("/proc/sys/net/core/rmem_max", "r");
  long cap = 0;
  if (cap_file) {
    if (std::fscanf(cap_file, "%ld", &cap) != 1) cap = 0;
    std::fclose(cap_file);
  }
  if (cap < (2l << 20) && ::geteuid() != 0)
    GTEST_SKIP() << "the system gives a socket at most " << cap << " bytes to receive into";
  // A thousand questions sent while the readers are busy elsewhere (one
  // socket, and a group of two) all wait to be read: none is lost.
  constexpr int kSent = 1000;
  for (const std::size_t readers : {1u, 2u}) {
    auto group = sockets::UdpListener::bind_group(at("127.0.0.1", 0), readers);
    ASSERT_TRUE(group) << group.error();
    const Endpoint address = group->front()->local();
    auto sender = sockets::UdpListener::bind(at("127.0.0.1", 0));
    ASSERT_TRUE(sender);
    for (int k = 0; k < kSent; ++k)
      (*sender)->send_to(query(static_cast<std::uint16_t>(k), "a-longer-name.example.com"), address);
    int got = 0;
    for (const auto& listener : *group)
      while (listener->receive(std::chrono::milliseconds(got == 0 ? 200 : 20))) ++got;
    EXPECT_EQ(got, kSent) << readers;
  }
}

// Every datagram a listener lets go is counted by what became of it: a burst
// past its receive queue while no one reads (the system's count), one longer
// than a reader takes, and an answer the system refuses (the others of its
// sending still go).
TEST(DnsListenerGroup, TheDatagramsAListenerLetsGoAreCounted) {
  namespace sockets = app_lib::platform::dns_sockets;
  auto listener = sockets::UdpListener::bind(at("127.0.0.1", 0));
  auto sender = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(listener && sender);
  const Endpoint address = (*listener)->local();
  constexpr int kSent = 20000;
  for (int k = 0; k < kSent; ++k)
    (*sender)->send_to(query(static_cast<std::uint16_t>(k), "a-longer-name.example.com"), address);
  int got = 0;
  while ((*listener)->receive(std::chrono::milliseconds(got == 0 ? 200 : 20))) ++got;
  const auto after_burst = (*listener)->drops();
  EXPECT_GT(after_burst.queue_full, 0u);
  EXPECT_EQ(got + after_burst.queue_full + (*sender)->drops().not_sent, static_cast<std::uint64_t>(kSent));

  (*sender)->send_to(Bytes(5000, 0x2A), address);
  sockets::UdpBatch batch(8);
  std::size_t taken = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((*listener)->drops().cut_short == 0 && std::chrono::steady_clock::now() < until)
    taken += (*listener)->receive_batch(batch, std::chrono::milliseconds(50));
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ((*listener)->drops().cut_short, 1u);
  EXPECT_EQ((*listener)->drops().queue_full, after_burst.queue_full);

  // An IPv6 address is no address for an IPv4 socket: refused outright.
  sockets::UdpOutbox outbox;
  const Bytes answer = reply_to(query(1, "example.com"), 0);
  outbox.add(answer, address);
  outbox.add(answer, at("::1", address.port()));
  outbox.add(answer, address);
  outbox.send(**sender);
  EXPECT_EQ((*sender)->drops().not_sent, 1u);
  EXPECT_TRUE((*listener)->receive(std::chrono::seconds(2)));
  EXPECT_TRUE((*listener)->receive(std::chrono::seconds(2)));
}

// The server counts the questions it leaves unanswered: one it cannot read,
// those beyond the bound on questions being passed on (256 set here:
// dropped, for the client to ask again), and at the stop those still
// being passed on; an upstream ask that runs out of time is counted and its
// question gets SERVFAIL. The counts stay readable after the stop.
TEST_F(DnsFilterTest, TheServerCountsTheQuestionsItLeavesUnanswered) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackUpstream up;
  ASSERT_TRUE(up.socket);
  {
    auto filter = up.filter_listing({}, std::chrono::milliseconds(300));
    filter->attach_ask_set([] { return dns::system_ask_set(); });
    auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 1});
    ASSERT_EQ(server->listening().size(), 1u);
    const auto answered = sockets::ask_loopback(server->listening()[0], query(7, "slow-once.example.com"),
                                                std::chrono::seconds(5));
    ASSERT_TRUE(answered);
    EXPECT_EQ(dns::result_code(*answered), dns::kServFail);
    server->stop();
    const auto counts = server->counts();
    EXPECT_EQ(counts.asks_timed_out, 1u);
    EXPECT_EQ(counts.past_bound + counts.unread + counts.dropped_at_stop + counts.not_sent, 0u);
  }
  {
    std::lock_guard held(up.lock);
    up.senders.clear();
    up.forwarded = 0;
  }

  auto filter = up.filter_listing({}, std::chrono::seconds(60));
  filter->attach_ask_set([] { return dns::system_ask_set(); });
  const std::size_t bound = 256;
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)},
                                      dns::ServerLimits{.udp_workers = 1, .udp_in_flight = bound});
  ASSERT_EQ(server->listening().size(), 1u);
  const Endpoint listening = server->listening()[0];
  constexpr std::size_t kBeyond = 40;
  auto client = sockets::UdpListener::bind(at("127.0.0.1", 0));
  ASSERT_TRUE(client);
  (*client)->send_to(Bytes{1, 2, 3}, listening);
  for (std::size_t k = 0; k < bound + kBeyond; ++k)
    (*client)->send_to(query(static_cast<std::uint16_t>(k), "slow-" + std::to_string(k) + ".example.com"), listening);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server->counts().past_bound < kBeyond && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (up.forwarded.load() < static_cast<int>(bound) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // The asks in flight together, each from a socket of its own on the
    // loopback address: as many ports as asks.
    std::lock_guard held(up.lock);
    std::set<unsigned short> ports;
    for (const auto& sender : up.senders) {
      EXPECT_EQ(sender.address(), asio::ip::make_address("127.0.0.1"));
      ports.insert(sender.port());
    }
    EXPECT_EQ(ports.size(), bound);
  }
  auto counts = server->counts();
  EXPECT_EQ(counts.past_bound, kBeyond);
  EXPECT_EQ(counts.unread, 1u);
  EXPECT_EQ(counts.queue_full + counts.cut_short + counts.not_sent + counts.dropped_at_stop, 0u);
  server->stop();
  counts = server->counts();
  EXPECT_EQ(counts.dropped_at_stop, bound);
  EXPECT_EQ(counts.past_bound, kBeyond);
  EXPECT_EQ(counts.asks_timed_out, 0u);
}

TEST_F(DnsFilterTest, AWorkerThatGetsNoQuestionLetsReplacedTablesGo) {
  wp::ListFile list;
  list.domains = {{"scam.example.org"}};
  auto old_tables = std::make_shared<wp::ListTables>(wp::ListTables::build(list));
  const std::weak_ptr<const wp::ListTables> old = old_tables;
  auto filter = std::make_shared<dns::Filter>(std::move(old_tables), nullptr,
                                              [] { return app_lib::network::ServerGroups{}; }, fake.asker());
  auto server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, dns::ServerLimits{.udp_workers = 3});
  ASSERT_EQ(server->listening().size(), 1u);
  // One question, so the worker that answers it holds the tables; then none.
  const auto stopped = app_lib::platform::dns_sockets::ask_loopback(
      server->listening()[0], query(9, "scam.example.org"), std::chrono::seconds(3));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(dns::answer_count(*stopped), 1);
  filter->set_tables(std::make_shared<wp::ListTables>());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!old.expired() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(old.expired());
  server->stop();
}

// A filter on loopback whose one upstream, also on loopback, answers every
// question with `padding` bytes after the question (a long answer).
struct LoopbackFilter {
  std::shared_ptr<app_lib::platform::dns_sockets::UdpListener> up;
  std::atomic<bool> done{false};
  std::thread answering;
  std::shared_ptr<dns::Filter> filter;
  std::unique_ptr<dns::DnsServer> server;
  Endpoint listening;

  explicit LoopbackFilter(std::size_t padding, dns::ServerLimits limits = {}) {
    namespace sockets = app_lib::platform::dns_sockets;
    up = std::move(*sockets::UdpListener::bind(at("127.0.0.1", 0)));
    answering = std::thread([this, padding] {
      while (!done) {
        auto d = up->receive(std::chrono::milliseconds(100));
        if (!d) continue;
        Bytes r = reply_to(d->bytes, 0, 1);
        r.resize(r.size() + padding, 0x2A);
        up->send_to(r, d->from);
      }
    });
    const Endpoint up_at = up->local();
    filter = std::make_shared<dns::Filter>(
        nullptr, nullptr, [up_at] { return app_lib::network::ServerGroups{{up_at}}; },
        [](const Endpoint& s, std::span<const std::uint8_t> q, dns::Transport, std::chrono::milliseconds limit) {
          return sockets::ask_udp(s, q, limit);
        });
    filter->attach_ask_set([] { return dns::system_ask_set(); });
    server = dns::DnsServer::start(filter, {at("127.0.0.1", 0)}, limits);
    listening = server->listening().at(0);
  }
  ~LoopbackFilter() {
    server->stop();
    done = true;
    answering.join();
  }
};

// To an asker whose EDNS record offers room for it over UDP (and over TCP);
// one that offers none gets it truncated.
TEST(DnsLongAnswers, AnUpstreamAnswerLongerThanTheListenersBufferIsPassedOnWhole) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackFilter served(5000);
  Bytes q = query(0x0404, "big.example.com");
  q[11] = 1;
  q.insert(q.end(), {0, 0, 41, 0x20, 0x00, 0, 0, 0, 0, 0, 0});  // 8,192 bytes offered
  const std::size_t whole = q.size() + 5000;
  const auto over_udp = sockets::ask_loopback(served.listening, q, std::chrono::seconds(3));
  ASSERT_TRUE(over_udp);
  EXPECT_EQ(over_udp->size(), whole);
  const Bytes plain = query(0x0406, "big.example.com");
  const auto cut = sockets::ask_loopback(served.listening, plain, std::chrono::seconds(3));
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), dns::kLeastUdpRoom);
  EXPECT_EQ((*cut)[2] & 0x02, 0x02);
  const auto over_tcp = sockets::ask_tcp(served.listening, query(0x0405, "big.example.com"), std::chrono::seconds(3));
  ASSERT_TRUE(over_tcp);
  EXPECT_EQ(over_tcp->size(), plain.size() + 5000);
}

// Connections to the filter's TCP listener that ask nothing.
std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle_connections(asio::io_context& io, const Endpoint& to,
                                                                    int count) {
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
  for (int k = 0; k < count; ++k) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    asio::error_code error;
    socket->connect(asio::ip::tcp::endpoint(to.address(), to.port()), error);
    if (!error) held.push_back(std::move(socket));
  }
  return held;
}

// How many of them the filter has closed (well within the time it gives a
// connection for its question), each given a moment to show it.
std::size_t closed_ones(std::vector<std::unique_ptr<asio::ip::tcp::socket>>& held) {
  std::size_t closed = 0;
  for (auto& socket : held) {
    pollfd one{socket->native_handle(), POLLIN, 0};
    if (::poll(&one, 1, 200) != 1) continue;
    std::uint8_t byte = 0;
    if (::recv(socket->native_handle(), &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
  }
  return closed;
}

TEST(DnsTcpSources, WhenEveryPlaceIsTakenTheLongestWaitingConnectionMakesRoom) {
  namespace sockets = app_lib::platform::dns_sockets;
  LoopbackFilter served(0, dns::ServerLimits{.tcp_connections = 3});
  asio::io_context io;
  auto held = idle_connections(io, served.listening, 3);
  ASSERT_EQ(held.size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto answer = sockets::ask_tcp(served.listening, query(0x0501, "x.example.com"), std::chrono::seconds(3));
  ASSERT_TRUE(answer) << "a question found no place while three connections only waited";
  EXPECT_EQ(dns::answer_count(*answer), 1);
  EXPECT_EQ(closed_ones(held), 1u);
}

TEST(DnsTcpSources, OneAccountHoldingAHundredConnectionsKeepsNoOtherOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's process needs root to start";
  LoopbackFilter served(0);
  asio::io_context io;
  auto held = idle_connections(io, served.listening, 100);
  ASSERT_EQ(held.size(), 100u);
  // Another account asks over TCP, as a person's resolver does.
  const std::string script =
      "import socket,struct,sys\n"
      "q=bytes.fromhex(sys.argv[3])\n"
      "s=socket.create_connection((sys.argv[1],int(sys.argv[2])),timeout=5)\n"
      "s.sendall(struct.pack('>H',len(q))+q)\n"
      "n=struct.unpack('>H',s.recv(2))[0]\n"
      "print('answered' if n>=12 else 'short')\n";
  std::string hex;
  for (const auto b : query(0x0602, "y.example.com")) hex += fmt::format("{:02x}", b);
  auto child = app_lib::platform::ChildProcess::start(
      {.program = "/usr/bin/setpriv",
       .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script,
                served.listening.address().to_string(), std::to_string(served.listening.port()), hex}});
  ASSERT_TRUE(child) << child.error();
  auto output = child->take_output();
  const auto bytes = output.read_all();
  child->wait();
  const std::string out = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  EXPECT_EQ(out, "answered\n");
  // Of this account's hundred, all past its share were closed at once.
  EXPECT_EQ(closed_ones(held), 100u - 16u);
}

TEST(DnsSelfTest, FilterRepliesAreTold) {
  const Bytes q = dns::build_dns_query(5, "check-1." + std::string(wp::kTestName));
  const Bytes blocked = dns::null_answer(q, *dns::read_question(q));
  EXPECT_TRUE(wp::is_filter_reply(blocked, 5));
  EXPECT_FALSE(wp::is_filter_reply(blocked, 6));
  Bytes two = blocked;
  two[7] = 2;
  EXPECT_FALSE(wp::is_filter_reply(two, 5));
  Bytes other = blocked;
  other.back() = 1;
  EXPECT_FALSE(wp::is_filter_reply(other, 5));
  EXPECT_TRUE(wp::is_reached_reply(reply_to(q, 3), 5));
  EXPECT_FALSE(wp::is_reached_reply(reply_to(q, 2), 5));
}

TEST(DnsEndpointText, ReadsAndWritesAddresses) {
  EXPECT_EQ(dns::endpoint_text(*dns::parse_endpoint("[::1]:53")), "[::1]:53");
  EXPECT_EQ(dns::endpoint_text(*dns::parse_endpoint("127.0.0.1:5353")), "127.0.0.1:5353");
  EXPECT_FALSE(dns::parse_endpoint("::1:53"));
  EXPECT_FALSE(dns::parse_endpoint("127.0.0.1:70000"));
  EXPECT_FALSE(dns::parse_endpoint("localhost:53"));
}

}  // namespace dns_filter_test
