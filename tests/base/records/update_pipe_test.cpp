/*
 * Checks the message format and the request and reply sequence of the update pipe, then how web
 * verdicts are written. A frame is a four-byte length, lowest byte first, followed by that many
 * bytes of JSON. The pipe tests run `read_frame` and `exchange` over an in-memory connection that
 * can break at a chosen write and that reports what was written and when it was dropped. The
 * verdict test at the end shares nothing with them but the codec.
 */
#include "base/records/update_pipe.h"

#include <cstring>

#include <gtest/gtest.h>

namespace app_lib::update_pipe {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Builds the length prefix by hand, lowest byte first, so the frame tests do not lean on
// `write_frame` for their expected bytes. Each cast keeps the low 8 bits: 16385 is 0x4001 and
// gives 01 40 00 00.
Bytes length_only(std::uint32_t n) {
  return Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

// A connection over memory: what the peer sends is queued in `incoming`, what
// is written goes to `*written`, and `*closed` is set when it is dropped.
// Writes fail from the write numbered `fail_write` on (1 for the first);
// reads past the queue fail.
class MemoryConnection : public Connection {
 public:
  // `written` and `closed` are borrowed and must outlive the connection, since the destructor
  // still writes through `closed`. Either may be null, and then that fact is simply not recorded.
  // The default `fail_write` of 0 means no write fails.
  MemoryConnection(Bytes incoming, int fail_write = 0, Bytes* written = nullptr, bool* closed = nullptr)
      : incoming_(std::move(incoming)), fail_write_(fail_write), written_(written), closed_(closed) {}
  ~MemoryConnection() override {
    if (closed_) *closed_ = true;
  }
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    // Counted before the check, so a refused write also uses up a number. As the count only grows,
    // every write after the first failing one fails too, like a pipe that stays broken.
    ++writes_;
    if (fail_write_ != 0 && writes_ >= fail_write_)
      return std::unexpected(IoError::other("the pipe is broken"));
    if (written_) written_->insert(written_->end(), bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    // `at_` never passes the end of the queue, so the subtraction cannot wrap. A read that asks
    // for more than is left fails whole: nothing is copied and `at_` stays where it was.
    if (incoming_.size() - at_ < buffer.size()) return std::unexpected(IoError::other("the pipe has ended"));
    std::memcpy(buffer.data(), incoming_.data() + at_, buffer.size());
    at_ += buffer.size();
    return {};
  }

 private:
  Bytes incoming_;
  std::size_t at_ = 0;
  int fail_write_;
  int writes_ = 0;
  Bytes* written_;
  bool* closed_;
};

TEST(UpdatePipe, RecordsAndFrames) {
  // An empty `reason` is left out of the text, not written as null.
  EXPECT_EQ(codec::to_text(Reply{false, true, std::nullopt}), R"({"accepted":false,"busy":true})");
  EXPECT_EQ(codec::to_text(Reply{false, false, "too old"}),
            R"({"accepted":false,"busy":false,"reason":"too old"})");
  EXPECT_EQ(codec::to_text(Request{"0.5.0", "sig", 3, true}),
            R"({"version":"0.5.0","signature":"sig","size":3,"in_the_tray":true})");

  // The JSON is 30 bytes long, so the frame must begin with 1E 00 00 00. The prefix counts the
  // body only, not its own four bytes.
  const Bytes frame = write_frame(Reply{true, false, std::nullopt});
  const std::string text = R"({"accepted":true,"busy":false})";
  Bytes expected = length_only(static_cast<std::uint32_t>(text.size()));
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(frame, expected);

  MemoryConnection peer(frame);
  auto body = read_frame(peer, kReplyLimit);
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body, bytes_of(text));
}

TEST(UpdatePipe, FrameLengthsAtTheLimits) {
  struct Case {
    std::uint32_t announced;
    bool reads;
  };
  // The limit itself is still allowed: 16384 bytes read and 16385 do not. A length of 0 is refused
  // as well, which makes 1 the smallest body.
  for (const Case c : {Case{16384, true}, Case{16385, false}, Case{0, false}, Case{1, true}}) {
    Bytes incoming = length_only(c.announced);
    // A refused case gets no body at all. The expected error still quotes the announced length
    // rather than the end of the pipe, so the length has to be judged before any body byte is
    // asked for.
    incoming.resize(incoming.size() + (c.reads ? c.announced : 0), 'x');
    MemoryConnection peer(incoming);
    auto body = read_frame(peer, kReplyLimit);
    if (c.reads) {
      ASSERT_TRUE(body) << c.announced;
      EXPECT_EQ(body->size(), c.announced);
    } else {
      ASSERT_FALSE(body) << c.announced;
      EXPECT_EQ(body.error().display(), "a message of " + std::to_string(c.announced) + " bytes");
    }
  }
  // Announces 5 bytes but holds 1. The length is within the limit, so here the error comes from
  // the connection.
  MemoryConnection short_peer(Bytes{5, 0, 0, 0, 'a'});
  auto cut = read_frame(short_peer, kReplyLimit);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "the pipe has ended");
}

TEST(UpdatePipe, TheExchange) {
  const Request request{"0.5.0", "sig", 3, false};
  const Bytes installer{1, 2, 3};
  const Bytes accepted = write_frame(Reply{true, false, std::nullopt});
  // The frame is well formed, with a right length of 3. Only the JSON parser can object, which
  // keeps this case apart from a failed read.
  Bytes not_json = length_only(3);
  for (char c : std::string("abc")) not_json.push_back(static_cast<std::uint8_t>(c));

  struct Case {
    const char* what;
    Bytes reply;
    int fail_write;
    std::string expected;  // "accepted" or the error text's beginning
    std::size_t written;   // bytes that went out
  };
  // Measured with `write_frame`, so the expected byte counts follow the request if its fields
  // change.
  const std::size_t request_frame = write_frame(request).size();
  // Write 1 is the whole request frame, prefix and body together, and write 2 is the installer's 3
  // bytes. With `fail_write` 2 the frame alone gets out, yet the reply is still read and decides
  // the result. With 1 nothing gets out, and the error is that of the sending, not of the missing
  // reply.
  const Case cases[] = {
      {"a clean exchange", accepted, 0, "accepted", request_frame + 3},
      {"a reply after the installer's write failed still counts", accepted, 2, "accepted", request_frame},
      {"no installer bytes after a failed request write",
       {},
       1,
       "sending the update failed: the pipe is broken",
       0},
      {"a reply that is not JSON", not_json, 0, "no answer: expected value at line 1 column 1",
       request_frame + 3},
      {"no reply at all", {}, 0, "no answer: the pipe has ended", request_frame + 3},
  };
  for (const auto& c : cases) {
    bool closed = false;
    Bytes written;
    // The connection is handed over, while `closed` and `written` stay with the loop. That is why
    // they can be checked after the call, when the connection must already be gone, on success and
    // on failure alike.
    auto answer = exchange(std::make_unique<MemoryConnection>(c.reply, c.fail_write, &written, &closed),
                           request, installer);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(written.size(), c.written) << c.what;
    if (c.expected == "accepted") {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error();
      EXPECT_TRUE(answer->accepted) << c.what;
    } else {
      ASSERT_FALSE(answer) << c.what;
      // Only the beginning is compared, so the error may carry more text after the expected part.
      EXPECT_EQ(answer.error().substr(0, c.expected.size()), c.expected) << c.what << ": " << answer.error();
    }
  }
}

}  // namespace
}  // namespace app_lib::update_pipe

namespace app_lib::web_protection {
namespace {

// Each kind of reason puts its word under `kind` and its own fields beside it. `LookAlike` holds a
// second tagged value, written under `sign` with a `kind` of its own.
TEST(WebVerdict, WrittenAsTextAndAsValue) {
  const Verdict test{"test.example", Reason{TestName{}}};
  const Verdict listed{"bad.example", Reason{Listed{Listing{"malware", "feed"}}}};
  const Verdict look_alike{"paypa1.example",
                           Reason{LookAlike{"PayPal", Category::Payments, LookalikeReason{RiskyTld{"zip"}}}}};
  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {codec::to_text(test), R"({"host":"test.example","reason":{"kind":"test"}})"},
      {json::to_text(codec::to_value(listed)),
       R"({"host":"bad.example","reason":{"kind":"listed","listing":{"category":"malware","source":"feed"}}})"},
      {codec::to_text(look_alike),
       R"({"host":"paypa1.example","reason":{"kind":"look_alike","brand":"PayPal","category":"payments",)"
       R"("sign":{"kind":"risky_tld","tld":"zip"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
  // Reading back goes through the parsed value and takes the look-alike verdict, the one with a
  // tag nested inside another, so both tags must be resolved to the right alternatives.
  auto back = codec::from_value<Verdict>(codec::to_value(look_alike));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, look_alike);
}

}  // namespace
}  // namespace app_lib::web_protection
