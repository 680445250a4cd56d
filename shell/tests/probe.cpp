// Lists the main program's tabs through its application object: one address per line.
// "probe plugin <root> <guid> <folder>" instead writes the install root and registers a plug-in
// folder, as an installer would; "probe quit-agent" makes the agent quit.
#include <cstdio>
#include <string>

#include "atl/dispatch.h"
#include "com/strings.h"
#include "win32/registry.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "plugin") {
    bool ok = vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(argv[2])) == ERROR_SUCCESS &&
              vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + vlt::from_utf8(argv[3]), u"",
                                   vlt::from_utf8(argv[4])) == ERROR_SUCCESS;
    return ok ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "quit-agent") {
    // The agent stays while nobody detached from it: the test tells it to go.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CComPtr<IDispatch> agent;
    CComVariant force(true);
    HRESULT hr = CoCreateInstance("92976EB9-84C8-4C81-9600-224433DF9CB6"_guid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                  reinterpret_cast<void**>(&agent));
    if (SUCCEEDED(hr)) hr = atl::InvokeByName(agent, u"Quit", DISPATCH_METHOD, &force, 1, nullptr);
    agent.Release();
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 1;
  {
    CLSID clsid;
    CComPtr<IDispatch> app, servo;
    CComVariant s, list, count;
    HRESULT hr = CLSIDFromProgID(u"Veltrane.Application2", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&app));
    if (SUCCEEDED(hr)) hr = atl::GetPropertyByName(app, u"Servo", &s);
    if (SUCCEEDED(hr)) hr = s.vt == VT_DISPATCH ? atl::InvokeByName(s.pdispVal, u"getBrowsers", DISPATCH_METHOD, nullptr, 0, &list) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = list.vt == VT_DISPATCH ? atl::GetPropertyByName(list.pdispVal, u"Count", &count) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = VariantChangeType(&count, &count, 0, VT_I4);
    for (LONG i = 0; SUCCEEDED(hr) && i < count.lVal; ++i) {
      CComVariant index(i), browser, url;
      hr = atl::InvokeByName(list.pdispVal, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &browser);
      if (SUCCEEDED(hr)) hr = browser.vt == VT_DISPATCH ? atl::GetPropertyByName(browser.pdispVal, u"LocationURL", &url) : E_NOINTERFACE;
      if (SUCCEEDED(hr) && url.vt == VT_BSTR) std::printf("%s\n", vlt::to_utf8(vlt::view(url.bstrVal)).c_str());
    }
    if (FAILED(hr)) std::fprintf(stderr, "probe: 0x%08X (servo %d, list %d)\n", static_cast<unsigned>(hr), s.vt, list.vt);
    else rc = 0;
  }
  CoUninitialize();
  return rc;
}
