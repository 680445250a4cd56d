// The options page: puts a plug-in's options form under the page form and page document, lets the
// page load the values when the document opens ("onpolicyload"), store them when the form saves
// ("onpolicysave") and react to a discard ("onpolicydiscard"), and publishes the window object
// "VeltraneOptions" through which the hosting page opens, saves and discards it.
#include <string>

#include "VeltranePolicy.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "policy/client.h"
#include "policy/records.h"
#include "factory/library.h"

namespace vlt::policy {

using namespace vlt::behaviors;

namespace {

enum Ev { kLoad, kSave, kDiscard, kEventCount };
constexpr const char16_t* kControlEvents[] = {u"oncommand", u"ongetdata", u"onsave", u"onopen", u"onchange", u"ondiscard"};

}  // namespace

class CPolicyOptions;

// The window's "VeltraneOptions". It holds its behaviour by a counted reference that the
// behaviour's dispose cuts: script that keeps the agent longer gets E_UNEXPECTED, never a
// disposed behaviour.
class CPolicyOptionsAgent final : public atl::Object<CPolicyOptionsAgent, atl::IDispatchImpl<IPolicyOptionsAgent>> {
 public:
  CComPtr<IPageDocument> Document() const;
  void Cut() { owner_.Release(); }
  void Set(CPolicyOptions* owner);

  HRESULT open() override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IPageDocument> d = Document();
      if (!d) return atl::SetErrorInfoText(E_UNEXPECTED, u"The options page is gone.");
      return d->OpenDocument();
    });
  }
  HRESULT save(VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return atl::guard([&]() -> HRESULT {
      CComPtr<IPageDocument> d = Document();
      if (!d) return atl::SetErrorInfoText(E_UNEXPECTED, u"The options page is gone.");
      // A failed save is an answer, not an error.
      *result = SUCCEEDED(d->SaveDocument()) ? VARIANT_TRUE : VARIANT_FALSE;
      SetErrorInfo(0, nullptr);
      return S_OK;
    });
  }
  HRESULT discard() override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IPageDocument> d = Document();
      if (!d) return atl::SetErrorInfoText(E_UNEXPECTED, u"The options page is gone.");
      return d->DiscardDocument(CComVariant(true));
    });
  }

 private:
  CComPtr<IElementBehavior> owner_;
  CPolicyOptions* self_ = nullptr;
};

class CPolicyOptions : public CBehaviorImpl<CPolicyOptions, IPolicyOptions, atl::IProvideClassInfo2Impl<coclass_CPolicyOptions>>,
                       public DelegateTarget<CPolicyOptions, IElementBehavior> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PolicyOptions";

  HRESULT OnInit() override {
    return RegisterEvents({{&cookies_[kLoad], u"onpolicyload"}, {&cookies_[kSave], u"onpolicysave"}, {&cookies_[kDiscard], u"onpolicydiscard"}});
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      Package pkg(package());
      if (delegate_) {
        CComPtr<IVeskControl> own = pkg.Control();
        for (const char16_t* n : kControlEvents) own->DetachEvent(CComBSTR(n), delegate_);
        delegate_.Release();
      }
      if (agent_) {
        agent_->Cut();
        agent_.Release();
        CComVariant none(static_cast<IDispatch*>(nullptr));
        try {
          pkg.SetAttr(pkg.Window(), u"VeltraneOptions", none);
        } catch (const atl::com_error&) {
        }
      }
      if (entity_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, entity_, u"Dispose");
      entity_.Release();
      doc_.Release();
      form_.Release();
    });
  }

  HRESULT Initialize(VARIANT) override {
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      // The page document reads its switches as items of its parameter (an entity attribute
      // would leave them at their defaults).
      CComPtr<IDispatch> settings = NewSysObject(pkg, u"Entity");
      SetField(settings, u"checkOnBeforeUnload", CComVariant(false));
      SetField(settings, u"checkShortcutKeySave", CComVariant(false));
      Call(settings, u"SetAttribute", {CComVariant(u"checkOnBeforeUnload"), CComVariant(false)});
      Call(settings, u"SetAttribute", {CComVariant(u"checkShortcutKeySave"), CComVariant(false)});
      CComPtr<IDispatch> extras = NewSysObject(pkg, u"Entity");
      SetField(extras, u"EnableXMLEvents", CComVariant(false));
      IDispatch* markup = GetProfileNode();
      if (!markup) throw atl::com_error(E_FAIL, u"the options page has no markup node");
      pkg.SetAttr(markup, u"pageDocument", CComVariant(u"on"));
      CComPtr<IVeskControl> own = pkg.Control();
      CComBSTR cookie;
      atl::check(own->AddBehavior(CComBSTR(u"##PageForm"), Var(markup), Var(extras.p), &cookie));
      CComPtr<IDispatch> f, d;
      own->GetBehavior(CComBSTR(u"PageForm"), &f);
      own->GetBehavior(CComBSTR(u"PageDocument"), &d);
      form_ = As<IPageForm>(f);
      doc_ = As<IPageDocument>(d);
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      for (const char16_t* n : kControlEvents) atl::check(own->AttachEvent(CComBSTR(n), delegate_, &ok));
      if (!agent_) {
        agent_ = atl::make<CPolicyOptionsAgent>();
        agent_->Set(this);
      }
      pkg.SetAttr(pkg.Window(), u"VeltraneOptions", Var(static_cast<IDispatch*>(agent_.p)));
      if (!doc_) return atl::SetErrorInfoText(E_FAIL, u"The options page has no page document.");
      return doc_->Initialize(Var(settings.p));
    });
  }

  HRESULT NotifyChanged() override {
    return atl::guard([&]() -> HRESULT {
      Package pkg(package());
      CComPtr<IDispatch> parent = QueryDispatchIn(Prop(pkg.Window(), u"parent"));
      if (!parent) parent = pkg.Window();
      CComVariant r;
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, parent, u"VeltraneOptions_onchange");
    });
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event) return S_OK;
    Package pkg(package());
    std::u16string type = Text(Prop(event, u"type"));
    if (type == u"open") {
      if (entity_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, entity_, u"Dispose");
      entity_ = NewSysObject(pkg, u"Entity");
      FireWith(kLoad, entity_);
      atl::check(Form()->parseData(entity_, MissingVariant(), MissingVariant()));
      Put(event, u"returnValue", CComVariant(true));
    } else if (type == u"getdata") {
      Call(pkg.Sys(), u"SetAttributeObject", {Var(event), CComVariant(u"entity"), Var(entity_.p)});
    } else if (type == u"command") {
      if (pkg.AttrText(event, u"commandName") != u"Save") return S_OK;
      CComPtr<IDispatch> entity = pkg.AttrObject(event, u"entity");
      // The page's answer counts: a store it reports as failed leaves the document unsaved.
      CComVariant answer = FireWith(kSave, entity);
      Put(event, u"returnValue", CComVariant(vltbase::VariantToBool(answer, true)));
    } else if (type == u"save") {
      CComVariant result;
      atl::check(Form()->doCommand(CComVariant(u"Save"), MissingVariant(), &result));
      Put(event, u"returnValue", result);
    } else if (type == u"change") {
      atl::check(NotifyChanged());
    } else if (type == u"discard") {
      Put(event, u"returnValue", FireWith(kDiscard, entity_));
    }
    return S_OK;
  }

  IPageDocument* document() const { return doc_; }

 private:
  IPageForm* Form() {
    if (!form_) throw atl::com_error(E_FAIL, u"The options page has no page form.");
    return form_;
  }
  // Fires the event with "entity" and answers its returnValue (true when the page set none).
  CComVariant FireWith(Ev which, IDispatch* entity) {
    Package pkg(package());
    CComPtr<IElementBehaviorSiteOM> om = pkg.OMSite();
    CComPtr<IHTMLEventObj> e = NewEvent(om);
    pkg.SetAttr(e, u"entity", Var(entity));
    Fire(om, cookies_[which], e);
    return pkg.Attr(e, u"returnValue", CComVariant(true));
  }

  CComPtr<IPageDocument> doc_;
  CComPtr<IPageForm> form_;
  CComPtr<IDispatch> entity_;
  LONG cookies_[kEventCount] = {-1, -1, -1};
  CComPtr<IDispatch> delegate_;
  CComPtr<CPolicyOptionsAgent> agent_;
};

void CPolicyOptionsAgent::Set(CPolicyOptions* owner) {
  self_ = owner;
  owner_ = static_cast<IElementBehavior*>(owner);
}
CComPtr<IPageDocument> CPolicyOptionsAgent::Document() const {
  if (!owner_ || !self_) return nullptr;
  return CComPtr<IPageDocument>(self_->document());
}

HRESULT CreatePolicyOptions(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPolicyOptions>(outer, riid, ppv);
}

}  // namespace vlt::policy

VLT_OBJECT_ENTRY_AUTO(CPolicyOptions, vlt::policy::CPolicyOptions)
