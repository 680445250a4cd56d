// What the feed tests share: the core and feed libraries registered as the install does, and
// reading fields back out of entity sets.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "com/com.h"
#include "feed_common.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"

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

// The comment tests' thread: COM, the libraries, a message queue, and local servers allowed.
inline void StartCommentsThread() {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  RegisterLibraries();
  setenv("VELTRANE_FEED_LOCAL", "1", 1);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
}
inline void EndCommentsThread() {
  unsetenv("VELTRANE_FEED_LOCAL");
  CoUninitialize();
}

// Turns the thread's loop until `done` holds (answers of the test servers come through it).
inline void RunUntil(const std::function<bool()>& done) {
  MSG m;
  for (;;) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (done()) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
}

}  // namespace feed_test
