// A clickable element that asks for confirmation: each click shows the window's confirmation box
// with "confirmText", and a "no" cancels the click's default action. A question that cannot be
// asked cancels the click too, so nothing goes ahead unconfirmed.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

class CConfirmButton : public atl::Object<CConfirmButton, atl::IDispatchImpl<IConfirmButton>, IElementBehavior>,
                       public DelegateTarget<CConfirmButton, IElementBehavior> {
 public:
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> package;
      HRESULT hr = CoCreateInstance(kObjectPackageClsid, nullptr, CLSCTX_ALL, IDispatch::iid,
                                    reinterpret_cast<void**>(&package));
      if (FAILED(hr)) return hr;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, package, u"Parse",
                                         {CComVariant(static_cast<IUnknown*>(site)), CComVariant(u"ConfirmButton")});
      if (FAILED(hr)) return hr;
      package_ = package;
      return S_OK;
    });
  }
  HRESULT Notify(LONG event, VARIANT* value) override {
    return atl::guard([&] {
      if (!package_) return;
      Package pkg(package_);
      if (event == kAddInit) {
        IDispatch* params = value && value->vt == VT_DISPATCH ? value->pdispVal : nullptr;
        text_ = pkg.AttrText(params, u"confirmText");
      } else if (event == kAddReady) {
        handler_ = pkg.Delegate(delegate_instance(), &Callback);
        VARIANT_BOOL ok;
        atl::check(pkg.Control()->AttachEvent(CComBSTR(u"onclick"), handler_, &ok));
      } else if (event == kDispose) {
        if (handler_) {
          CComPtr<IDispatch> h = std::move(handler_);
          handler_.Release();
          pkg.Control()->DetachEvent(CComBSTR(u"onclick"), h);
        }
        package_.Release();
      }
    });
  }
  HRESULT Detach() override { return S_OK; }

  HRESULT get_confirmText(BSTR* r) override {
    if (!r) return E_POINTER;
    *r = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return S_OK;
  }
  HRESULT put_confirmText(BSTR v) override {
    text_ = vlt::bstr_view(v);
    return S_OK;
  }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (!package_ || !event) return S_OK;
    try {
      Package pkg(package_);
      if (pkg.AttrBool(pkg.Element(), u"disabled", false)) return S_OK;
      if (text_.empty()) return S_OK;
      if (vltbase::VariantToBool(Call(pkg.Window(), u"confirm", {Var(text_)}), false)) return S_OK;
    } catch (...) {
    }
    Put(event, u"returnValue", CComVariant(false));
    return S_OK;
  }

 private:
  CComPtr<IDispatch> package_, handler_;
  std::u16string text_;
};

HRESULT CreateConfirmButton(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CConfirmButton>(outer, riid, ppv);
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(ConfirmButton, vlt::behaviors::CConfirmButton)
