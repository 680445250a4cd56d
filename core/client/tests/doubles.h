// Test doubles of what the client side talks to: the agent (the shared double, registered as the
// local server's class object), plug-in proxies, the browser, the page and its document.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "client.h"
#include "com/api.h"
#include "com/strings.h"
#include "testsupport/scripted.h"
#include "../../../vltbase/testsupport/agent_double.h"
#include "win32/clock.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "VltBase.h"

namespace client_test {

using vlt::test::AgentFactory;
using vlt::test::AgentRegistration;
using vlt::test::Args;
using vlt::test::FakeAgent;
using vlt::test::Handler;
using vlt::test::Returns;
using vlt::test::Scripted;
using vlt::test::Text;

class FakeEvent : public atl::Object<FakeEvent, atl::IDispatchImpl<IVeskEvent>> {
 public:
  LONG next = 100;
  std::vector<LONG> deleted;
  HRESULT DelayMethod(IDispatch*, VARIANT, LONG* cookie) override { return *cookie = next++, S_OK; }
  HRESULT DeleteSubscription(LONG c) override { return deleted.push_back(c), S_OK; }
};

class FakePage : public atl::Object<FakePage, IClientPage> {
 public:
  std::u16string guid = u"{general}", logo, url = u"vlt://{general}/view.htm";
  bool restricted = false;
  CComPtr<IDispatch> document, browser, context, window;
  std::map<std::u16string, CComPtr<IDispatch>> objects;
  std::vector<std::pair<std::u16string, bool>> created;

  HRESULT GetGuid(BSTR* g) override { return *g = SysAllocString(guid.c_str()), S_OK; }
  HRESULT GetLogo(BSTR* l) override { return *l = SysAllocString(logo.c_str()), S_OK; }
  HRESULT GetUrl(BSTR* u) override { return *u = SysAllocString(url.c_str()), S_OK; }
  HRESULT IsRestricted(VARIANT_BOOL* r) override { return *r = restricted ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT GetDocument(IDispatch** d) override { return document.CopyTo(d); }
  HRESULT GetTopLevelBrowser(IDispatch** b) override { return browser.CopyTo(b); }
  HRESULT GetClientContext(IDispatch** c) override { return context.CopyTo(c); }
  HRESULT GetWindow(IDispatch** w) override { return window.CopyTo(w); }
  HRESULT CreateObject(BSTR progId, VARIANT_BOOL ifRestricted, IDispatch** o) override {
    std::u16string p(vlt::view(progId));
    created.emplace_back(p, ifRestricted != 0);
    auto it = objects.find(p);
    if (it == objects.end()) return REGDB_E_CLASSNOTREG;
    return it->second.CopyTo(o);
  }
};

// The agent registered for this apartment, reached as the local server it stands for.
class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    registration_.emplace();
    agent = registration_->agent;
    factory = registration_->factory;
    page = atl::make<FakePage>();
    vlt::client::OverrideRunningInAgent(false);
  }
  void TearDown() override {
    vlt::client::OverrideRunningInAgent(std::nullopt);
    registration_.reset();
    page.Release();
    factory.Release();
    agent.Release();
    CoUninitialize();
  }
  CComPtr<IClientContext> NewContext(const char16_t* session = u"") {
    CComPtr<IDispatch> d;
    EXPECT_EQ(vlt::client::CreateClientContext(&d), S_OK);
    CComBSTR s(session);
    EXPECT_EQ(vlt::client::InitializeClientContext(d, page, nullptr, s), S_OK);
    CComQIPtr<IClientContext> cc(d);
    return cc;
  }
  // A proxy that records calls and answers each with the next of `answers` (then S_OK).
  CComPtr<Scripted> AddProxy(const std::u16string& guid) {
    auto p = atl::make<Scripted>();
    agent->proxies[guid] = p.p;
    return p;
  }

  CComPtr<FakeAgent> agent;
  CComPtr<AgentFactory> factory;
  CComPtr<FakePage> page;
  std::optional<AgentRegistration> registration_;
};

}  // namespace client_test
