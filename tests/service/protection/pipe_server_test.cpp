/*
 * Drives the protection pipe from its rules up to a running server. The first tests ask the
 * administrator rule and its approvals directly; the next hand scripted streams to
 * `serve_connection`, which checks the caller, reads one request line, calls the dispatcher and
 * writes one reply line. The last ones open the pipe for real from threads of this process, to
 * test time limits, places and the drain after an answer. The fixtures share a dispatcher that
 * records what it was asked, and send the log and the problem store to a temporary folder.
 */
#include "service/protection/pipe_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/error_report/store.h"
#include "net/pipe/request_digest.h"
#include "net/pipe/transport.h"
#include "platform/system/paths.h"
#include "service/protection/scripted_stream.h"
#include "support/login_session.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::pipe {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedStream;
namespace local_pipe = platform::local_pipe;

// An empty result from the rule means that it has no objection and the request goes on. As text,
// both outcomes fit one table and a failure prints readably.
std::string outcome_of(const std::optional<Reply>& reply) {
  return reply ? reply_debug(*reply) : "(goes on)";
}

TEST(AdminRule, ByOpAndCaller) {
  struct Case {
    Request request;
    std::string as_person;
    std::string as_admin;
  };
  const std::string needs = R"(NeedsAdmin { reason: "that needs an administrator" })";
  const std::string on = "(goes on)";
  // Steps that lower protection need an administrator, while their opposites are open to anyone:
  // realtime off needs one and on does not, trusting a USB volume does and distrusting it does
  // not. A refusal, as for webcam, can hold for administrators too, whereas approving is refused
  // to ordinary users alone.
  const Case cases[] = {
      {ops::Module{"realtime", true}, on, on},
      {ops::Module{"realtime", false}, needs, on},
      {ops::Module{"usb-guard", false}, needs, on},
      {ops::Module{"webcam", true}, R"(Refused { reason: "webcam is not run by the service" })",
       R"(Refused { reason: "webcam is not run by the service" })"},
      {ops::Approve{"d"}, R"(Refused { reason: "that can only be approved by an administrator" })", on},
      {ops::ExcludeFolder{"C:\\x"}, needs, on},
      {ops::UsbTrust{"VOL"}, needs, on},
      {ops::UsbDistrust{"VOL"}, on, on},
      {ops::UninstallLockRemove{"p"}, needs, on},
      {ops::NetworkCutoffTrial{}, needs, on},
      {ops::FleetEnroll{"k"}, needs, on},
      {ops::FleetLeave{}, needs, on},
      {ops::MemoryTest{}, on, on},
      {ops::MemoryTest{false}, needs, on},
      {ops::WebProtection{}, on, on},
      {ops::WebProtection{web_protection::Mode::Off}, needs, on},
      {ops::WebAllow{"a.example", true}, needs, on},
      {ops::WebAllow{"a.example", false}, on, on},
      {ops::ScanStart{"full"}, on, on},
      {ops::Status{}, on, on},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(admin_rule(c.request, false)), c.as_person) << encode_request_line(c.request);
    EXPECT_EQ(outcome_of(admin_rule(c.request, true)), c.as_admin) << encode_request_line(c.request);
  }
}

TEST(AdminRule, AnApprovalLetsOneRequestOfItsSessionThroughWithinTwoMinutes) {
  Approvals approvals;
  const Request off = ops::Module{"realtime", false};
  const Caller person{"S-1-22-1-1000", 1, false, 4000};
  // Time is passed in as an argument, so the two-minute limit is tested without waiting.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(admin_gate(off, person, approvals, t0));

  // An approval is bound to the digest of one exact request and to one session, here session 1.
  approvals.add(approval_digest(off), 1, t0);
  Caller other_session = person;
  other_session.session = 2;
  EXPECT_TRUE(admin_gate(off, other_session, approvals, t0 + 1s)) << "another session";
  EXPECT_TRUE(admin_gate(ops::Module{"process", false}, person, approvals, t0 + 1s)) << "another request";
  // The two mismatched tries before this one did not use the approval up; this match does, so the
  // same request a second later is stopped again.
  EXPECT_EQ(admin_gate(off, person, approvals, t0 + 2s), std::nullopt);
  EXPECT_TRUE(admin_gate(off, person, approvals, t0 + 3s)) << "used once";

  approvals.add(approval_digest(off), 1, t0);
  // 121 seconds is just past the two minutes, and the approval, though unused, no longer counts.
  EXPECT_TRUE(admin_gate(off, person, approvals, t0 + 121s)) << "too old";
  // An approval never lets a refused request through.
  approvals.add(approval_digest(ops::Module{"webcam", true}), 1, t0);
  EXPECT_TRUE(admin_gate(ops::Module{"webcam", true}, person, approvals, t0));
}

// A connection handed to `serve_connection` that is the test's own stream,
// so what was done with it can be looked at after the connection's end.
class Borrowed final : public local_pipe::ServedStream {
 public:
  // Only a reference is kept, so the scripted stream must outlive the connection.
  // `serve_connection` destroys this wrapper, and the test still has the stream to inspect.
  explicit Borrowed(ScriptedStream& inner) : inner_(inner) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> b) override { return inner_.write_all(b); }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> b) override { return inner_.read_exact(b); }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> b) override { return inner_.read_some(b); }
  void finish_writing() override {}
  void set_time_limit(std::chrono::milliseconds limit) override { inner_.set_time_limit(limit); }
  std::expected<local_pipe::ClientProcess, std::string> client() override { return inner_.client(); }
  std::optional<std::uint32_t> peer_uid() override { return inner_.peer_uid(); }

 private:
  ScriptedStream& inner_;
};

// Gives each test its own data folder, a recording dispatcher and default serving options, which a
// test changes before it serves anything.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    auto mine = saved_;
    mine.data = temp_.path();
    platform::set_folders(mine);
    // The store is reset once the folders point to the temporary root, so problems left from
    // another test do not add to the counts here.
    error_report::reset_store();
  }
  void TearDown() override {
    // The folders go back first and the store is reset after that, so it does not carry this
    // test's problems into the next.
    platform::set_folders(saved_);
    error_report::reset_store();
  }

  // A caller that passes the checks: process 4242, uid 1000, session 3, running this very program.
  // Tests spoil one trait of it at a time, so a refusal can be traced to that trait.
  static local_pipe::ClientProcess person() {
    return {4242, 1000, 3, platform::executable_path()->string(), true};
  }

  std::string log() const { return test_support::TempFolder::read(temp_ / "update-service.log"); }

  // Serves the connection as the pipe's server does and reads the reply line
  // it wrote.
  Reply served(ScriptedStream& stream) {
    serve_connection(std::make_unique<Borrowed>(stream), dispatcher_, options_);
    auto reply = decode_reply_line(stream.written, kRequestLimit);
    // A reply that cannot be decoded is turned into a refusal with the raw text in it, so the
    // comparison in the test fails and shows what was written.
    if (!reply) return Reply(reply::Refused{"no reply line: " + reply.error() + ": " + stream.written});
    return std::move(*reply);
  }

  test_support::TempFolder temp_;
  platform::Folders saved_;
  std::vector<std::pair<std::string, Caller>> asked_;
  std::mutex mutex_;
  Dispatcher dispatcher_ = [this](const Request& request, const Caller& caller) -> Reply {
    // Requests can be handled on other threads than the test's, so the record is guarded; tests
    // that run a server take the same mutex to read it.
    std::lock_guard lock(mutex_);
    // Recorded before the branches, so a request whose handling throws is on the list as well.
    asked_.emplace_back(encode_request_line(request), caller);
    if (request.is<ops::Findings>()) return Reply(reply::Refused{"not here"});
    if (request.is<ops::ScanCancel>()) throw std::runtime_error("the scanner failed inside");
    if (request.is<ops::ScanPause>()) std::this_thread::sleep_for(400ms);
    return Reply::data(5);
  };
  ServeOptions options_;
};

TEST_F(Connection, RefusalsBeforeTheDispatcher) {
  struct Case {
    std::string_view what;
    std::deque<ScriptedStream::Piece> pieces;
    std::expected<local_pipe::ClientProcess, std::string> caller;
    std::string reason;  // owned: one case builds its text
  };
  auto in_session_zero = person();
  in_session_zero.session.reset();
  auto another_program = person();
  another_program.runs_this_program = false;
  another_program.image_path = "/usr/bin/python3";
  auto foreign_code = person();
  foreign_code.foreign_code = "LD_PRELOAD is set";
  // One byte over the limit with the newline counted, so the line is complete and its length is
  // the sole reason to refuse it.
  std::string long_line(kRequestLimit + 1, ' ');
  long_line.back() = '\n';
  // The first case has no request at all: when the caller cannot be identified, the refusal has to
  // come without reading. The others spoil the caller or the line, each with the reason it must
  // give.
  const Case cases[] = {
      {"who",
       {},
       std::unexpected(std::string("who is asking: process 4242 has ended")),
       "who is asking: process 4242 has ended"},
      {"session 0",
       {{"{\"op\":\"status\"}\n"}},
       in_session_zero,
       "process 4242 is not in a signed-in user's session"},
      {"another program",
       {{"{\"op\":\"status\"}\n"}},
       another_program,
       "process 4242 is /usr/bin/python3, not " + platform::executable_path()->string()},
      {"foreign code",
       {{"{\"op\":\"status\"}\n"}},
       foreign_code,
       "process 4242 runs code from outside this program's and the system's folders: LD_PRELOAD is set"},
      {"hung up", {}, person(), "the caller hung up without asking anything"},
      {"failed read", {{"", IoError::from_errno(ECONNRESET)}}, person(), "reading the request: "},
      {"over the limit", {{long_line}}, person(), "a request over the 262144-byte limit"},
      {"not a request", {{"{\"op\":\"scan\"}\n"}}, person(), "not a message: unknown variant `scan`"},
  };
  for (const auto& c : cases) {
    ScriptedStream stream(c.pieces);
    stream.caller = c.caller;
    const Reply reply = served(stream);
    const auto* refused = std::get_if<reply::Refused>(&reply.value);
    ASSERT_NE(refused, nullptr) << c.what;
    // Compared by its beginning, because some reasons go on with the system's own error text.
    EXPECT_TRUE(refused->reason.starts_with(c.reason)) << c.what << ": " << refused->reason;
  }
  // The dispatcher was reached by none of these cases.
  EXPECT_TRUE(asked_.empty());
  // Every refusal is a line of the service's log.
  EXPECT_NE(log().find("protection: refused: process 4242 is not in a signed-in user's session"),
            std::string::npos);

  // A request of exactly the limit is read.
  std::string at_limit = R"({"op":"status"})";
  // The request is 15 bytes, so 262128 spaces and the newline bring the line to exactly 262144.
  // Blanks after the JSON are accepted.
  at_limit.append(kRequestLimit - at_limit.size() - 1, ' ');
  at_limit.push_back('\n');
  ScriptedStream stream({{at_limit}});
  stream.caller = person();
  EXPECT_EQ(served(stream), Reply::data(5));
}

TEST_F(Connection, TheDispatcherHearsTheCallerAndItsAnswerIsWritten) {
  // The line arrives in two pieces, so the server has to go on reading until the newline and not
  // take one read for a whole request.
  ScriptedStream stream({{R"({"op":"findings",)"}, {"\"limit\":3}\n"}});
  stream.caller = person();
  EXPECT_EQ(served(stream), Reply(reply::Refused{"not here"}));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].first, "{\"op\":\"findings\",\"limit\":3}\n");
  EXPECT_EQ(asked_[0].second, (Caller{"S-1-22-1-1000", 3, false, 4242}));
  EXPECT_NE(log().find("protection: refused: not here"), std::string::npos)
      << "the dispatcher's refusals too";

  auto root = person();
  root.uid = 0;
  ScriptedStream admin({{"{\"op\":\"status\"}\n"}});
  admin.caller = root;
  EXPECT_EQ(served(admin), Reply::data(5));
  // The uid decides the account: 1000 became S-1-22-1-1000 without administrator rights, and 0
  // becomes S-1-5-18 with them. Session and process number pass through unchanged.
  EXPECT_EQ(asked_[1].second, (Caller{"S-1-5-18", 3, true, 4242}));

  ScriptedStream failing({{"{\"op\":\"scan_cancel\"}\n"}});
  failing.caller = person();
  // An exception from the dispatcher stops at the connection and is answered as a refusal carrying
  // its text, so the caller still gets a reply line.
  EXPECT_EQ(served(failing),
            Reply(reply::Refused{"the request failed: the scanner failed inside"}));
}

TEST_F(Connection, AHandlingPastItsLimitIsRefusedAndReported) {
  options_.limits.handling = 100ms;
  ScriptedStream slow({{"{\"op\":\"scan_pause\"}\n"}});
  slow.caller = person();
  EXPECT_EQ(served(slow),
            Reply(reply::Refused{"the request took too long"}));
  // A caller that sends nothing in time gets the same refusal as a handling that runs too long,
  // and both are reported as the same kind of problem.
  ScriptedStream silent({{"", IoError::from_errno(ETIMEDOUT)}});
  silent.caller = person();
  EXPECT_EQ(served(silent),
            Reply(reply::Refused{"the request took too long"}));
  const auto problems = error_report::stored_problems().problems;
  ASSERT_EQ(problems.size(), 1u) << "the same problem twice is counted";
  EXPECT_EQ(problems[0].kind, "service_timeout");
  EXPECT_EQ(problems[0].count, 2u);
  EXPECT_TRUE(problems[0].message.starts_with("A request to the protection service took over"))
      << problems[0].message;
}

TEST_F(Connection, AnAccountRefusedOverAndOverIsOneLineOfTheLog) {
  // The options are reused for each connection, so all of them share this one record of who was
  // refused before.
  options_.refusals = std::make_shared<update_service::RefusalLog>();
  auto outside = person();
  outside.session.reset();
  for (int k = 0; k < 100; ++k) {
    ScriptedStream stream({});
    stream.caller = outside;
    EXPECT_TRUE(std::holds_alternative<reply::Refused>(served(stream).value));
  }
  auto other = outside;
  // Only the uid differs, so it is the account that sets refusals apart: a hundred from uid 1000
  // make one line and one from uid 1001 makes the second.
  other.uid = 1001;
  ScriptedStream stream({});
  stream.caller = other;
  (void)served(stream);
  const std::string written = log();
  std::size_t lines = 0;
  for (auto at = written.find("protection: refused: "); at != std::string::npos;
       at = written.find("protection: refused: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << written;
}

TEST_F(Connection, ACallerRefusedBeforeItAskedIsLetGoWithoutWaitingForIt) {
  struct Case {
    const char* what;
    bool in_session;
    int reads;  // by the connection's end
    std::string_view answer;
  };
  // What the caller sends after its request is read only to let it hang up first.
  for (const Case c : {Case{"refused before its request", false, 0, R"({"result":"refused")"},
                       Case{"answered", true, 3, R"({"result":"data")"}}) {
    auto caller = person();
    if (!c.in_session) caller.session.reset();
    ScriptedStream stream({{"{\"op\":\"status\"}\n"}, {"more"}});
    stream.caller = caller;
    serve_connection(std::make_unique<Borrowed>(stream), dispatcher_, options_);
    // No read at all in the refused case, although a request was waiting: the caller's identity
    // settled it. After an answer the service reads on, past the request itself.
    EXPECT_EQ(stream.reads, c.reads) << c.what;
    EXPECT_TRUE(stream.written.starts_with(c.answer)) << c.what << ": " << stream.written;
  }
}

// A listener whose first accept fails, whose second gives one scripted
// connection, and whose later ones wait until it is stopped.
class StumblingListener final : public local_pipe::Server {
 public:
  explicit StumblingListener(local_pipe::ClientProcess caller) : caller_(std::move(caller)) {}
  std::expected<std::unique_ptr<local_pipe::ServedStream>, IoError> accept() override {
    std::unique_lock lock(mutex_);
    ++accepts_;
    // EMFILE means that the process has no file descriptor left, a state that can pass, so the
    // server must log it and accept again.
    if (accepts_ == 1) return std::unexpected(IoError::from_errno(EMFILE));
    if (accepts_ == 2) {
      auto stream = std::make_unique<ScriptedStream>(std::deque<ScriptedStream::Piece>{{"{\"op\":\"status\"}\n"}});
      stream->caller = caller_;
      return stream;
    }
    // The wait gives the mutex up, so `stop` can take it. Testing the flag means that a stop that
    // came before the wait is not missed.
    stopped_cv_.wait(lock, [&] { return stopped_; });
    return std::unexpected(IoError::other("stopped"));
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  local_pipe::ClientProcess caller_;
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  int accepts_ = 0;
  bool stopped_ = false;
};

TEST_F(Connection, TheServiceLogSaysWhenThePipeIsReadyAndWhenAnAcceptFails) {
  auto server = serve(std::make_unique<StumblingListener>(person()), "corvantis-protection", dispatcher_, options_);
  ASSERT_TRUE(server);
  // The connection after the failed accept is still served.
  for (int n = 0; n < 200; ++n) {
    {
      // The lock covers just the look at the list; kept through the sleep, it would hold up the
      // dispatcher that is to fill the list. The loop allows about two seconds in all.
      std::lock_guard lock(mutex_);
      if (!asked_.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  server->stop();
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].first, "{\"op\":\"status\"}\n");
  }
  const std::string written = log();
  const auto ready = written.find("protection ready on corvantis-protection");
  const auto failed = written.find("protection: a connection failed: ");
  EXPECT_NE(ready, std::string::npos) << written;
  EXPECT_NE(failed, std::string::npos) << written;
  // The ready line has to be written before the first accept, since that accept is the one that
  // fails.
  EXPECT_LT(ready, failed) << written;
}

// The pipe served for real in the test's runtime folder, asked by threads of
// this process (which runs this program, in a signed-in session).
class Served : public Connection {
 protected:
  void SetUp() override {
    // The base goes first: the folders read next are then already the temporary ones, and only the
    // runtime folder is added to them.
    Connection::SetUp();
    auto mine = platform::folders();
    mine.service_runtime = temp_.path() / "run";
    platform::set_folders(mine);
    // Callers outside a login session are refused by the pipe, so where none can be started these
    // tests are skipped, not failed.
    if (!test_support::enter_login_session(static_cast<std::uint32_t>(::getuid())))
      GTEST_SKIP() << "no login session could be started";
  }

  static constexpr std::string_view kPipe = "\\\\.\\pipe\\CorvantisServed";

  // A connection that has asked for the status and read its whole answer.
  static local_pipe::Opened asked() {
    // Returns the connection with the caller's end still open, which is what lets a test hold a
    // place. A fatal assertion cannot be used in a function that returns a value, so a failed open
    // gives back an empty result that the test checks.
    auto opened = local_pipe::open(kPipe);
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return {};
    opened->stream->set_time_limit(10s);
    const std::string line = encode_request_line(ops::Status{});
    EXPECT_TRUE(opened->stream->write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}));
    std::string answer;
    std::array<std::uint8_t, 256> piece{};
    while (!answer.ends_with('\n')) {
      auto n = opened->stream->read_some(piece);
      // An error or the end of the stream ends the loop early; the incomplete answer then fails
      // the comparison below.
      if (!n || *n == 0) break;
      answer.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
    EXPECT_EQ(decode_reply_line(answer, kReplyLimit), Reply::data(5)) << answer;
    return std::move(*opened);
  }

  test_support::LeavesLoginSession session_;
};

TEST_F(Served, ARequestPastItsTimeIsRefusedWhileItsWorkGoesOnHoldingNoPlace) {
  options_.limits.handling = 200ms;
  options_.places.most = 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool let_go = false;
  bool finished = false;
  // The handler refers to the test's locals, and its stalled call outlasts its own connection.
  // That is why the test ends by waiting for `finished`.
  Dispatcher stalling = [&](const Request& request, const Caller&) -> Reply {
    if (request.is<ops::ScanPause>()) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return let_go; });
      finished = true;
      changed.notify_all();
    }
    return Reply::data(5);
  };
  auto server = serve(kPipe, stalling, options_);
  ASSERT_TRUE(server) << server.error();
  auto ask = [](const Request& request) -> std::expected<Reply, std::string> {
    auto opened = local_pipe::open(kPipe);
    if (!opened) return std::unexpected(opened.error().display());
    opened->stream->set_time_limit(10s);
    return client::exchange(std::move(opened->stream), encode_request_line(request), 10s);
  };
  // The handler cannot have returned by now, because `let_go` is still false; the refusal comes
  // from the time limit alone.
  EXPECT_EQ(ask(ops::ScanPause{}), Reply(reply::Refused{"the request took too long"}));
  // The only place is free again while the stalled work goes on.
  EXPECT_EQ(ask(ops::Status{}), Reply::data(5));
  std::unique_lock lock(mutex);
  EXPECT_FALSE(finished);
  let_go = true;
  changed.notify_all();
  // The work ends on its own; the dispatcher it uses lives until then.
  EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return finished; }));
}

TEST_F(Served, CallersThatAskAgainAsSoonAsTheyAreAnsweredAreNeverRefused) {
  auto server = serve(kPipe, dispatcher_, options_);
  ASSERT_TRUE(server) << server.error();
  // Sixteen of one account at once, its whole share, each closing its end
  // only after its answer has come and asking again at once.
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 16; ++c) {
    callers.emplace_back([&] {
      for (int k = 0; k < 40; ++k) {
        auto opened = local_pipe::open(kPipe);
        if (!opened) {
          ADD_FAILURE() << opened.error().display();
          return;
        }
        opened->stream->set_time_limit(10s);
        auto reply = client::exchange(std::move(opened->stream), encode_request_line(ops::Status{}), 10s);
        if (reply && std::holds_alternative<reply::Refused>(reply->value)) {
          // The first refusal is printed and the rest are just counted, so a broken server does
          // not flood the output.
          if (refused++ == 0) ADD_FAILURE() << reply_debug(*reply);
        } else if (reply == Reply::data(5)) {
          ++answered;
        } else {
          ADD_FAILURE() << (reply ? reply_debug(*reply) : reply.error());
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(refused.load(), 0);
  // 16 callers with 40 questions each make 640 answers, so a question that got lost shows as well
  // as one that was refused.
  EXPECT_EQ(answered.load(), 16 * 40);
}

TEST_F(Served, ACallerThatNeverHangsUpIsCutOffByTheDrainAndThePipesBoundHolds) {
  options_.limits.drain = 300ms;
  // With two places, two callers that stay connected are enough to fill the pipe.
  options_.places.most = 2;
  auto server = serve(kPipe, dispatcher_, options_);
  ASSERT_TRUE(server) << server.error();
  // Two answered callers that keep their ends open hold both places.
  auto first = asked();
  auto second = asked();
  ASSERT_TRUE(first.stream && second.stream);
  // A third waits for a place, which only the end of a drain gives.
  auto third = asked();
  ASSERT_TRUE(third.stream);
  // By then the service has closed a holder's connection: it reads the end
  // of the stream at once, not after a wait.
  int cut_off = 0;
  for (auto* holder : {&first, &second}) {
    // With a limit of 1 ms, a connection that is already closed gives zero bytes at once, while
    // one still open runs into the limit and is not counted.
    holder->stream->set_time_limit(1ms);
    std::array<std::uint8_t, 16> more{};
    auto n = holder->stream->read_some(more);
    if (n && *n == 0) ++cut_off;
  }
  EXPECT_GE(cut_off, 1) << "the third caller was answered while both places were held";
  // The other is cut off by its drain too.
  for (auto* holder : {&first, &second}) {
    // Five seconds is far more than the 300 ms drain, so the read ends because the service closed
    // the connection and not because the time ran out. Zero bytes without an error is the end of
    // the stream.
    holder->stream->set_time_limit(5s);
    std::array<std::uint8_t, 16> more{};
    auto n = holder->stream->read_some(more);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 0u);
  }
}

}  // namespace
}  // namespace app_lib::protection_service::pipe
