/*
 * Covers the records that travel inside pipe messages: the state of a module, the status reply and
 * the start of a backup. Each is written to text and read from a buffered value, with the defaults
 * for absent fields and the refusals pinned. Status contains a list of ModuleRun, so the rules of
 * the inner record also decide whether the outer one reads.
 */
#include "base/records/pipe_pieces.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using protection_service::BackupBegin;
using protection_service::ModuleRun;
using protection_service::Status;

TEST(PipePieces, ModuleRun) {
  const ModuleRun run{"webcam", true, false, false};
  EXPECT_EQ(codec::to_text(run), R"({"id":"webcam","enabled":true,"running":false})");
  // The text keeps the declared order, but a parsed value gives its keys alphabetically. The next
  // read shows that the order does not matter.
  EXPECT_EQ(value_text(run), R"({"enabled":true,"id":"webcam","running":false})");
  // "add_on" is written only when true, and an absent one reads as false.
  EXPECT_EQ(codec::to_text(ModuleRun{"vpn", false, false, true}),
            R"({"id":"vpn","enabled":false,"running":false,"add_on":true})");
  EXPECT_EQ(must_read_buffered<ModuleRun>(value_text(run)), run);
  EXPECT_EQ(must_read_buffered<ModuleRun>(R"(["webcam",true,false])"), run);
  // Keys are whole and byte for byte: a near miss is an unknown key.
  EXPECT_EQ(buffered_error<ModuleRun>(R"({"id":"a","enabled":true,"runnign":true})"),
            "missing field `running`");
  EXPECT_EQ(buffered_error<ModuleRun>(R"({"id":"a","Enabled":true,"running":true})"),
            "missing field `enabled`");
  // Three or four places are accepted, the fourth being add_on; a fifth is refused.
  EXPECT_EQ(buffered_error<ModuleRun>(R"(["a",true,true,false,1])"),
            "invalid length 5, expected 4 elements in sequence");
}

TEST(PipePieces, StatusReply) {
  // The members are kept without the outer braces so that each case can add its own.
  const std::string modules =
      R"("modules":[{"id":"realtime","enabled":true,"running":true}],"folders":["C:\\Docs"])";
  const Status plain = must_read_buffered<Status>("{" + modules + "}");
  EXPECT_EQ(plain.modules.size(), 1u);
  EXPECT_EQ(plain.findings, db::FindingSummary{});
  // Unknown members, nested ones included, leave no trace in the result.
  EXPECT_EQ(must_read_buffered<Status>("{" + modules + R"(,"version":"9.9","uptime":{"s":1}})"), plain);
  const Status with =
      must_read_buffered<Status>("{" + modules +
                                 R"(,"findings":{"total":1,"quarantined":1,"needs_action":0,"marked_safe":0,)"
                                 R"("restored":0,"gone":0,"cleared":0}})");
  EXPECT_EQ(with.findings.quarantined, 1u);
  EXPECT_EQ(buffered_error<Status>(R"({"folders":[]})"), "missing field `modules`");
  // The error of an inner record comes through as it is, without saying which module failed.
  EXPECT_EQ(buffered_error<Status>(R"({"modules":[{"id":"x","enabled":true}],"folders":[]})"),
            "missing field `running`");
}

TEST(PipePieces, BackupBegin) {
  const BackupBegin begin{"C:\\Docs\\a.txt", 10, std::nullopt, std::nullopt};
  EXPECT_EQ(codec::to_text(begin),
            R"({"original_path":"C:\\Docs\\a.txt","size":10,"backed_up_at":null,"restoring":null})");
  // Both optional fields are written as null when unset, yet may be missing altogether when read.
  EXPECT_EQ(must_read_buffered<BackupBegin>(R"({"original_path":"p","size":1})"),
            (BackupBegin{"p", 1, {}, {}}));
  // 4294967296 is 2^32, one more than a u32 can hold.
  EXPECT_EQ(buffered_error<BackupBegin>(R"({"original_path":"p","size":1,"restoring":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
}

}  // namespace
}  // namespace app_lib::records_test
