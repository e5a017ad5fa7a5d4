/*
 * Exercises the asking side of the protection pipe: how the bytes read become a reply or an error
 * text, how the request is ended over a real socket, which process counts as the service, and how
 * long the waits are. Scripted streams cover the framing without a socket. Tests that serve a pipe
 * or record a running service first redirect the service's runtime folder through a guard object,
 * which must outlive what they create there.
 */
#include "net/pipe/transport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "net/pipe/link.h"
#include "platform/service/local_pipe.h"
#include "platform/system/paths.h"
#include "platform/process/session_processes.h"
#include "service/protection/scripted_stream.h"
#include "support/other_program.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedStream;

// Flattens both outcomes to one string, so a table can hold either. A reply is encoded again,
// which drops any padding it was read with, and its "(read) " mark keeps it from passing for an
// error text.
std::string outcome_of(std::expected<Reply, std::string> reply) {
  return reply ? "(read) " + encode_reply_line(*reply) : reply.error();
}

// The service's runtime folder, where its pipes and records are, in a
// temporary folder while this lives.
class TempServiceRuntime {
 public:
  TempServiceRuntime() : saved_(platform::folders()) {
    platform::Folders mine = saved_;
    mine.service_runtime = temp_.path() / "run";
    platform::set_folders(mine);
  }
  // The body runs before the members are destroyed, so the folders are back in place before temp_
  // goes.
  ~TempServiceRuntime() { platform::set_folders(saved_); }
  // A copy would put the folders back at its own end while the first object is still in use.
  TempServiceRuntime(const TempServiceRuntime&) = delete;
  TempServiceRuntime& operator=(const TempServiceRuntime&) = delete;

 private:
  const platform::Folders saved_;
  test_support::TempFolder temp_;
};

TEST(PipeExchange, FramingTable) {
  const std::string done = "{\"result\":\"done\"}\n";
  struct Case {
    std::string_view what;
    // What the stream yields in turn: bytes, or an error where the second member is given. Having
    // no pieces left reads as a closed connection.
    std::deque<ScriptedStream::Piece> pieces;
    std::string outcome;
  };
  // The reply is 17 bytes and spaces fill the rest, so with "\n" the line has exactly kReplyLimit
  // bytes and with " \n" one more. The line feed therefore counts towards the limit.
  std::string big(kReplyLimit - 1, ' ');
  big.replace(0, 17, R"({"result":"done"})");
  const Case cases[] = {
      {"one read", {{done}}, "(read) " + done},
      {"many reads, the line feed in the last",
       {{"{\"res"}, {"ult\":"}, {"\"done\"}"}, {"\n"}},
       "(read) " + done},
      {"a line feed inside a read with more after it does not end the reply",
       {{"{\"result\":\"done\"}\n{\"x\""}, {"}\n"}},
       "not a message: trailing characters at line 2 column 1"},
      {"closed after part of a reply", {{"{\"result\":"}}, "the service hung up without answering"},
      {"closed before anything", {}, "the service hung up without answering"},
      {"a failed read", {{"", IoError::from_errno(ECONNRESET)}}, "reading the answer: "},
      {"a read past its time", {{"", IoError::from_errno(ETIMEDOUT)}}, "no answer within 35 seconds"},
      {"exactly at the limit", {{big + "\n"}}, "(read) " + done},
      {"one byte over the limit", {{big + " \n"}}, "an answer over the 33554432-byte limit"},
      {"not a reply", {{"[1]\n"}}, "not a message: "},
  };
  for (const auto& c : cases) {
    auto reply = client::exchange(std::make_unique<ScriptedStream>(c.pieces), "{\"op\":\"x\"}\n", 35s);
    // Only the start is compared, because rows such as "reading the answer: " leave out the detail
    // that follows.
    EXPECT_TRUE(outcome_of(reply).starts_with(c.outcome)) << c.what << ": " << outcome_of(reply);
  }
  // The second argument is the error that writing gives. With no reply to read afterwards, the
  // asker is told of the failed sending.
  auto failing =
      std::make_unique<ScriptedStream>(std::deque<ScriptedStream::Piece>{}, IoError::from_errno(EPIPE));
  EXPECT_TRUE(
      outcome_of(client::exchange(std::move(failing), "x\n", 5s)).starts_with("sending the request: "));
  // A refusal written before the service hung up is read, though the request could not be sent.
  auto refused_first = std::make_unique<ScriptedStream>(
      std::deque<ScriptedStream::Piece>{{R"({"result":"refused","reason":"process 7 is not ours"})" "\n"}},
      IoError::from_errno(EPIPE));
  EXPECT_EQ(outcome_of(client::exchange(std::move(refused_first), "x\n", 5s)),
            "(read) " R"({"result":"refused","reason":"process 7 is not ours"})" "\n");
  // A write that runs out of time reads like a read that does, with the seconds taken from the
  // limit passed in: 5 here, 35 in the table.
  auto slow =
      std::make_unique<ScriptedStream>(std::deque<ScriptedStream::Piece>{}, IoError::from_errno(ETIMEDOUT));
  EXPECT_EQ(outcome_of(client::exchange(std::move(slow), "x\n", 5s)), "no answer within 5 seconds");
}

// Over the real socket the asker ends its sending once the request is out:
// the served end reads the end of the stream right after the request, before
// it answers, and the whole answer still comes through.
TEST(PipeExchange, TheAskerEndsItsSendingAndStillReadsTheWholeAnswer) {
  // Declared first and so destroyed last, after the server whose pipe lies in this folder.
  const TempServiceRuntime runtime;
  const std::string pipe = "\\\\.\\pipe\\CorvantisHalfClose";
  auto server = platform::local_pipe::serve(pipe);
  ASSERT_TRUE(server) << server.error().display();
  const std::string answer = encode_reply_line(Reply::data(std::string(100000, 'x')));
  // Connected before it is accepted, as a caller waits in the queue.
  auto opened = platform::local_pipe::open(pipe);
  ASSERT_TRUE(opened) << opened.error().display();
  // Both ends get a limit, so if the end of the request never arrives, the reads fail after 30
  // seconds and the join below still returns.
  opened->stream->set_time_limit(30s);
  std::string asked;
  // Stays empty when the thread returns early, so the comparison with 0 fails then too.
  std::optional<std::size_t> after_request;
  std::thread service([&] {
    auto stream = (*server)->accept();
    if (!stream) return;
    (*stream)->set_time_limit(30s);
    std::array<std::uint8_t, 64> piece{};
    while (!asked.ends_with('\n')) {
      auto n = (*stream)->read_some(piece);
      if (!n || *n == 0) return;
      asked.append(reinterpret_cast<const char*>(piece.data()), *n);
    }
    // A read of 0 bytes is the end of the stream. A failed read is noted as 1, so running out of
    // time cannot pass for it.
    after_request = (*stream)->read_some(piece).value_or(1);
    (void)(*stream)->write_all({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
  });
  auto reply = client::exchange(std::move(opened->stream), "{\"op\":\"status\"}\n", 30s);
  // The thread writes asked and after_request without a lock, so they may be read only after the
  // join.
  service.join();
  EXPECT_EQ(asked, "{\"op\":\"status\"}\n");
  EXPECT_EQ(after_request, 0u) << "the served end reads the end of the stream after the request";
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(encode_reply_line(*reply), answer);
}

TEST(PipeExchange, ThePipeOfTheServiceIsTheOnlyOneAsked) {
  // Without a running service nothing is opened.
  auto transport = pipe_transport(protection_endpoint("Corvantis Test Nobody"));
  // The service name is the product name without its spaces, followed by "Update". The error names
  // the service and not the pipe, since the running service is looked for first.
  EXPECT_EQ(transport->send(ops::Status{}).error(), "the CorvantisTestNobodyUpdate service is not running");
}

TEST(PipeExchange, TheServiceProcessIsTheOneThatSaysItRuns) {
  const TempServiceRuntime runtime;
  EXPECT_EQ(client::service_process_id("CorvantisTestUpdate"), std::nullopt) << "none has said it runs";
  {
    // The record lasts as long as mark does, so leaving the block is the service stopping.
    auto mark = platform::service_manager::mark_running("CorvantisTestUpdate");
    ASSERT_TRUE(mark) << mark.error().display();
    EXPECT_EQ(client::service_process_id("CorvantisTestUpdate"), platform::processes::current_pid());
  }
  EXPECT_EQ(client::service_process_id("CorvantisTestUpdate"), std::nullopt) << "it stopped";
}

TEST(PipeExchange, AServiceOfAnotherCopyIsAReasonNotSilence) {
  const TempServiceRuntime runtime;
  test_support::OtherProgram other;
  ASSERT_NE(other.pid(), 0u);
  ASSERT_TRUE(other.record_as("CorvantisTestOtherUpdate"));
  // No pipe is served in this test, so the refusal comes from the asking side comparing program
  // files. It arrives as a Refused reply, not as an error.
  const auto reply = pipe_transport(protection_endpoint("Corvantis Test Other"))->send(ops::Status{});
  ASSERT_TRUE(reply) << reply.error();
  const auto* refused = std::get_if<reply::Refused>(&reply->value);
  ASSERT_TRUE(refused);
  const std::string own = platform::executable_path()->string();
  // Worded from the service's side: first the asker's process and program, then the program that
  // the service runs from.
  EXPECT_EQ(refused->reason, fmt::format("process {} is {}, not {}", platform::processes::current_pid(), own,
                                         other.program().string()));
  // In the person's words, as the app shows it.
  EXPECT_EQ(link::refusal_for_person(refused->reason),
            fmt::format(
                "The protection service only serves the installed Corvantis ({0}); this copy runs from {1}. "
                "Start {0} to have the service protect this computer.",
                other.program().string(), own));
  // Nothing known of the other program: nothing to say.
  EXPECT_FALSE(client::refused_as_another_copy({}));
}

TEST(PipeWaits, ATestSettingShortensTheAnswerWaitsOnly) {
  const auto saved = platform::env("CORVANTIS_PIPE_WAITS");
  struct Case {
    const char* text;
    Waits want;
  };
  // The text gives seconds for the second and third waits. Each number is taken by itself, and
  // only if it is shorter than the usual 5 and 35: "9,90" changes nothing, and "x,3" keeps 5 but
  // lowers 35 to 3. Without a comma, as in "4", nothing changes.
  const Case cases[] = {
      {"1,2", {5s, 1s, 2s, 300s}},
      {"9,90", {5s, 5s, 35s, 300s}},  // never longer
      {"x,3", {5s, 5s, 3s, 300s}},
      {"4", {5s, 5s, 35s, 300s}},
  };
  for (const auto& c : cases) {
    ::setenv("CORVANTIS_PIPE_WAITS", c.text, 1);
    EXPECT_EQ(Waits::for_this_process(), c.want) << c.text;
  }
  if (saved) {
    ::setenv("CORVANTIS_PIPE_WAITS", saved->c_str(), 1);
  } else {
    ::unsetenv("CORVANTIS_PIPE_WAITS");
  }
}

}  // namespace
}  // namespace app_lib::protection_service
