// Autorun: the background services plug-ins describe as autorun items, created on the "AutoRun"
// thread, told when the agent starts and stops and, when they ask, when data files open and close.
#include "VeltraneCoreSysObj.h"
#include <atomic>
#include <chrono>
#include "atl/module.h"
#include "com/apartment.h"
#include "events.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "pluginhost.h"
#include "vltbase/invoke.h"
#include "win32/thread.h"
#include "vltbase/variant_util.h"

namespace server {
namespace {

constexpr CLSID kPage = "06DDEC95-2672-4009-83A1-57EF379D3B79"_guid;
constexpr CLSID kCoreAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;

std::u16string BaseName(IXMLDOMNode* n) {
  CComBSTR b;
  n->get_baseName(&b);
  return b ? std::u16string(vlt::view(b)) : u"";
}

CComPtr<IXMLDOMNode> Next(IXMLDOMNode* n) {
  CComPtr<IXMLDOMNode> s;
  n->get_nextSibling(&s);
  return s;
}
CComPtr<IXMLDOMNode> First(IXMLDOMNode* n) {
  CComPtr<IXMLDOMNode> s;
  n->get_firstChild(&s);
  return s;
}

// An attribute's text; nothing when it is missing or not a string.
bool Attribute(IXMLDOMNode* n, const char16_t* name, std::u16string& out) {
  CComPtr<IXMLDOMNode> a;
  if (FAILED(n->selectSingleNode(CComBSTR((std::u16string(u"@") + name).c_str()), &a)) || !a) return false;
  CComVariant v;
  if (FAILED(a->get_nodeValue(&v)) || v.vt != VT_BSTR) return false;
  out = v.bstrVal ? std::u16string(vlt::view(v.bstrVal)) : u"";
  return true;
}

class CAutoRun final : public atl::Object<CAutoRun, IAutoRun> {
 public:
  // The agent across apartments: only its dispatch face travels, so it is called by name.
  void SetAgent(IDispatch* agent) { agent_ = agent; }

  void Start() {
    if (started_) return;
    started_ = true;
    LoadItems();
    DropPage(runPage_);
    runPage_ = MakePage();

    if (!runPage_) return;
    SubscribeDataState();
    for (Item& item : items_) {
      CLSID clsid;
      CComPtr<IRunEvents> run;
      if (FAILED(CLSIDFromProgID(item.progId.c_str(), &clsid)) ||
          FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IRunEvents::iid, reinterpret_cast<void**>(&run))))
        continue;
      VARIANT_BOOL useData = VARIANT_FALSE;
      if (SUCCEEDED(atl::guard([&] { return run->OnRunStart(runPage_, &useData); }))) {
        item.useData = useData != VARIANT_FALSE;
        item.run = run;
      }
    }
  }

  void CheckDataState() {
    if (!started_ || !agent_) return;
    // The items' calls wait on other apartments, which lets further notices in meanwhile: they
    // are taken up after the current one, so the items end on the file's latest state.
    if (checking_) {
      recheck_ = true;
      return;
    }
    checking_ = true;
    do {
      recheck_ = false;
      CheckOnce();
    } while (recheck_);
    checking_ = false;
  }

  // The data manager is about to close the file: the items hear of the close now, while what they
  // write back (the file service's last edits) still reaches the file.
  void DataClosing() {
    if (!started_ || !agent_ || checking_) return;
    checking_ = true;
    recheck_ = false;
    CheckOnce();  // a notice that comes late closes nothing that opened since
    if (!session_.empty()) {
      toldClosed_ = session_;
      session_.clear();
      DataClose();
    }
    while (recheck_) {
      recheck_ = false;
      CheckOnce();
    }
    checking_ = false;
  }

  void CheckOnce() {
    CComVariant s;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &s, agent_, u"SessionId"))) return;
    std::u16string now = s.vt == VT_BSTR && s.bstrVal ? std::u16string(vlt::view(s.bstrVal)) : u"";
    // A session the items were told closed counts as closed until the file's state moves on.
    if (!toldClosed_.empty()) {
      if (now == toldClosed_) now.clear();
      else toldClosed_.clear();
    }
    std::u16string was = session_;
    session_ = now;
    if (was.empty()) {
      if (!now.empty()) DataOpen();
    } else if (now.empty()) {
      DataClose();
    } else if (now != was) {
      DataClose();
      DataOpen();
    }
  }

  void Stop() {
    EndRetries();
    if (dataCookie_) {
      if (CComPtr<IDispatch> ev = PageEvents())
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, ev, u"deleteSubscription",
                                      {CComVariant(dataCookie_)});
      dataCookie_ = 0;
    }
    if (!session_.empty()) {
      DataClose();
      session_.clear();
    }
    for (Item& item : items_)
      if (item.run) atl::guard([&] { return item.run->OnRunStop(); });
    DropPage(runPage_);
    DropPage(dataPage_);
    items_.clear();
    agent_.Release();
  }

 private:
  // The data manager publishes each open and close through the data class: each one makes the
  // items hear of the file's new state.
  // Through the run page's client context, whose event front lives on this thread.
  CComPtr<IDispatch> PageEvents() {
    CComVariant client, ev;
    if (!runPage_ || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &client, runPage_, u"ClientContext")) ||
        client.vt != VT_DISPATCH || !client.pdispVal ||
        FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &ev, client.pdispVal, u"Event")) ||
        ev.vt != VT_DISPATCH)
      return nullptr;
    return CComPtr<IDispatch>(ev.pdispVal);
  }
  void SubscribeDataState() {
    CComPtr<IDispatch> ev = PageEvents();
    CComPtr<IUnknown> sys;
    if (!ev || FAILED(CoCreateInstance(kCoreAjaxSystem, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&sys))))
      return;
    CComQIPtr<IAjaxSystem_helper> helper(sys);
    CComPtr<IDispatch> delegate;
    if (!helper || FAILED(helper->CreateDelegateVC1(static_cast<IAutoRun*>(this),
                                                    reinterpret_cast<LONGLONG>(&CAutoRun::OnDataState),
                                                    vltbase::MissingVariant(), &delegate)))
      return;
    // A list that travels by reference: its delegate stays on this thread.
    CComPtr<IDispatch> list = MakeList({CComVariant(delegate)}, true);
    CComVariant cookie;
    if (list && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cookie, ev, u"addSubscription",
                                                        {CComVariant(u"VeltraneGeneral2.EventClassData"),
                                                         CComVariant(list), vltbase::MissingVariant()})))
      dataCookie_ = vltbase::VariantToLong(cookie, 0);
  }
  static HRESULT OnDataState(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    static_cast<CAutoRun*>(static_cast<IAutoRun*>(instance))->CheckDataState();
    return S_OK;
  }

  struct Item {
    std::u16string name, progId;
    bool useData = false;
    CComPtr<IRunEvents> run;
    bool open = false;  // its OnDataOpen for the current file succeeded
  };

  void LoadItems() {
    CComVariant cfg;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &cfg, agent_, u"Config")) ||
        cfg.vt != VT_DISPATCH || !cfg.pdispVal)
      return;
    IDispatch* config = cfg.pdispVal;
    CComVariant xml;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &xml, config, u"getConfigXML")) ||
        xml.vt != VT_BSTR)
      return;
    CComPtr<IDispatch> tools;
    CComVariant node;
    if (FAILED(tools.CoCreateInstance(u"VeltraneCore.Tools")) ||
        FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &node, tools, u"NodeFromXML",
                                             {xml, vltbase::MissingVariant()})) ||
        node.vt != VT_DISPATCH || !node.pdispVal)
      return;
    CComQIPtr<IXMLDOMNode> root(node.pdispVal);
    CComPtr<IXMLDOMNode> plugins;
    if (!root || FAILED(root->selectSingleNode(CComBSTR(u"plugins"), &plugins)) || !plugins) return;
    for (CComPtr<IXMLDOMNode> p = First(plugins); p; p = Next(p)) {
      if (BaseName(p) != u"plugin" || ReadDescriptionBool(p, u"@__check_error", true)) continue;
      CComPtr<IXMLDOMNode> autorun;
      if (FAILED(p->selectSingleNode(CComBSTR(u"autorun"), &autorun)) || !autorun) continue;
      for (CComPtr<IXMLDOMNode> i = First(autorun); i; i = Next(i)) {
        if (BaseName(i) != u"item") continue;
        Item item;
        Attribute(i, u"name", item.name);
        Attribute(i, u"progid", item.progId);
        items_.push_back(std::move(item));
      }
    }
  }

  CComPtr<IDispatch> MakePage() {
    CComPtr<IDispatch> page;
    if (FAILED(CoCreateInstance(kPage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&page))))
      return nullptr;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, page, u"Parse",
                                             {CComVariant(u"AutoRun"), CComVariant(static_cast<IDispatch*>(nullptr)),
                                              CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(u"")})))
      return nullptr;
    return page;
  }
  static void DropPage(CComPtr<IDispatch>& page) {
    if (!page) return;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, page, u"Dispose");
    page.Release();
  }

  void DataOpen() {
    EndRetries();
    DropPage(dataPage_);
    dataPage_ = MakePage();
    if (!dataPage_) return;
    for (Item& item : items_) item.open = false;
    if (!OpenItems()) StartRetries();
  }
  // Tells the items that have not heard of the open file yet; false when one of them failed.
  // A page inside the agent reaches it only while a client is attached, and the organiser has
  // none for a moment while it changes pages: an item that failed then is told again later.
  bool OpenItems() {
    bool all = true;
    for (Item& item : items_) {
      if (!item.useData || !item.run || item.open) continue;
      item.open = SUCCEEDED(atl::guard([&] { return item.run->OnDataOpen(dataPage_); }));
      all = all && item.open;
    }
    return all;
  }
  void DataClose() {
    EndRetries();
    for (Item& item : items_) {
      if (item.useData && item.run) atl::guard([&] { return item.run->OnDataClose(); });
      item.open = false;
    }
    DropPage(dataPage_);
  }

  void StartRetries() {
    retriesLeft_ = kOpenRetries;
    retryTimer_ = SetTimer(nullptr, 0, kOpenRetryMs, &CAutoRun::OnRetry);
    g_retrying = this;
  }
  void EndRetries() {
    if (retryTimer_) KillTimer(nullptr, retryTimer_);
    retryTimer_ = 0;
    if (g_retrying == this) g_retrying = nullptr;
  }
  // The autorun thread's timer: one autorun runs per process.
  static void OnRetry(HWND, UINT, UINT_PTR id, DWORD) {
    CAutoRun* self = g_retrying;
    // Inside a check or another retry (an item's call lets messages in): the next tick retries.
    if (!self || id != self->retryTimer_ || self->checking_) return;
    self->checking_ = true;
    bool done = !self->dataPage_ || self->OpenItems() || --self->retriesLeft_ <= 0;
    self->checking_ = false;
    if (done) self->EndRetries();
    // A notice that came meanwhile.
    if (self->recheck_) self->CheckDataState();
  }

  static constexpr UINT kOpenRetryMs = 250;
  static constexpr int kOpenRetries = 120;  // 30 s: longer than the agent stays without a client
  static inline CAutoRun* g_retrying = nullptr;

  CComPtr<IDispatch> agent_;
  std::vector<Item> items_;
  bool started_ = false;
  CComPtr<IDispatch> runPage_, dataPage_;
  std::u16string session_, toldClosed_;
  LONG dataCookie_ = 0;
  bool checking_ = false, recheck_ = false;
  UINT_PTR retryTimer_ = 0;
  int retriesLeft_ = 0;
};

// The running "AutoRun" thread of this process (one agent, one autorun); 0 when none runs.
std::atomic<DWORD> g_autorunThread{0};

// Close notices by number: the asker waits until the thread has answered its number. One asker at
// a time; an asker that gives up answers its own number, so that its notice, read late, closes
// nothing that opened since.
std::atomic<bool> g_closingAsking{false};
std::atomic<unsigned long> g_closingAsked{0}, g_closingAnswered{0};
HANDLE ClosingAnswered() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}
void AnswerClosing(unsigned long upTo) {
  unsigned long was = g_closingAnswered.load();
  while (was < upTo && !g_closingAnswered.compare_exchange_weak(was, upTo)) {
  }
  SetEvent(ClosingAnswered());
}

}  // namespace

void NotifyAutorunDataState() {
  if (DWORD id = g_autorunThread.load()) PostThreadMessageW(id, kMsgDataState, 0, 0);
}

bool NotifyAutorunDataClosing() {
  // A close in progress, met again while it waits (on this thread or another), does not ask twice.
  if (g_closingAsking.exchange(true)) return false;
  struct Asking {
    ~Asking() { g_closingAsking = false; }
  } asking;
  HANDLE answered = ClosingAnswered();
  ResetEvent(answered);
  unsigned long ask = ++g_closingAsked;
  auto giveUp = [&] {
    AnswerClosing(ask);
    return false;
  };
  DWORD id = g_autorunThread.load();
  // The thread answers from its own loop, which its own caller would block, as would a call of
  // the thread's that this one is serving further up (the thread waits for that call to return).
  if (!id || id == GetCurrentThreadId() || vlt::com::serving_call_of(id) ||
      !PostThreadMessageW(id, kMsgDataClosing, 0, 0))
    return giveUp();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadCallTimeoutMs);
  while (g_closingAnswered.load() < ask) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    DWORD index = 0;
    if (left <= 0 || CoWaitForMultipleHandles(0, static_cast<DWORD>(left), 1, &answered, &index) == RPC_E_TIMEOUT)
      return giveUp();
    ResetEvent(answered);
  }
  return true;
}

bool CAutoRunThread::OnInit() {
  g_autorunThread = GetCurrentThreadId();
  // On the thread itself: its own id, whether or not the starter has recorded it yet.
  PostThreadMessageW(GetCurrentThreadId(), kMsgAutorunStart, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), kMsgDataState, 0, 0);
  return true;
}

int CAutoRunThread::HandleMessage(const MSG& msg) {
  if (msg.hwnd) return CComThread::HandleMessage(msg);
  if (msg.message == kMsgAutorunStart) {
    if (!autorun_) {
      CComPtr<IDispatch> agent;
      GetThreadInput(0, &agent);
      CComPtr<CAutoRun> a;
      if (agent && SUCCEEDED(atl::CreateInstance(a))) {
        a->SetAgent(agent);
        autorun_ = static_cast<IAutoRun*>(a);
        a->Start();
      }
    }
    return 1;
  }
  if (msg.message == kMsgDataState) {
    if (autorun_) static_cast<CAutoRun*>(static_cast<IAutoRun*>(autorun_.p))->CheckDataState();
    return 1;
  }
  if (msg.message == kMsgDataClosing) {
    // Only while an asker still waits: a close is then on its way.
    unsigned long upTo = g_closingAsked.load();
    if (autorun_ && upTo > g_closingAnswered.load())
      static_cast<CAutoRun*>(static_cast<IAutoRun*>(autorun_.p))->DataClosing();
    AnswerClosing(upTo);
    return 1;
  }
  return CComThread::HandleMessage(msg);
}

bool CAutoRunThread::Dispose() {
  DWORD self = GetCurrentThreadId();
  g_autorunThread.compare_exchange_strong(self, 0);
  // A notice posted as the loop ended is never read: its asker need not wait for it.
  AnswerClosing(g_closingAsked.load());
  if (autorun_) static_cast<CAutoRun*>(static_cast<IAutoRun*>(autorun_.p))->Stop();
  autorun_.Release();
  return true;
}

}  // namespace server

VLT_OBJECT_ENTRY_AUTO(AutoRun, server::CAutoRun)
