// Dispatch ids as a script engine asks for them, by name, from a dispatch interface's table.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "atl/dispatch.h"
#include "com/strings.h"

namespace vlt::test {

// The id the table gives the name; a name it does not know fails the test and reads as 12345.
inline DISPID dispid_of(const atl::DispInterfaceInfo& info, const char16_t* name) {
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = 12345;
  EXPECT_EQ(atl::DispGetIDsOfNames(info, names, 1, &id), S_OK) << vlt::to_utf8(name);
  return id;
}

}  // namespace vlt::test
