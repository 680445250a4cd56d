// A frame that loads only what a page may show in it (the blank page, vlt: pages, web pages) and
// tells its control "onframeready" with the frame's document and window once that document is
// complete (after the current event, as a loading frame does).
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CSafeFrame : public CBehaviorImpl<CSafeFrame, ISafeFrame>, public DelegateTarget<CSafeFrame, IElementBehavior> {
 public:
  HRESULT GetBehaviorName(BSTR* name) override {
    *name = SysAllocString(u"SafeFrame");
    return S_OK;
  }
  HRESULT OnInit() override {
    return atl::guard([&] { onReady_ = RegisterEvent(Package(package()).OMSite(), u"onframeready"); });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] { StopTimer(); });
  }
  HRESULT Navigate(VARIANT vUrl) override {
    return atl::guard([&]() -> HRESULT {
      std::u16string url = Text(vUrl);
      if (url.empty()) url = u"about:blank";
      // Script, file and other schemes never load into the frame.
      if (!Allowed(url)) return E_ACCESSDENIED;
      Package pkg(package());
      CComPtr<IDispatch> frame = pkg.Element();
      Put(frame, u"src", Var(url));
      StopTimer();
      timerDelegate_ = pkg.Delegate(delegate_instance(), &Callback);
      timer_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setTimeout", {Var(timerDelegate_), I4(0)}));
      return S_OK;
    });
  }

  HRESULT OnEvent(IDispatch*, const VARIANT&) {
    timer_ = 0;
    timerDelegate_.Release();
    Package pkg(package());
    CComPtr<IDispatch> window = ObjectOf(Prop(pkg.Element(), u"contentWindow"));
    CComPtr<IDispatch> document = window ? ObjectOf(Prop(window, u"document")) : nullptr;
    if (!document) return S_OK;
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"frameDocument", Var(document));
    pkg.SetAttr(e, u"frameWindow", Var(window));
    Fire(om, onReady_, e);
    return S_OK;
  }

 private:
  static bool Allowed(const std::u16string& url) {
    for (const char16_t* p : {u"about:blank", u"vlt:", u"http://", u"https://"})
      if (url.size() >= std::u16string_view(p).size() && vlt::iequals(url.substr(0, std::u16string_view(p).size()), p))
        return true;
    return false;
  }
  void StopTimer() {
    if (timer_ && package()) Call(Package(package()).Member(u"Timer"), u"clearTimeout", {I4(timer_)});
    timer_ = 0;
    timerDelegate_.Release();
  }
  LONG onReady_ = -1, timer_ = 0;
  CComPtr<IDispatch> timerDelegate_;
};

HRESULT CreateSafeFrame(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CSafeFrame>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(SafeFrame, vlt::behaviors::CSafeFrame)
