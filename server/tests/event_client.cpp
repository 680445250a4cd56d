// A client process of the event service for the tests: finds the service's front that the test
// process registered as active (or, run as "event_client agent", the agent's Event, starting the
// agent) and runs one command per line from stdin; every callback it
// receives prints a line "event <values>" (values joined with ",").
//   subscribe <class> [type] | asyncmethod <n> | publish <class> <text> | quitagent | exit
// Subscribers that are gone or fail: scriptsubscribe <class> subscribes a script function of an
// engine that closescript closes (a page closed under its live program); gonesubscribe <class> and
// gonedelay subscribe one that answers it is no longer connected (a behaviour that left its page);
// failsubscribe <class> one that refuses every call with a reason.
// For the benchmark: quiet <class> <n> makes n subscriptions that only count their calls, and
// every <k> has them print "reached" each time k more calls have arrived.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "VltBase.h"
#include "atl/object.h"
#include "jscript/engine.h"
#include "com/com.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/thread.h"
#include "subscriber_double.h"
#include "vltbase/list_walk.h"

namespace {
constexpr CLSID kFront = "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B"_guid;  // as the test registers it
constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kMessageFilter = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;
constexpr UINT kLine = WM_USER + 10;

std::string Text(const VARIANT& v) { return vlt::to_utf8(vltbase::VariantToString(v)); }

void Say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

// Prints the list it is called with: as a callback (no name) or as "Twice" / "Done".
class Recorder final : public vlt::test::SubscriberDouble<Recorder> {
 public:
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (id == kTwice) {  // the method of an asynchronous call: twice its argument
      AnswerTwice(dp->rgvarg[0], result);
      return S_OK;
    }
    std::string line;
    CComQIPtr<IAjaxList> list(dp->rgvarg[0].vt == VT_DISPATCH ? dp->rgvarg[0].pdispVal : nullptr);
    bool head = true;
    vltbase::ForEachListValue(list.p, [&](const CComVariant& v) {
      line += (head ? "" : ",") + Text(v);
      head = false;
    });
    Say((id == kDone ? "done " : "event ") + line);
    return S_OK;
  }
};

// Answers every call with one failure: a gone subscriber's or a refusing one's.
class Refuser final : public atl::Object<Refuser, IDispatch> {
 public:
  HRESULT answer = S_OK;
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return *ids = DISPID_UNKNOWN, DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return answer == CO_E_OBJNOTCONNECTED ? answer : atl::SetErrorInfoText(answer, u"The subscriber refuses.");
  }
};

// Counts its calls silently; prints "reached" every `every` calls.
class Counter final : public atl::Object<Counter, IDispatch> {
 public:
  long count = 0, every = 0;
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return *ids = DISPID_UNKNOWN, DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (every > 0 && ++count % every == 0) Say("reached");
    return S_OK;
  }
};

CComPtr<IAjaxList> NewList(IAjaxSystem* sys) {
  CComPtr<IDispatch> d;
  sys->get_EventParamList(&d);
  return CComQIPtr<IAjaxList>(d);
}

void Answer(HRESULT hr, const CComVariant& v) {
  if (FAILED(hr)) Say("err " + std::to_string(static_cast<unsigned>(hr)));
  else Say("ok " + Text(v));
}
}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // As every client of the agent: calls the agent asks to retry are retried.
    CComPtr<IDispatch> filter;
    if (SUCCEEDED(CoCreateInstance(kMessageFilter, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&filter))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, filter, u"Register");
    CComPtr<IUnknown> unk;
    CComPtr<IDispatch> agent;
    HRESULT hr;
    if (argc > 1 && std::string(argv[1]) == "agent") {
      hr = CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent));
      if (SUCCEEDED(hr)) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Start");
      CComVariant event;
      if (SUCCEEDED(hr)) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &event, agent, u"Event");
      if (SUCCEEDED(hr) && event.vt == VT_DISPATCH && event.pdispVal) unk = event.pdispVal;
      else if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    } else {
      hr = GetActiveObject(kFront, nullptr, &unk);
    }
    CComQIPtr<IDispatch> front(unk);
    CComPtr<IAjaxSystem> sys;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IAjaxSystem::iid, reinterpret_cast<void**>(&sys));
    auto recorder = atl::make<Recorder>();
    auto counter = atl::make<Counter>();
    auto gone = atl::make<Refuser>(), refusing = atl::make<Refuser>();
    gone->answer = CO_E_OBJNOTCONNECTED;
    refusing->answer = E_ACCESSDENIED;
    std::unique_ptr<vlt::jscript::Engine> engine;
    auto subscribe = [&](const CComVariant& callback, const std::string& cls, VARIANT* cookie) {
      auto list = NewList(sys);
      LONGLONG pos = 0;
      list->AddTail(callback, &pos);
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, cookie, front, u"AddSubscription",
                                           {CComVariant(std::stol(cls)), CComVariant(static_cast<IDispatch*>(list.p))});
    };
    Say(SUCCEEDED(hr) ? "ready" : "err " + std::to_string(static_cast<unsigned>(hr)));

    // Lines arrive as thread messages, so that the loop serves the service's calls meanwhile.
    DWORD self = GetCurrentThreadId();
    std::thread reader([self] {
      std::string line;
      while (std::getline(std::cin, line)) PostThreadMessageW(self, kLine, reinterpret_cast<WPARAM>(new std::string(line)), 0);
      PostThreadMessageW(self, kLine, 0, 0);
    });
    reader.detach();

    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message != kLine) {
        DispatchMessageW(&m);
        continue;
      }
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(m.wParam));
      if (!line || *line == "exit") break;
      std::istringstream in(*line);
      std::string cmd, a, b;
      in >> cmd >> a >> b;
      CComVariant r;
      if (!front || !sys) {
        Answer(E_FAIL, r);
      } else if (cmd == "subscribe") {
        auto list = NewList(sys);
        LONGLONG pos = 0;
        list->AddTail(CComVariant(static_cast<IDispatch*>(recorder.p)), &pos);
        CComVariant type = b.empty() ? vltbase::MissingVariant() : CComVariant(vlt::from_utf8(b).c_str());
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, front, u"AddSubscription",
                                           {CComVariant(std::stol(a)), CComVariant(static_cast<IDispatch*>(list.p)), type});
        Answer(hr, r);
      } else if (cmd == "scriptsubscribe") {
        CComPtr<IDispatch> fn;
        hr = vlt::jscript::Engine::create({}, &engine);
        if (SUCCEEDED(hr)) hr = engine->compile_function(u"", {}, u"page", 1, &fn);
        if (SUCCEEDED(hr)) hr = subscribe(CComVariant(fn.p), a, &r);
        Answer(hr, r);
      } else if (cmd == "closescript") {
        if (engine) engine->close();
        Answer(engine ? S_OK : E_FAIL, r);
      } else if (cmd == "gonesubscribe" || cmd == "failsubscribe") {
        Answer(subscribe(CComVariant(static_cast<IDispatch*>(cmd == "gonesubscribe" ? gone.p : refusing.p)), a, &r), r);
      } else if (cmd == "gonedelay") {
        auto list = NewList(sys);
        LONGLONG pos = 0;
        list->AddTail(CComVariant(static_cast<IDispatch*>(gone.p)), &pos);
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, front, u"DelayMethod",
                                           {CComVariant(static_cast<IDispatch*>(list.p))});
        Answer(hr, r);
      } else if (cmd == "quiet") {
        for (long i = 0, n = std::stol(b); i < n && SUCCEEDED(hr); ++i) {
          auto list = NewList(sys);
          LONGLONG pos = 0;
          list->AddTail(CComVariant(static_cast<IDispatch*>(counter.p)), &pos);
          hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, front, u"AddSubscription",
                                             {CComVariant(std::stol(a)), CComVariant(static_cast<IDispatch*>(list.p))});
        }
        Answer(hr, r);
      } else if (cmd == "quitagent") {
        hr = agent ? vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, agent, u"Quit", {CComVariant(true)})
                   : E_FAIL;
        Answer(hr, r);
      } else if (cmd == "every") {
        counter->count = 0;
        counter->every = std::stol(a);
        Answer(S_OK, r);
      } else if (cmd == "asyncmethod") {
        // [me, "Twice", 1, n, me, "Done", 1, "ctx"]: the completion gets [2n, "ctx", cookie].
        auto list = NewList(sys);
        LONGLONG pos = 0;
        CComVariant me(static_cast<IDispatch*>(recorder.p));
        for (const CComVariant& v : {me, CComVariant(u"Twice"), CComVariant(1L), CComVariant(std::stol(a)), me,
                                     CComVariant(u"Done"), CComVariant(1L), CComVariant(u"ctx")})
          list->AddTail(v, &pos);
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, front, u"AsyncMethod",
                                           {CComVariant(static_cast<IDispatch*>(list.p))});
        Answer(hr, r);
      } else if (cmd == "publish") {
        auto list = NewList(sys);
        LONGLONG pos = 0;
        list->AddTail(CComVariant(vlt::from_utf8(b).c_str()), &pos);
        hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, front, u"Publish",
                                           {CComVariant(std::stol(a)), CComVariant(static_cast<IDispatch*>(list.p))});
        Answer(hr, r);
      } else {
        Answer(E_INVALIDARG, r);
      }
    }
  }
  CoUninitialize();
  _exit(0);  // the reader thread may still sit in its read
}
