// Lists written as JSON text, and their two elements written in place.
#include <gtest/gtest.h>

#include "base/records/lists.h"
#include "store/db/stats.h"

namespace app_lib::software {
namespace {

TEST(JsonLists, CompactArrays) {
  std::string out;
  codec::write_json_list(out, std::vector<db::sqlite::UpdateHistoryEntry>{});
  EXPECT_EQ(out, "[]");
  // The buffer is shared by the cases, so it is emptied before each one to compare a single list.
  out.clear();
  codec::write_json_list(
      out, std::vector<db::sqlite::UpdateHistoryEntry>{{"1", "definitions", "v2", "d", "applied", "t"}});
  EXPECT_EQ(out,
            R"([{"id":"1","update_type":"definitions","version":"v2","description":"d","status":"applied",)"
            R"("applied_at":"t"}])");
  out.clear();
  codec::write_json_list(out, std::vector<std::string>{"a\"b", "c\\d"});
  EXPECT_EQ(out, R"(["a\"b","c\\d"])");
  out.clear();
  // A pair becomes an array of two strings, and an empty second half stays in place as "".
  codec::write_json_list(out, std::vector<std::pair<std::string, std::string>>{{"E:", "STICK"}, {"F:", ""}});
  EXPECT_EQ(out, R"([["E:","STICK"],["F:",""]])");
}

TEST(JsonLists, InstalledPrograms) {
  // The first program leaves its optional fields unset and its key empty. The second has the
  // largest 64-bit size, 2^64 - 1, which a detour through a double would round up to
  // 18446744073709551616.
  const std::vector<InstalledProgram> programs{
      {"Editor", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, ""},
      {"Tool", "1.0", "Maker", "20240101", 18446744073709551615u, "2025-01-01", false, "HKLM\\Tool"}};
  // Unset optional fields are written as null, while an empty key leaves its member out
  // altogether.
  EXPECT_EQ(codec::to_text(programs),
            R"([{"name":"Editor","version":null,"publisher":null,"installed_on":null,"size_bytes":null,)"
            R"("last_opened":null,"for_this_user":true},{"name":"Tool","version":"1.0","publisher":"Maker",)"
            R"("installed_on":"20240101","size_bytes":18446744073709551615,"last_opened":"2025-01-01",)"
            R"("for_this_user":false,"key":"HKLM\\Tool"}])");
}

}  // namespace
}  // namespace app_lib::software
