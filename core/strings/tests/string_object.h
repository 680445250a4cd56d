// The fixture of the tests that drive the script String object natively: a fresh object, and
// texts as UTF-8 for the expectations.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "VeltraneCoreStrings.h"
#include "ajax_string.h"
#include "com/strings.h"

namespace strings_test {

inline std::string U8(std::u16string_view s) { return vlt::to_utf8(s); }

class StringObject : public ::testing::Test {
 protected:
  void SetUp() override {
    CComPtr<IDispatch> d;
    ASSERT_EQ(vlt::core::strings::CreateAjaxString(nullptr, &d), S_OK);
    str = CComQIPtr<IAjaxString>(d);
    ASSERT_TRUE(str);
  }
  void TearDown() override { str.Release(); }
  CComPtr<IAjaxString> str;
};

}  // namespace strings_test
