// A client process of the agent for the tests: connects by CLSID (the platform starts the agent
// on first use) and runs one command per line from stdin, answering one line each. Between
// commands it serves calls that come in, as a client with a message loop does (the agent's client
// check calls the object it attached).
//   connect | start | attach | join | count | detach <cookie> | quit <0|1> | started | datafile
//   | nameguid <name> | waitgone | exit
// join connects, starts and attaches as the system's clients do (answering the cookie).
#include <algorithm>
#include <cstdio>
#include <vector>
#include <iostream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "VltBase.h"
#include "atl/object.h"
#include "com/com.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {
constexpr CLSID kCoreConfig = "8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid;
constexpr CLSID kMessageFilter = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;

class Me final : public atl::Object<Me, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return ids[0] = 1, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
};

// A flag of the core's configuration: "AgentStarted" or "DataFileOpened".
bool ConfigFlag(const char16_t* name) {
  CComPtr<IDispatch> config;
  if (FAILED(CoCreateInstance(kCoreConfig, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&config))))
    return false;
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, config, name);
  return vltbase::VariantToBool(v, false);
}
bool AgentStarted() { return ConfigFlag(u"AgentStarted"); }

// A call by name that answers the callee's own code, not the DISP_E_EXCEPTION it travels as.
HRESULT Call(IDispatch* d, int kind, const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* r) {
  if (!d) return E_POINTER;
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(args.begin(), args.end());
  std::reverse(rev.begin(), rev.end());
  DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  EXCEPINFO ex{};
  hr = d->Invoke(id, IID_NULL, 0, static_cast<WORD>(kind), &dp, r, &ex, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    hr = ex.scode ? ex.scode : E_FAIL;
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
  }
  return hr;
}

void Answer(HRESULT hr, const CComVariant& v) {
  if (FAILED(hr)) std::printf("err %08X\n", static_cast<unsigned>(hr));
  else std::printf("ok %s\n", vlt::to_utf8(vltbase::VariantToString(v)).c_str());
  std::fflush(stdout);
}
}  // namespace

// The lines of stdin, read on a thread of their own; each wakes the main loop.
constexpr UINT kMsgLine = WM_APP + 1;
std::mutex g_linesMu;
std::vector<std::string> g_lines;
bool g_eof = false;

// The next line, serving incoming calls while none is there; false at the end of input.
bool NextLine(std::string& line) {
  for (;;) {
    {
      std::lock_guard lk(g_linesMu);
      if (!g_lines.empty()) {
        line = std::move(g_lines.front());
        g_lines.erase(g_lines.begin());
        return true;
      }
      if (g_eof) return false;
    }
    MSG m;
    if (GetMessageW(&m, nullptr, 0, 0) <= 0) return false;
    DispatchMessageW(&m);
  }
}

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  MSG first;
  PeekMessageW(&first, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before the reader posts
  DWORD mainThread = GetCurrentThreadId();
  std::thread([mainThread] {
    std::string l;
    bool more;
    do {
      more = static_cast<bool>(std::getline(std::cin, l));
      {
        std::lock_guard lk(g_linesMu);
        if (more) g_lines.push_back(l);
        else g_eof = true;
      }
      PostThreadMessageW(mainThread, kMsgLine, 0, 0);
    } while (more);
  }).detach();
  CComPtr<IDispatch> agent, filter;
  auto me = atl::make<Me>();
  std::string line;
  while (NextLine(line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd >> arg;
    CComVariant r;
    HRESULT hr = S_OK;
    auto call = [&](int kind, const char16_t* name, std::initializer_list<VARIANT> args) {
      return Call(agent, kind, name, args, &r);
    };
    if (cmd == "connect") {
      // As the system's clients do: calls the agent turns away while it waits on a call of its own
      // (the client check calling this client) are asked again.
      if (!filter &&
          SUCCEEDED(CoCreateInstance(kMessageFilter, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&filter))))
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"Register");
      agent.Release();
      hr = CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent));
    } else if (cmd == "join") {
      if (!filter &&
          SUCCEEDED(CoCreateInstance(kMessageFilter, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&filter))))
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"Register");
      // An agent that began to quit after it was reached answers busy or is gone: a new one is
      // reached instead.
      for (int attempt = 0;; ++attempt) {
        CComPtr<IAgent> a;
        hr = vltbase::ConnectAgent(&a);
        LONG cookie = 0;
        if (SUCCEEDED(hr))
          hr = a->Attach(CComVariant(static_cast<IDispatch*>(me.p)), CComVariant(u"test"),
                         CComVariant(static_cast<LONG>(GetCurrentProcessId())), &cookie);
        if (SUCCEEDED(hr)) {
          agent.Release();
          a->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&agent));
          r = cookie;
          break;
        }
        if (attempt >= 4 || !(vltbase::IsAgentGone(hr) || hr == VLT_E_AGENT_BUSY)) break;
      }
    } else if (cmd == "start") {
      hr = call(vltbase::kInvokeMethod, u"Start", {});
    } else if (cmd == "attach") {
      hr = call(vltbase::kInvokeMethod, u"Attach",
                {CComVariant(static_cast<IDispatch*>(me.p)), CComVariant(u"test"), CComVariant(static_cast<LONG>(GetCurrentProcessId()))});
    } else if (cmd == "count") {
      hr = call(vltbase::kInvokeGet, u"AttachCount", {});
    } else if (cmd == "detach") {
      hr = call(vltbase::kInvokeMethod, u"Detach", {CComVariant(std::stol(arg))});
    } else if (cmd == "quit") {
      hr = call(vltbase::kInvokeMethod, u"Quit", {CComVariant(arg == "1")});
    } else if (cmd == "proxy") {
      hr = call(vltbase::kInvokeGet, u"PluginProxy", {CComVariant(vlt::from_utf8(arg).c_str())});
      if (SUCCEEDED(hr)) r = r.vt == VT_DISPATCH && r.pdispVal ? 1L : 0L;
    } else if (cmd == "started") {
      r = AgentStarted() ? 1L : 0L;
    } else if (cmd == "datafile") {
      r = ConfigFlag(u"DataFileOpened") ? 1L : 0L;
    } else if (cmd == "nameguid") {
      hr = call(vltbase::kInvokeMethod, u"GetNameGuid", {CComVariant(vlt::from_utf8(arg).c_str())});
    } else if (cmd == "waitgone") {
      // The agent ends on its own time: looked at every 10 ms, for ten seconds at most.
      int i = 0;
      for (; i < 1000 && AgentStarted(); ++i) Sleep(10);
      r = i < 1000 ? 1L : 0L;
    } else if (cmd == "exit") {
      break;
    } else {
      hr = E_INVALIDARG;
    }
    Answer(hr, r);
  }
  agent.Release();
  if (filter) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, filter, u"UnRegister");
  filter.Release();
  CoUninitialize();
  return 0;
}
