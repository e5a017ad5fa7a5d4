/*
 * Exercises the update pipe server in two ways: through its real named pipe, with a fixture that
 * starts the server over a temporary folder, and through direct calls to read_request and install.
 * A request is a four-byte length, a JSON header of that length and then the raw installer bytes;
 * the answer is a length and JSON alone. Replaced hooks let a test decide whether a signature
 * passes, whether staging fails and when a runner counts as ended. What the hooks record goes
 * through the fixture's mutex, because they run on the server's side while the test thread drives
 * the client.
 */
#include "service/update/pipe_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/system/paths.h"
#include "platform/process/session_processes.h"
#include "service/update/files.h"
#include "support/temp_folder.h"

namespace app_lib::update_service {
namespace pipe_server_tests {

using namespace std::chrono_literals;
namespace local_pipe = platform::local_pipe;

// Must match the pipe the server opens for the config given in start(), or connect() finds nothing
// to open.
constexpr std::string_view kUpdatePipe = "\\\\.\\pipe\\CorvantisUpdate";

// A runner that ends when the test says so.
class TestRunner : public RunnerProcess {
 public:
  // The flag is shared rather than owned, so a test can still end the runner after the server has
  // taken ownership of it.
  TestRunner(std::uint32_t pid, std::shared_ptr<std::atomic<bool>> ended) : pid_(pid), ended_(std::move(ended)) {}
  std::uint32_t pid() const override { return pid_; }
  std::expected<bool, std::string> has_ended() override { return ended_->load(); }

 private:
  std::uint32_t pid_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Lowest byte first, whatever the machine's own order: 16385 is 0x4001 and becomes 01 40 00 00.
// read_reply undoes the same layout.
std::vector<std::uint8_t> length_bytes(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// The request frame of a header text.
std::vector<std::uint8_t> header_frame(std::string_view json) {
  // The prefix counts the header alone. Installer bytes are appended after the frame and are
  // announced by the size inside the JSON.
  auto frame = length_bytes(static_cast<std::uint32_t>(json.size()));
  frame.insert(frame.end(), json.begin(), json.end());
  return frame;
}

// The size is what the caller announces, not what it sends, so a test can promise ten bytes and
// deliver four.
std::string request_json(std::uint64_t size, std::string_view signature = "good", bool tray = false) {
  return codec::to_text(update_pipe::Request{"1.2.4", std::string(signature), size, tray});
}

// Reads the answer frame; the read's failure text when none comes in time.
std::expected<update_pipe::Reply, std::string> read_reply(local_pipe::Stream& stream,
                                                          std::chrono::milliseconds limit = 5s) {
  // Set once, ahead of both reads, so a server that stays silent turns into an error text instead
  // of a hanging test.
  stream.set_time_limit(limit);
  std::array<std::uint8_t, 4> head{};
  if (auto r = stream.read_exact(head); !r) return std::unexpected(r.error().display());
  std::uint32_t n = 0;
  // The cast comes before the shift: an unsigned byte would otherwise be promoted to int, and a
  // top byte of 0x80 or more moved by 24 would reach the sign bit.
  for (int k = 0; k < 4; ++k) n |= static_cast<std::uint32_t>(head[k]) << (8 * k);
  // Checked before the string is sized, since a garbled prefix could otherwise ask for nearly 4
  // GiB.
  if (n > update_pipe::kReplyLimit) return std::unexpected(std::string("too long"));
  std::string body(n, '\0');
  if (auto r = stream.read_exact({reinterpret_cast<std::uint8_t*>(body.data()), n}); !r)
    return std::unexpected(r.error().display());
  auto reply = codec::from_text<update_pipe::Reply>(body);
  if (!reply) return std::unexpected(reply.error().display());
  return *reply;
}

// Turns both outcomes into text that EXPECT_EQ can print. The "(no reply) " prefix keeps a failed
// read from equalling a JSON answer.
std::string shown(const std::expected<update_pipe::Reply, std::string>& reply) {
  return reply ? codec::to_text(*reply) : "(no reply) " + reply.error();
}

// Runs a server on the real pipe with its data, log and outcome record in a temporary folder. A
// test sets the fields it needs, calls start(), then talks to the server through connect() or
// exchange(). Fields the hooks use are changed under mutex_ once the server runs.
class ServedUpdatePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    // Begins as a copy of the current folders, so those not replaced below keep their values.
    auto mine = saved_;
    mine.data = temp_.path();
    mine.runtime = temp_ / "run";
    mine.service_runtime = mine.runtime;
    platform::set_folders(mine);
    // Just the parent folder is created; the program file itself does not exist, and its path
    // serves as an identity to compare and to derive the state folder from.
    service_exe_ = temp_ / "program" / "corvantis.exe";
    std::filesystem::create_directories(service_exe_.parent_path());
  }
  void TearDown() override {
    // The server goes first, for two reasons. It logs while stopping, and that line must still
    // land in the temporary folder. Its hooks also hold this fixture's address, and mutex_ and the
    // recorded jobs, declared after server_, would be destroyed before it if this were left to the
    // destructor.
    server_.reset();
    platform::set_folders(saved_);
  }

  void start(PipeLimits limits = {}) {
    InstallHooks hooks;
    // Stands in for real verification: the text "good" passes and other signatures fail. The key
    // comparison shows that the config given to start_pipe_server reaches the check.
    hooks.check_installer = [](const ServiceConfig& config, std::string_view, std::string_view signature,
                               std::span<const std::uint8_t>) -> std::expected<void, std::string> {
      if (config.updater_public_key != "key") return std::unexpected(std::string("no key"));
      if (signature == "good") return {};
      return std::unexpected(std::string("the signature does not verify"));
    };
    hooks.start_job = [this](const Job& job, std::span<const std::uint8_t> installer)
        -> std::expected<std::unique_ptr<RunnerProcess>, std::string> {
      std::lock_guard lock(mutex_);
      // Fails before anything is recorded, so jobs_ holds just the jobs that got a runner.
      if (job.signature == "good" && staging_fails_) return std::unexpected(std::string("the disk is full"));
      jobs_.push_back(job);
      installers_.emplace_back(installer.begin(), installer.end());
      // Looked up at this very moment, because the order is what matters: a check after the
      // exchange could not tell whether the record was written before or after the runner started.
      outcome_seen_ = std::filesystem::exists(platform::program_state_folder(service_exe_) / kOutcomeFileName);
      // A fresh flag for each job, so ending one runner leaves a later one running.
      runner_ended_ = std::make_shared<std::atomic<bool>>(false);
      return std::make_unique<TestRunner>(77, runner_ended_);
    };
    PipeServerOptions options;
    options.limits = limits;
    // Keeps the real lookup of the connecting process and overrides two of its answers. Client and
    // server live in the same test process, so the process id seen is the test's own; a failed
    // lookup is passed on unchanged.
    options.identify = [this](local_pipe::ServedStream& stream) {
      auto client = stream.client();
      if (client) {
        std::lock_guard lock(mutex_);
        client->session = session_;
        client->runs_this_program = ours_;
      }
      return client;
    };
    auto server = start_pipe_server({"Corvantis", "1.2.3", "key"}, service_exe_, slot_, hooks, options);
    // A failed ASSERT returns from start() alone. The test body goes on with server_ still null.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  std::unique_ptr<local_pipe::Stream> connect() {
    auto opened = local_pipe::open(kUpdatePipe);
    // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
    // value. Callers get null and must check for it.
    EXPECT_TRUE(opened) << opened.error().display();
    return opened ? std::move(opened->stream) : nullptr;
  }

  // One whole exchange: the bytes sent, then the answer.
  std::string exchange(const std::vector<std::uint8_t>& sent) {
    auto stream = connect();
    if (!stream) return "(no connection)";
    (void)stream->write_all(sent);
    // Ending the writing side lets the server see a short request as cut off at once, instead of
    // waiting for its time limit. The result of the write is dropped because a caller may be
    // answered before its bytes are all taken; the answer is what counts.
    stream->finish_writing();
    return shown(read_reply(*stream));
  }

  // Announces exactly the number of bytes that follow, so the request is complete and its
  // signature passes the replaced check.
  std::vector<std::uint8_t> good_request(std::string_view installer, bool tray = false) {
    auto sent = header_frame(request_json(installer.size(), "good", tray));
    sent.insert(sent.end(), installer.begin(), installer.end());
    return sent;
  }

  std::string log() const { return test_support::TempFolder::read(temp_ / "update-service.log"); }

  test_support::TempFolder temp_;
  platform::Folders saved_;
  std::filesystem::path service_exe_;
  // Shared with the server, which keeps the running installer's process here between requests.
  std::shared_ptr<RunnerSlot> slot_ = std::make_shared<RunnerSlot>();
  std::unique_ptr<UpdatePipeServer> server_;

  // Guards the fields below where hooks and test may meet: the inputs session_, ours_ and
  // staging_fails_, and the recorded results.
  std::mutex mutex_;
  // An empty value stands for a caller without a session. The default, 3, is the number that
  // appears in the expected log lines.
  std::optional<std::uint32_t> session_ = 3;
  bool ours_ = true;
  bool staging_fails_ = false;
  std::vector<Job> jobs_;
  std::vector<std::vector<std::uint8_t>> installers_;
  bool outcome_seen_ = false;
  // Belongs to the runner started last; an earlier runner keeps its own flag.
  std::shared_ptr<std::atomic<bool>> runner_ended_;
};

// Written out by hand, unlike refused(), to pin the wire format: field order, and a missing reason
// being left out instead of written as null.
const std::string kAccepted = R"({"accepted":true,"busy":false})";
const std::string kBusy = R"({"accepted":false,"busy":true,"reason":"an update is already being installed"})";

// Goes through the codec so that quotes and the backslashes of Windows paths are escaped as they
// are in a real answer.
std::string refused(std::string_view reason) {
  return codec::to_text(update_pipe::Reply{false, false, std::string(reason)});
}

TEST_F(ServedUpdatePipe, AcceptsAnInstallerAndIsBusyWhileItsRunnerRuns) {
  start();
  EXPECT_EQ(exchange(good_request("MZ-installer", true)), kAccepted);
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(jobs_.size(), 1u);
    // The process id and session come from the connection, not from the request: the id is the
    // test's own and the session is the one identify put in.
    const Job want{"1.2.4", "good", service_exe_.string(), platform::processes::current_pid(), 3, true};
    EXPECT_EQ(jobs_[0], want);
    EXPECT_EQ(installers_[0], bytes_of("MZ-installer"));
    EXPECT_TRUE(outcome_seen_) << "the outcome record is written before the runner starts";
  }
  auto outcome = read_outcome(platform::program_state_folder(service_exe_) / kOutcomeFileName);
  ASSERT_TRUE(std::holds_alternative<UpdateOutcome>(outcome));
  const auto& record = std::get<UpdateOutcome>(outcome);
  EXPECT_EQ(record.version, "1.2.4");
  EXPECT_EQ(record.from, "1.2.3");
  // No result yet: the record says that an install has begun, and the runner fills in how it
  // ended.
  EXPECT_EQ(record.how, std::nullopt);
  EXPECT_TRUE(record.by_itself);

  // While that runner runs, the next caller is told busy, before its bytes are read.
  EXPECT_EQ(exchange(header_frame(request_json(5))), kBusy);
  // Nothing is signalled to the server. The next request finds the slot free because the held
  // runner now says it has ended.
  runner_ended_->store(true);
  EXPECT_EQ(exchange(good_request("again")), kAccepted);

  const std::string text = log();
  EXPECT_NE(text.find("] Corvantis 1.2.3 ready on \\\\.\\pipe\\CorvantisUpdate\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] installing 1.2.4 for session 3 (runner 77)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] 1.2.4 from session 3: an update is already being installed\n"), std::string::npos)
      << text;
  // Being busy has its own log line, so that a caller who came at the wrong moment does not count
  // among the refusals.
  EXPECT_EQ(text.find("refused"), std::string::npos) << text;
}

TEST_F(ServedUpdatePipe, RefusesWhatItCannotTakeAndSaysWhy) {
  // Rows that leave out the last two fields describe an ordinary caller, in session 3 and running
  // this program, so the request's bytes alone are at fault.
  struct Case {
    std::string_view what;
    std::vector<std::uint8_t> sent;
    std::string reason;
    std::optional<std::uint32_t> session = 3;
    bool ours = true;
  };
  const std::string own = std::to_string(platform::processes::current_pid());
  const auto own_exe = platform::executable_path()->string();
  // Announces ten bytes and carries four, which makes the stream end inside the installer.
  auto cut_installer = header_frame(request_json(10));
  cut_installer.resize(cut_installer.size() + 4, 'x');
  const std::string two_hundred_fifty_six_mib_and_one = request_json(kInstallerMost + 1);
  // The bare length prefixes prove that the size is judged before the header is read: the caller
  // has already finished writing, so reading on would give "cut short" instead of the size.
  const Case cases[] = {
      {"another program", good_request("x"),
       "process " + own + " is " + own_exe + ", not " + service_exe_.string(), 3, false},
      {"no signed-in session", good_request("x"), "process " + own + " is not in a signed-in user's session",
       std::nullopt},
      {"session 0", good_request("x"), "process " + own + " is not in a signed-in user's session", 0},
      {"nothing sent", {}, "no request: "},
      {"an empty header", length_bytes(0), "a request header of 0 bytes"},
      {"a header over the limit", length_bytes(16385), "a request header of 16385 bytes"},
      {"a header of 4 GiB", length_bytes(0xFFFFFFFF), "a request header of 4294967295 bytes"},
      {"a header cut short", [] { auto f = length_bytes(40); f.push_back('{'); return f; }(),
       "the request was cut short: "},
      {"not JSON", header_frame("{\"version\":"), "an unreadable request: "},
      {"no installer", header_frame(request_json(0)), "an installer of 0 bytes"},
      {"an installer over 256 MiB", header_frame(two_hundred_fifty_six_mib_and_one),
       "an installer of 268435457 bytes"},
      {"an installer cut short", cut_installer, "the installer was cut short: "},
      {"a bad signature", [] {
         auto f = header_frame(request_json(1, "forged"));
         f.push_back('x');
         return f;
       }(),
       "1.2.4 from session 3: the signature does not verify"},
  };
  PipeLimits limits;
  // Every refusal written, however fast they come.
  limits.refusal_log_window = 0ms;
  start(limits);
  for (const auto& c : cases) {
    {
      // Set before the exchange connects, because identify reads both while serving that
      // connection.
      std::lock_guard lock(mutex_);
      session_ = c.session;
      ours_ = c.ours;
    }
    const std::string answer = exchange(c.sent);
    // The expected answer loses its last two characters, the closing quote and brace, and is
    // compared as a prefix. A reason such as "no request: " can then be followed by the system's
    // own error text, which differs between platforms.
    EXPECT_TRUE(answer.starts_with(refused(c.reason).substr(0, refused(c.reason).size() - 2))) << c.what << ": "
                                                                                               << answer;
    // The log holds the reason as plain text, without JSON escapes, so it is searched for
    // unencoded.
    EXPECT_NE(log().find("] refused: " + c.reason), std::string::npos) << c.what;
  }
  std::lock_guard lock(mutex_);
  // None of the refused requests may get as far as starting a runner.
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(ServedUpdatePipe, AFailedStagingRemovesTheOutcomeRecord) {
  start();
  {
    std::lock_guard lock(mutex_);
    staging_fails_ = true;
  }
  // The record is already on disk when the start hook runs, so a failure there has to take it away
  // again; left behind, it would tell of an install that never began.
  EXPECT_EQ(exchange(good_request("x")), refused("1.2.4: could not start the install: the disk is full"));
  EXPECT_FALSE(std::filesystem::exists(platform::program_state_folder(service_exe_) / kOutcomeFileName));
}

// The data folder, where the log goes while no log folder is set, in a
// temporary folder while it lives.
class DataInTemp {
 public:
  DataInTemp() : saved_(platform::folders()) {
    auto mine = saved_;
    mine.data = temp.path();
    platform::set_folders(mine);
  }
  // Runs before the members are destroyed, so the process's folders no longer point into temp when
  // it is removed.
  ~DataInTemp() { platform::set_folders(saved_); }
  std::string log() const { return test_support::TempFolder::read(temp / "update-service.log"); }
  test_support::TempFolder temp;

 private:
  platform::Folders saved_;
};

// Hooks whose check passes every installer and whose runner comes from `make`.
InstallHooks passing_hooks(std::function<std::unique_ptr<RunnerProcess>()> make) {
  InstallHooks hooks;
  hooks.check_installer = [](const ServiceConfig&, std::string_view, std::string_view,
                             std::span<const std::uint8_t>) -> std::expected<void, std::string> { return {}; };
  // The factory is called for each job that starts, not once up front, so a counting one gives
  // successive runners different process ids.
  hooks.start_job = [make = std::move(make)](const Job&, std::span<const std::uint8_t>)
      -> std::expected<std::unique_ptr<RunnerProcess>, std::string> { return make(); };
  return hooks;
}

// A caller's end that hands out its bytes and then, when told to, waits in
// the next read until the test lets it end the stream.
class HeldBackStream : public local_pipe::ServedStream {
 public:
  explicit HeldBackStream(std::vector<std::uint8_t> bytes, bool hold) : bytes_(std::move(bytes)), hold_(hold) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Either fills the whole buffer or takes nothing. at_ grows by amounts already checked to fit,
  // so the subtraction from bytes_.size() can't wrap around.
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    std::unique_lock lock(mutex_);
    // Noted before any waiting, so the size of the request that is stuck is already visible to the
    // test.
    largest_read = std::max(largest_read, buffer.size());
    if (bytes_.size() - at_ < buffer.size() && hold_) {
      // Set under the lock before waiting, so wait_until_held() returns even if it is called after
      // this notification.
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    // Tested again after the wait, since being let go adds no bytes. A short read fails and leaves
    // at_ alone, so the remaining bytes don't count as taken.
    if (bytes_.size() - at_ < buffer.size()) return std::unexpected(IoError::other("the caller hung up"));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), buffer.size(), buffer.begin());
    at_ += buffer.size();
    return {};
  }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t>) override { return 0; }
  void finish_writing() override {}
  // Ignored, so that a held read ends through let_go() and not through a time limit.
  void set_time_limit(std::chrono::milliseconds) override {}
  // A fixed caller in session 3 that passes for this program, which lets read_request get past the
  // checks on who is calling. The account agrees with peer_uid().
  std::expected<local_pipe::ClientProcess, std::string> client() override {
    return local_pipe::ClientProcess{4242, 1000, 3, "corvantis", true};
  }
  std::optional<std::uint32_t> peer_uid() override { return 1000; }

  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  // Lasts for the rest of the stream's life: later reads past the end fail at once.
  void let_go() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  std::size_t taken() {
    std::lock_guard lock(mutex_);
    return at_;
  }

  std::vector<std::uint8_t> written;
  // Read by the test without the lock, so look at it only while the reading thread is held or has
  // finished.
  std::size_t largest_read = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool hold_;
  bool waiting_ = false;
};

TEST(UpdateInstall, OneInstallerIsReceivedAtATimeInPiecesAsItArrives) {
  DataInTemp data;
  PipeShared shared;
  shared.config = {"Corvantis", "1.2.3", "key"};
  shared.service_exe = data.temp / "corvantis.exe";
  shared.slot = std::make_shared<RunnerSlot>();
  // These runners count as ended from the start, so the slot is free for every request. A busy
  // answer in this test can come only from another installer still being received.
  shared.hooks = passing_hooks([] { return std::make_unique<TestRunner>(5, std::make_shared<std::atomic<bool>>(true)); });

  // The first caller announces the largest installer and sends one byte of it.
  auto announced = header_frame(request_json(kInstallerMost));
  announced.push_back('M');
  // Holds the first caller in the middle of its installer: the header and one byte are there, and
  // the next read waits.
  HeldBackStream slow(announced, true);
  update_pipe::Reply slow_reply;
  std::thread first([&] { slow_reply = read_request(slow, shared); });
  slow.wait_until_held();
  // 65536 bytes is the largest single read allowed here, although 256 MiB were announced. A caller
  // can't make the server set aside memory for bytes that haven't arrived.
  EXPECT_LE(slow.largest_read, 65536u) << "the buffer follows the bytes, not the announced size";

  // Meanwhile another caller is told busy before its installer is read.
  auto small = header_frame(request_json(5));
  const std::size_t header_only = small.size();
  small.insert(small.end(), {'s', 'm', 'a', 'l', 'l'});
  HeldBackStream other(small, false);
  EXPECT_EQ(read_request(other, shared), (update_pipe::Reply{false, true, std::string(kBusyReason)}));
  // The busy answer falls between header and installer: the five bytes of "small" are still
  // untaken.
  EXPECT_EQ(other.taken(), header_only);

  // The first caller hangs up; its turn is over and the next one is taken.
  slow.let_go();
  // Joined before slow_reply is read, because the other thread writes it.
  first.join();
  EXPECT_TRUE(slow_reply.reason && slow_reply.reason->starts_with("the installer was cut short: "))
      << codec::to_text(slow_reply);
  // The same bytes that were answered busy are accepted now, which shows the turn was given back
  // after a failed transfer.
  HeldBackStream again(small, false);
  EXPECT_EQ(read_request(again, shared), (update_pipe::Reply{true, false, std::nullopt}));
}

TEST_F(ServedUpdatePipe, ASlowCallerIsCutOffWithoutALogLine) {
  PipeLimits limits;
  limits.request = 300ms;
  start(limits);
  // Three places to stall: before the length, between a length of 20 and its header, and between
  // the header and its 100 bytes. The one limit covers them all and gives the same answer.
  for (const auto& sent : {std::vector<std::uint8_t>{}, length_bytes(20), header_frame(request_json(100))}) {
    auto stream = connect();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->write_all(sent));
    // The writing side stays open: the caller is merely slow.
    EXPECT_EQ(shown(read_reply(*stream)), refused("the request took too long"));
  }
  EXPECT_EQ(log().find("refused"), std::string::npos) << log();
}

TEST_F(ServedUpdatePipe, ServesNoMoreCallersAtOnceThanItsLimit) {
  PipeLimits limits;
  limits.places.most = 2;
  // Every refusal written, however fast they come.
  limits.refusal_log_window = 0ms;
  start(limits);
  // Neither sends anything; being connected is enough to take up both places.
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  auto third = connect();
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->write_all(good_request("x")));
  // The shorter limit here expects silence. The same stream is read again below, with the default
  // limit, once a place is free.
  EXPECT_FALSE(read_reply(*third, 300ms)) << "answered while two others held the server";
  first.reset();  // a hang-up frees its place
  EXPECT_EQ(shown(read_reply(*third)), kAccepted);
  // The callers that sent nothing are refused once they hang up.
  second.reset();
  auto refusals = [&] {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("] refused: no request: "); at != std::string::npos;
         at = text.find("] refused: no request: ", at + 1))
      ++n;
    return n;
  };
  // The refusals are logged after the hang-ups, at a time the test can't see, so it looks again
  // every 10 ms for up to about five seconds.
  for (int k = 0; k < 500 && refusals() < 2; ++k) std::this_thread::sleep_for(10ms);
  // An exact count: one line for each of the two silent callers and none for the third, which was
  // accepted.
  EXPECT_EQ(refusals(), 2u) << log();
}

TEST_F(ServedUpdatePipe, AnAnsweredCallerThatHasNotHungUpHoldsNoPlaceOfItsAccount) {
  PipeLimits limits;
  limits.places.most = 3;
  // All connections come from the test process and so from one account. With a share of two and
  // three places, the third caller below shows which of the two bounds an answered caller counts
  // against.
  limits.places.per_account = 2;
  start(limits);
  auto forged = header_frame(request_json(1, "forged"));
  forged.push_back('x');
  const std::string answer = refused("1.2.4 from session 3: the signature does not verify");
  // Each caller reads its answer and keeps its end open: past the account's
  // share of two, none is refused.
  std::vector<std::unique_ptr<local_pipe::Stream>> holders;
  for (int k = 0; k < 3; ++k) {
    holders.push_back(connect());
    ASSERT_TRUE(holders.back());
    ASSERT_TRUE(holders.back()->write_all(forged));
    EXPECT_EQ(shown(read_reply(*holders.back())), answer) << "caller " << k;
  }
  // The pipe's bound still counts them: a fourth waits until one hangs up.
  auto fourth = connect();
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(fourth->write_all(forged));
  // Silence, not a refusal: with the pipe full, the fourth caller is not served yet and gets the
  // usual answer after a place is freed.
  EXPECT_FALSE(read_reply(*fourth, 300ms)) << "answered while three others held the pipe";
  holders.front().reset();
  EXPECT_EQ(shown(read_reply(*fourth)), answer);
}

TEST_F(ServedUpdatePipe, StopsOnceAndLetsThePipeGo) {
  start();
  // The second call, and then the destructor, find the server already stopped and must neither
  // fail nor log again.
  server_->stop();
  server_->stop();
  server_.reset();
  EXPECT_FALSE(local_pipe::open(kUpdatePipe));
  const std::string text = log();
  // First and last match being the same rules out a second line. It would also hold if there were
  // none, which the next check excludes.
  EXPECT_EQ(text.find("] stopping\n"), text.rfind("] stopping\n")) << text;
  EXPECT_NE(text.find("] stopping\n"), std::string::npos) << text;
}

TEST(UpdateInstall, TheTaskThatUpdatesByItselfUsesTheSameRules) {
  DataInTemp data;
  const auto& temp = data.temp;
  RunnerSlot slot;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t started = 0;
  // The count goes up before use, so the first runner is 91 and the second 92. Both share one
  // flag.
  const InstallHooks hooks = passing_hooks([&] { return std::make_unique<TestRunner>(90 + ++started, ended); });
  const ServiceConfig config{"Corvantis", "1.2.3", "key"};
  const Job job{"1.2.4", "sig", (temp / "corvantis.exe").string(), 0, 0, true};
  const std::vector<std::uint8_t> installer{1, 2, 3};
  EXPECT_EQ(install(config, slot, hooks, job, installer, "no app"), (update_pipe::Reply{true, false, {}}));
  EXPECT_EQ(install(config, slot, hooks, job, installer, "no app").busy, true);
  // Ends this runner and the later one alike. The final call, with empty hooks, is therefore
  // turned down for having no hooks and not for a busy slot.
  ended->store(true);
  EXPECT_EQ(install(config, slot, hooks, job, installer, "no app").accepted, true);
  // 92 and not 93: the busy attempt in between never asked for a runner.
  EXPECT_EQ(slot.runner->pid(), 92u);
  // Without a way to install, nothing is accepted.
  EXPECT_FALSE(install(config, slot, InstallHooks{}, job, installer, "no app").accepted);
  const std::string text = data.log();
  EXPECT_NE(text.find("] installing 1.2.4 for no app (runner 91)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] 1.2.4 from no app: an update is already being installed\n"), std::string::npos);
}

TEST(UpdateInstall, ARunnerIsHeldByItsProcess) {
  auto self = hold_runner(platform::processes::current_pid());
  ASSERT_TRUE(self) << self.error();
  // Compared with false instead of using EXPECT_FALSE, which would ask whether the expected holds
  // an error.
  EXPECT_EQ((*self)->has_ended(), false);
  // 0x7FFFFFF0 is 2147483632, an id far above those in ordinary use, so no process is expected to
  // have it.
  const auto gone = hold_runner(0x7FFFFFF0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("process 2147483632: ")) << gone.error();
}

}  // namespace pipe_server_tests
}  // namespace app_lib::update_service
