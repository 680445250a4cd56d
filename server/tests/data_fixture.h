// The fixture of the in-process data-file tests: a fresh home (documents folder included), the
// core library's classes, the schema-check stand-in and the install tree's templates.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "data_support.h"
#include "datamanager.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"

namespace data_test {

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = vlt::test::home();
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // No keyring answers here: the keyring tests start one of their own.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    static bool core = SUCCEEDED(RegisterCore(vlt::test::build_dir()));
    ASSERT_TRUE(core);
    cookie = RegisterFakeGeneral();
    CFakeGeneralTools::checks = CFakeGeneralTools::clears = 0;
    CFakeGeneralTools::checkResult = S_OK;
    SetRoot(vlt::test::build_dir() + "/install");
  }
  void TearDown() override {
    CoRevokeClassObject(cookie);
    vlt::ado::pool_flush();
    CoUninitialize();
  }
  // Quits the agent of this test's home, when one runs, and waits until it is gone: one still
  // ending when the test ends writes into the home being removed.
  static void QuitAgent() {
    if (vlt::test::wait_for_processes_of_home_to_end("VeltraneAgent", 0).empty()) return;
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance("92976EB9-84C8-4C81-9600-224433DF9CB6"_guid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&agent)))) {
      CComVariant n;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &n, agent, u"Quit", {CComVariant(true)});
    }
    agent.Release();
    auto left = vlt::test::wait_for_processes_of_home_to_end("VeltraneAgent", 20000);
    EXPECT_TRUE(left.empty()) << "the agent did not end after its quit: " << left.front().command;
  }
  static void SetRoot(const std::string& root) {
    vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(root));
  }
  std::u16string File(const char* name) const { return vlt::from_utf8(home + "/" + name); }
  std::string Path(const char* name) const { return home + "/" + name; }
  static std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static CComPtr<IDataManager> Manager() {
    CComPtr<IDataManager> m;
    EXPECT_EQ(server::CreateDataManager(&m), S_OK);
    return m;
  }
  static bool Open(IDataManager* m, const std::u16string& file, const char16_t* pw, bool remember = false) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    CComBSTR f(file), p(pw);
    HRESULT hr = m->Open(f, p, remember ? VARIANT_TRUE : VARIANT_FALSE, &ok);
    // A refusal gives its reason: no failure without a code, no success reported as FALSE.
    EXPECT_EQ(SUCCEEDED(hr), ok == VARIANT_TRUE) << std::hex << hr;
    return ok == VARIANT_TRUE;
  }
  static bool Close(IDataManager* m) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_TRUE(SUCCEEDED(m->Close(CComVariant(true), &ok)));
    return ok == VARIANT_TRUE;
  }
  static std::u16string ErrorText() {
    CComPtr<IErrorInfo> e;
    if (GetErrorInfo(0, &e) != S_OK || !e) return {};
    CComBSTR d;
    e->GetDescription(&d);
    return d ? std::u16string(d, d.Length()) : u"";
  }
  std::string home;
  DWORD cookie = 0;
};

}  // namespace data_test
