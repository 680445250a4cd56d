// Opening an address in the main program when none runs: the program its class registration names
// is started with the checked address, and every way it can fail is the caller's failure, with a
// description. The main program stands in as a recording script (the real one is started by the
// tray's browser test).
#include "vltbase/main_program.h"

#include <gtest/gtest.h>

#include "atl/object.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/recording_server.h"
#include "win32/registry.h"

namespace {

std::string Described(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X ", static_cast<unsigned>(hr));
  return code + vlt::to_utf8(atl::TakeErrorDescription());
}

std::u16string ClassKey() {
  LPOLESTR text = nullptr;
  StringFromCLSID(vltbase::kMainProgramClsid, &text);
  std::u16string key = u"CLSID\\" + std::u16string(text);
  CoTaskMemFree(text);
  return key;
}

TEST(MainProgram, WithNoneRunningTheRegisteredProgramIsStartedOrItsFailureTold) {
  struct Case {
    const char* name;
    int registered;  // -1 none, else the stand-in's exit status
    const char16_t* url;
    HRESULT hr;
    const char* said;     // in the description (failures)
    const char* started;  // the stand-in's arguments ("" none)
  } cases[] = {
      {"an address the main program does not show", 0, u"javascript:alert(1)", E_INVALIDARG, "opens only addresses of", ""},
      {"no registration", -1, u"https://example.org/a", REGDB_E_CLASSNOTREG, "not registered", ""},
      {"the address, unquoted and as one argument", 0, u"\"https://example.org/a b\"", S_OK, "",
       "https://example.org/a%20b"},
      {"a program that ends at once with a failure", 3, u"vlt://{general}/start.htm", CO_E_SERVER_EXEC_FAILURE,
       "ended at its start (status 3)", "vlt://{general}/start.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    std::string log = c.registered < 0 ? std::string() : vlt::test::register_recording_server(vltbase::kMainProgramClsid, c.registered);
    if (c.registered >= 0) ASSERT_FALSE(log.empty());
    HRESULT hr = vltbase::OpenUrlInMainProgram(c.url);
    std::string said = Described(hr);
    EXPECT_EQ(hr, c.hr) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    std::string args = log.empty() ? std::string() : vlt::test::read_file(log);
    EXPECT_EQ(args, *c.started ? std::string(c.started) + "\n" : std::string());
  }
}

}  // namespace
