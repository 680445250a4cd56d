// PageSubmit: a button or link of a page form that saves, saves and closes, or discards the
// form's page document, or runs a command of the page form, without script in the page.
#include "pagebehavior.h"

namespace vlt::behaviors {

class CPageSubmit : public CBehaviorImpl<CPageSubmit, IPageSubmit>, public DelegateTarget<CPageSubmit, IPageSubmit> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageSubmit";
  HRESULT OnAddInit(IDispatch* node) override {
    return atl::guard([&] {
      if (!node) return;
      Package pkg(package());
      commandName_ = pkg.AttrText(node, u"commandName");
      argument_ = pkg.Attr(node, u"commandArgument", MissingVariant());
      if (vltbase::IsVariantEmpty(argument_)) argument_ = MissingVariant();
      commandType_ = pkg.AttrText(node, u"commandType");
    });
  }
  HRESULT OnAddReady() override { return atl::guard([&] { AttachClick(true); }); }
  HRESULT OnDispose() override { return atl::guard([&] { AttachClick(false); }); }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!event || !package() || Text(Prop(event, u"type")) != u"click") return S_OK;
    Put(event, u"returnValue", CComVariant(false));
    Package pkg(package());
    CComPtr<IDispatch> form;
    for (CComPtr<IDispatch> e = QueryDispatchIn(Prop(pkg.Element(), u"parentElement")); e; e = QueryDispatchIn(Prop(e, u"parentElement")))
      if (vlt::iequals(Text(Prop(e, u"tagName")), u"form")) {
        form = e;
        break;
      }
    if (!form) return S_OK;
    CComPtr<IPage> page = As<IPage>(pkg.page());
    CComPtr<IVeskControl> control = As<IVeskControl>(QueryDispatchIn(Call(pkg.page(), u"FindControl", {Var(form)})));
    if (!control) return S_OK;
    auto behavior = [&](const char16_t* name) {
      CComBSTR n(name);
      CComPtr<IDispatch> b;
      control->GetBehavior(n, &b);
      return b;
    };
    CComPtr<IPageForm> pageForm = As<IPageForm>(behavior(u"PageForm"));
    CComPtr<IPageDocument> document = As<IPageDocument>(behavior(u"PageDocument"));
    if (vlt::iequals(commandType_, u"save")) {
      if (document) atl::check(document->SaveDocument());
    } else if (vlt::iequals(commandType_, u"saveclose")) {
      if (!document) return S_OK;
      // Only a save that happened closes the page.
      HRESULT hr = document->SaveDocument();
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
      if (page) atl::check(page->Close());
    } else if (vlt::iequals(commandType_, u"discard")) {
      std::u16string arg = vltbase::IsVariantMissing(argument_) ? std::u16string() : Text(argument_);
      if (document) atl::check(document->DiscardDocument(CComVariant(vlt::iequals(arg, u"silent"))));
    } else if (pageForm) {
      CComVariant ignored;
      pageForm->doCommand(Var(commandName_), argument_, &ignored);
    }
    return S_OK;
  }

 private:
  void AttachClick(bool on) {
    Package pkg(package());
    CComPtr<IVeskControl> own = pkg.Control();
    CComBSTR name(u"onclick");
    if (on) {
      delegate_ = pkg.Delegate(delegate_instance(), &Callback);
      VARIANT_BOOL ok;
      atl::check(own->AttachEvent(name, delegate_, &ok));
    } else if (delegate_) {
      own->DetachEvent(name, delegate_);
      delegate_.Release();
    }
  }
  std::u16string commandName_, commandType_;
  CComVariant argument_ = MissingVariant();
  CComPtr<IDispatch> delegate_;
};

HRESULT CreatePageSubmit(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CPageSubmit>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(PageSubmit, vlt::behaviors::CPageSubmit)
