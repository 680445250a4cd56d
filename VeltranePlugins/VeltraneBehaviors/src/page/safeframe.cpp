// The safe frame: an IFRAME that loads a page (the safe plug-in's blank page unless told) and says
// when it is ready ("onframeready" with the inner document and window), unloads the inner page
// before the next one, hands the inner page's mouse presses and keys to the outer page, and, while
// the inner document is edited, shows a hand over links and opens a clicked link in a new tab.
#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "page/page_url.h"
#include "pagebehavior.h"
#include "vltbase/url_policy.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kDefaultUrl[] = u"vlt://{safe}/blank.htm";
const char16_t* const kDocumentEvents[] = {u"onmousedown", u"onkeydown", u"onmouseover", u"onmouseout", u"onclick"};

}  // namespace

class CSafeFrame : public CBehaviorImpl<CSafeFrame, ISafeFrame>, public DelegateTarget<CSafeFrame, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"SafeFrame";
  HRESULT OnInit() override {
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      frameElement_ = pkg.Element();
      CComPtr<IHTMLFrameBase> frame = As<IHTMLFrameBase>(frameElement_);
      if (!frame) return atl::SetErrorInfoText(E_FAIL, u"a safe frame must be a frame element");
      frameWindow_ = QueryDispatchIn(Prop(frameElement_, u"contentWindow"));
      frameReadyCookie_ = RegisterEvent(pkg.OMSite(), u"onframeready");
      return S_OK;
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      if (package()) Unload();
      frameElement_.Release();
      frameWindow_.Release();
    });
  }

  HRESULT Navigate(VARIANT vUrl) override {
    return atl::guard([&] {
      std::u16string url = vUrl.vt == VT_ERROR || vUrl.vt == VT_EMPTY ? std::u16string(kDefaultUrl) : Text(vUrl);
      Unload();
      readyHandler_ = Package(package()).Delegate(delegate_instance(), &Callback, CComVariant(u"frameWindow"));
      Call(frameElement_, u"attachEvent", {CComVariant(u"onreadystatechange"), Var(readyHandler_)});
      Put(frameElement_, u"src", Var(url));
    });
  }
  HRESULT get_FrameDocument(IDispatch** result) override { return Out(frameDocument_, result); }
  HRESULT Focus() override {
    return atl::guard([&] {
      if (frameDocument_) Call(QueryDispatchIn(Prop(frameDocument_, u"body")), u"focus");
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package() || !event) return S_OK;
    Package pkg(package());
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"mousedown") {
      Call(pkg.Root(), u"HidePopupAll");
    } else if (type == u"keydown") {
      // The outer page's keys: Escape, and its Ctrl and Alt shortcuts. An inner page with a page
      // of its own offers its shortcuts itself and they climb from there: only Escape is ours.
      CComPtr<IDispatch> body = frameDocument_ ? QueryDispatchIn(Prop(frameDocument_, u"body")) : nullptr;
      if (body && pkg.AttrObject(body, u"control")) {
        if (PropLong(event, u"keyCode") == 27) Call(pkg.Root(), u"HidePopupAll");
      } else {
        HandleEscapeAndShortcut(event, pkg);
      }
    } else if (type == u"readystatechange") {
      Ready(pkg);
    } else if (type == u"mouseover" || type == u"mouseout" || type == u"click") {
      CComPtr<IDispatch> src = QueryDispatchIn(Prop(event, u"srcElement"));
      if (!EditableLink(pkg, src)) return S_OK;
      std::u16string href = pkg.AttrText(src, u"href");
      if (href.empty()) return S_OK;
      CComPtr<IDispatch> style = QueryDispatchIn(Prop(QueryDispatchIn(Prop(frameDocument_, u"body")), u"style"));
      if (type == u"mouseover") {
        savedCursor_ = Text(Prop(style, u"cursor"));
        Put(style, u"cursor", CComVariant(u"hand"));
      } else if (type == u"mouseout") {
        Put(style, u"cursor", Var(savedCursor_));
        savedCursor_.clear();
      } else {
        Put(event, u"returnValue", CComVariant(false));
        CallIfAnyMember(QueryDispatchIn(Prop(frameDocument_, u"selection")), u"empty");
        // Edited content is not the system's: its links open as a restricted page's would, and
        // never one of the system's trusted pages.
        auto address = vltbase::url::Check(href, vltbase::url::Use::kNavigate, vltbase::url::Trust::kRestricted);
        if (address && !address.relative() && vlt::page::IsRestrictedUrl(address.url))
          Call(pkg.Tools(), u"OpenUrl", {Var(address.url), CComVariant(true), CComVariant(true), MissingVariant(), CComVariant(u"_blank"),
                                         MissingVariant()});
      }
    }
    return S_OK;
  }

 private:
  static void CallIfAnyMember(IDispatch* target, const char16_t* name) {
    if (target) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, target, name, {});
  }
  bool EditableLink(Package& pkg, IDispatch* src) {
    if (!src || !frameDocument_ || !vlt::iequals(Text(Prop(src, u"tagName")), u"a")) return false;
    CComPtr<IDispatch> body = QueryDispatchIn(Prop(frameDocument_, u"body"));
    CComVariant editable = pkg.Attr(body, u"contentEditable", CComVariant(false));
    if (editable.vt == VT_BSTR && !vlt::iequals(Text(editable), u"true") && !vlt::iequals(Text(editable), u"false")) return false;
    if (!vltbase::VariantToBool(editable, false)) return false;
    std::u16string cls = Text(Prop(src, u"className"));
    for (char16_t& c : cls)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return cls.find(u"tabnew") == std::u16string::npos;
  }
  void Ready(Package& pkg) {
    if (frameDocument_) {
      DropReady();
      return;
    }
    CComPtr<IDispatch> window = QueryDispatchIn(Prop(frameElement_, u"contentWindow"));
    CComPtr<IDispatch> doc = window ? pkg.AttrObject(window, u"document") : nullptr;
    if (!doc || vlt::iequals(Text(Prop(doc, u"URL")), u"about:blank")) return;
    if (!vlt::iequals(Text(Prop(doc, u"readyState")), u"complete")) return;
    DropReady();
    frameDocument_ = doc;
    documentHandler_ = pkg.Delegate(delegate_instance(), &Callback);
    CComPtr<IDispatch> body = QueryDispatchIn(Prop(doc, u"body"));
    for (const char16_t* n : kDocumentEvents) Call(body, u"attachEvent", {CComVariant(n), Var(documentHandler_)});
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"frameDocument", Var(doc));
    pkg.SetAttr(e, u"frameWindow", Prop(doc, u"parentWindow"));
    Fire(om, frameReadyCookie_, e);
  }
  void DropReady() {
    if (readyHandler_ && frameElement_)
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, frameElement_, u"detachEvent",
                                    {CComVariant(u"onreadystatechange"), Var(readyHandler_)});
    readyHandler_.Release();
  }
  void Unload() {
    DropReady();
    if (documentHandler_ && frameDocument_) {
      CComPtr<IDispatch> body = QueryDispatchIn(vltbase::GetPropertyByName(frameDocument_, u"body"));
      for (const char16_t* n : kDocumentEvents)
        if (body) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, body, u"detachEvent", {CComVariant(n), Var(documentHandler_)});
    }
    documentHandler_.Release();
    if (frameDocument_) {
      CComPtr<IDispatch> body = QueryDispatchIn(vltbase::GetPropertyByName(frameDocument_, u"body"));
      if (body) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, body, u"UnloadPage", {});
      frameDocument_.Release();
    }
  }

  CComPtr<IDispatch> frameDocument_, frameElement_, frameWindow_, documentHandler_, readyHandler_;
  std::u16string savedCursor_;
  LONG frameReadyCookie_ = -1;
};

HRESULT CreateSafeFrame(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CSafeFrame>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(SafeFrame, vlt::behaviors::CSafeFrame)
