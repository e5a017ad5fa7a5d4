// Feeds arbitrary bytes to the readers of outside input that the backups and
// the password vault meet: CSV text pasted for import (whose rows must write
// back and read again the same), a breached-password range answer, a backup
// index file and the backup requests the service reads.
#include <cstdint>
#include <string_view>

#include "app/commands/passwords.h"
#include "base/records/backup.h"
#include "base/records/protection_pipe.h"
#include "engine/backup_vault/requests.h"
#include "engine/password/vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace pw = app_lib::engine::password;
  const auto rows = pw::csv_rows(text);
  std::string written;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) written += ',';
      written += pw::csv_field(row[i]);
    }
    written += '\n';
  }
  // Carriage returns inside cells are the one thing the writer leaves bare;
  // a formula's mark comes off as the cell is read back.
  if (written.find('\r') == std::string::npos) {
    const auto again = pw::csv_rows(written);
    if (again.size() != rows.size()) __builtin_trap();
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (again[r].size() != rows[r].size()) __builtin_trap();
      for (std::size_t i = 0; i < rows[r].size(); ++i)
        if (pw::csv_unmarked(again[r][i]) != rows[r][i]) __builtin_trap();
    }
  }
  (void)app_lib::commands::passwords::range_count(text, "1E4C9B93F3F0682250B6CF8331B7EE68FD8");
  (void)app_lib::engine::backup::read_backup_index(text);
  namespace ops = app_lib::protection_service::ops;
  (void)app_lib::codec::from_text<ops::BackupBegin>(text);
  (void)app_lib::codec::from_text<ops::BackupPiece>(text);
  (void)app_lib::codec::from_text<ops::BackupRead>(text);
  return 0;
}
