// What the feed tests share: the core and feed libraries registered as the install does, and
// reading fields back out of entity sets.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/com.h"
#include "feed_common.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"

namespace feed_test {

// Each test process registers the libraries once, in its own registry.
inline void RegisterLibraries() {
  static bool done = [] {
    EXPECT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
    EXPECT_EQ(vlt::test::register_built_library("libVeltraneFeed.so"), S_OK);
    return true;
  }();
  (void)done;
}

inline std::u16string Text(IEntityset* set, const char16_t* name) { return vlt::feed::GetText(set, name); }
inline LONG Long(IEntityset* set, const char16_t* name) {
  return vltbase::VariantToLong(vlt::feed::Get(set, name, CComVariant(static_cast<LONG>(-12345))), -12345);
}
inline bool Bool(IEntityset* set, const char16_t* name) {
  return vltbase::VariantToBool(vlt::feed::Get(set, name, CComVariant(false)));
}
inline CComVariant Value(IEntityset* set, const char16_t* name) {
  return vlt::feed::Get(set, name, vltbase::MissingVariant());
}

// An automation date of a UTC calendar time.
inline DATE Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
  DATE out = 0;
  SystemTimeToVariantTime(&st, &out);
  return out;
}

}  // namespace feed_test
