// The data file's schema for the data-engine and data-server tests: the general plug-in's own
// statements (never a copy that could drift from them), with the root catalog's name filled in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../../../plugins/general/schema.h"

namespace vlt::ado::test {

// A core statement with "%ROOT%" replaced by the quoted literal the caller gives.
inline std::u16string CoreStatement(std::u16string_view sql, std::u16string_view quotedRoot = u"'Root'") {
  std::u16string s(sql);
  if (auto p = s.find(u"%ROOT%"); p != std::u16string::npos) s.replace(p, 6, quotedRoot);
  return s;
}

// Schema step 1 as the general plug-in runs it, with the root named "Root".
inline std::vector<std::u16string> CoreSchema(std::u16string_view quotedRoot = u"'Root'") {
  std::vector<std::u16string> out;
  for (const char16_t* sql : general::kCoreSchema) out.push_back(CoreStatement(sql, quotedRoot));
  return out;
}

// Schema step 2: the icon column (which a file of step 1 already has), then the flags.
inline std::vector<std::u16string> SchemaStep2() {
  std::vector<std::u16string> out{u"alter table VLT_Item add column ItemIcon varchar(255)"};
  for (const char16_t* sql : general::kFlagSchema) out.emplace_back(sql);
  return out;
}

// The options store.
inline const char16_t* const kOptionsSchema[] = {
    u"create table options (\t\tID COUNTER (1, 1) PRIMARY KEY,\t\tItemName varchar(50),ItemValue IMAGE)",
    u"create index index_itemname on options (ItemName)",
};

}  // namespace vlt::ado::test
