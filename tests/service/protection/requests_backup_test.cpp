// The backup vault's requests through the service's dispatch frame: each of
// the seven is answered for the caller's own account, deleting needs an
// administrator or an approval, and one person never reaches another's
// versions.
#include "service/protection/requests_backup.h"

#include <gtest/gtest.h>

#include "dispatch_world.h"
#include "engine/hasher.h"
#include "net/pipe/request_digest.h"
#include "store/seal/seal.h"

namespace app_lib::protection_service {
namespace {

using namespace dispatch_testing;

// Registers the backup handlers on a dispatch world whose vault lies in that world's temporary
// folder. Requests are sent as Bob, Ann or an administrator, and the test checks the replies.
class BackupRequestsWorld : public ::testing::Test {
 protected:
  BackupRequestsWorld() {
    vault_ = std::make_shared<engine::backup_vault::BackupVault>(world_.temp / "service" / "backups");
    host::add_backup_handlers(*world_.parts, vault_);
  }
  // A reply without data fails the test and prints the encoded reply, then yields a default value
  // instead of reading through a null pointer.
  json::Value data_of(const Reply& reply) {
    const auto* data = std::get_if<reply::Data>(&reply.value);
    EXPECT_NE(data, nullptr) << encode_reply_line(reply);
    return data ? data->data : json::Value();
  }
  DispatchWorld world_;
  std::shared_ptr<engine::backup_vault::BackupVault> vault_;
};

TEST_F(BackupRequestsWorld, KeptReadBackAndDeletedOnlyWithApproval) {
  const std::string path = (world_.bob_home() / "notes.txt").string();
  const std::string bytes = "Bob's notes";
  // The size is declared up front, 11 bytes here, and the reply is the upload's id, which the
  // piece and the keep must name.
  const std::string upload = data_of(world_.send(ops::BackupBegin{path, bytes.size(), std::nullopt, std::nullopt},
                                                 bob_caller()))
                                 .get<std::string>();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(world_.send(ops::BackupPiece{upload, 0, seal::base64_encode({raw, bytes.size()})}, bob_caller()),
            Reply::done());
  // Keeping takes the SHA-256 of the whole content, not of a piece, and answers with the version
  // whose id the later requests use.
  const json::Value kept =
      data_of(world_.send(ops::BackupKeep{upload, engine::hasher::sha256_hex(bytes)}, bob_caller()));
  const std::string id = kept["version"]["id"].get<std::string>();
  EXPECT_EQ(data_of(world_.send(ops::BackupList{}, bob_caller())).size(), 1u);
  EXPECT_TRUE(data_of(world_.send(ops::BackupList{}, ann_caller())).empty());
  // Knowing the id does not help Ann: she gets the same words as the administrator does further
  // down.
  EXPECT_EQ(world_.send(ops::BackupRead{id, 0, 5000000}, ann_caller()), Reply(reply::Refused{"No such backup."}));
  // Asking for far more than the file holds is no error; the 11 bytes that exist come back.
  const json::Value read = data_of(world_.send(ops::BackupRead{id, 0, 5000000}, bob_caller()));
  EXPECT_EQ(seal::base64_decode(read.get<std::string>()).value().size(), bytes.size());
  // Abandoning an upload nobody knows still counts as done.
  EXPECT_EQ(world_.send(ops::BackupAbandon{"unknown"}, bob_caller()), Reply::done());
  EXPECT_EQ(world_.send(ops::BackupPiece{upload, 0, "%%%"}, bob_caller()),
            Reply(reply::Refused{"That piece of the backup could not be read."}));

  // Deleting: refused without an administrator, done by one for Bob's own
  // account only when Bob brings an approval.
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(world_.send(ops::BackupDelete{id}, bob_caller()).value));
  // The request that lacked approval must have left the version in place.
  EXPECT_EQ(data_of(world_.send(ops::BackupList{}, bob_caller())).size(), 1u);
  EXPECT_EQ(world_.send(ops::BackupDelete{id}, admin_caller()), Reply(reply::Refused{"No such backup."}))
      << "the administrator's own account holds no such version";
  // The approval covers the digest of one exact request, so the same object is both digested and
  // sent. The administrator approves within Bob's session, and Bob sends the deletion himself,
  // which makes it act on his account.
  const Request remove = ops::BackupDelete{id};
  world_.send(ops::Approve{approval_digest(remove)}, admin_caller(bob_caller().session));
  EXPECT_EQ(data_of(world_.send(remove, bob_caller()))["id"], id);
  EXPECT_TRUE(data_of(world_.send(ops::BackupList{}, bob_caller())).empty());
}

}  // namespace
}  // namespace app_lib::protection_service
