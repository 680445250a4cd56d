// A local server for the tests ("-Embedding"): one singleton object shared by every client, whose
// apartment asks new calls to retry while it is inside an outgoing call. Run as "client <command>"
// it is a second client process that takes commands on stdin.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "single_object_server.h"

using vlt::test::call;

namespace {
class BusyFilter final : public atl::Object<BusyFilter, IMessageFilter> {
 public:
  DWORD HandleInComingCall(DWORD type, void*, DWORD, INTERFACEINFO*) override {
    return type == CALLTYPE_TOPLEVEL_CALLPENDING ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
  }
  DWORD RetryRejectedCall(void*, DWORD, DWORD) override { return 0xFFFFFFFF; }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

CComPtr<IDispatch> kept;

int serve() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  vlt::test::register_point_class();
  CoRegisterMessageFilter(atl::make<BusyFilter>(), nullptr);
  auto obj = vlt::test::scripted();
  static LONG count = 0;
  obj->add(u"Increment", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = ++count; return S_OK; });
  obj->add(u"Pid", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = getpid(); return S_OK; });
  obj->add(u"Ping", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = 1; return S_OK; });
  obj->add(u"Hold", [](std::vector<VARIANT*>& a, VARIANT*) {
    if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    CComVariant r;
    return call(a[0]->pdispVal, u"Wait", {}, &r);  // the server is busy until the caller lets go
  });
  // A callback of the client's, kept and called later (after the call that brought it ended).
  obj->add(u"Keep", [](std::vector<VARIANT*>& a, VARIANT*) {
    if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    kept = a[0]->pdispVal;
    return S_OK;
  });
  obj->add(u"CallKept", [](std::vector<VARIANT*>& a, VARIANT* r) {
    if (!kept) return E_UNEXPECTED;
    return call(kept, u"Ping", {a.empty() ? CComVariant(0L) : CComVariant(*a[0])}, r);
  });
  // A by-value point arrives as a copy: bump the copy, hand it back (as another copy).
  obj->add(u"Bump", [](std::vector<VARIANT*>& a, VARIANT* r) {
    if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    CComVariant v;
    HRESULT hr = call(a[0]->pdispVal, u"Value", {}, &v);
    if (SUCCEEDED(hr)) hr = call(a[0]->pdispVal, u"SetValue", {CComVariant(v.lVal + 1)}, nullptr);
    if (FAILED(hr)) return hr;
    r->vt = VT_DISPATCH;
    r->pdispVal = a[0]->pdispVal;
    r->pdispVal->AddRef();
    return S_OK;
  });
  int rc = vlt::test::serve_single_object(CLSID_VltTestServer, static_cast<IDispatch*>(obj.p));
  kept.Release();
  CoUninitialize();
  return rc;
}

int client(const std::string& command) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Activation by CLSID through the class's LocalServer32 entry (or straight from the command).
  CComPtr<IDispatch> obj;
  HRESULT hr = CoCreateInstance(CLSID_VltTestServer, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                reinterpret_cast<void**>(&obj));
  CComPtr<IClassFactory> f;
  if (FAILED(hr)) {
    hr = vlt::com::get_local_server_class_object(CLSID_VltTestServer, vlt::from_utf8(command), IClassFactory::iid,
                                                 reinterpret_cast<void**>(&f));
    if (SUCCEEDED(hr)) hr = f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&obj));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    CComVariant r, pid;
    HRESULT c = FAILED(hr) ? hr : call(obj, u"Increment", {}, &r);
    if (SUCCEEDED(c)) c = call(obj, u"Pid", {}, &pid);
    if (SUCCEEDED(c)) std::printf("ok %d %d\n", static_cast<int>(r.lVal), static_cast<int>(pid.lVal));
    else std::printf("err %08X\n", static_cast<unsigned>(c));
    std::fflush(stdout);
  }
  obj.Release();
  f.Release();
  CoUninitialize();
  return 0;
}
}  // namespace

// Finds the object another process registered as active and calls it, once per line.
int active_client() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    CComPtr<IUnknown> unk;
    HRESULT hr = GetActiveObject(CLSID_VltTestActive, nullptr, &unk);
    CComQIPtr<IDispatch> d(unk);
    CComVariant r;
    if (SUCCEEDED(hr)) hr = d ? call(d, u"Increment", {}, &r) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) std::printf("ok %d\n", static_cast<int>(r.lVal));
    else std::printf("err %08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
  }
  CoUninitialize();
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "active") return active_client();
  if (argc >= 2 && std::string(argv[argc - 1]) == "-Embedding") return serve();
  if (argc >= 3 && std::string(argv[1]) == "client") return client(argv[2]);
  std::fprintf(stderr, "usage: %s -Embedding | client <server command>\n", argv[0]);
  return 2;
}
