// The page's feedback for long work: the waiting image over the page's disable cover.
#include "pagebehavior.h"

namespace vlt::behaviors {

HRESULT CPageBehavior::OpenProgressDialog(VARIANT vParams) {
  if (vParams.vt != VT_DISPATCH || !vParams.pdispVal) return E_INVALIDARG;
  return atl::SetErrorInfoText(E_NOTIMPL, u"the progress dialog is not available");
}

HRESULT CPageBehavior::StartWaiting(VARIANT) {
  return atl::guard([&] {
    StopWaiting();
    Package pkg(package());
    CComPtr<IVeskControl> root = pkg.Root();
    if (!waitingControl_) {
      CComVariant c = Call(pkg.page(), u"CreateElement",
                           {CComVariant(u"<img src=\"vlt://images/loading.gif\" style=\"display:none;\" />")});
      waitingControl_ = As<IVeskControl>(ObjectOf(c));
      if (!waitingControl_) throw atl::com_error(E_FAIL, u"the waiting image was not made");
      atl::check(root->AppendChild(waitingControl_));
      CComBSTR url(u"##AlwaysVisible"), cookie;
      // Builds without the centring behaviour still show the image.
      waitingControl_->AddBehavior(url, CComVariant(u"<AlwaysVisible horizontalSide=\"Center\" verticalSide=\"Middle\"></AlwaysVisible>"),
                                   MissingVariant(), &cookie);
    }
    Put(root, u"disabled", CComVariant(true));
    CComPtr<IDispatch> e = ObjectOf(Prop(waitingControl_, u"Element"));
    atl::check(pkg.Dom()->SetVisible(e, VARIANT_TRUE));
  });
}

HRESULT CPageBehavior::StopWaiting() {
  if (!waitingControl_ || !package()) return S_OK;
  return atl::guard([&] {
    Package pkg(package());
    Put(pkg.Root(), u"disabled", CComVariant(false));
    CComPtr<IDispatch> e = ObjectOf(Prop(waitingControl_, u"Element"));
    atl::check(pkg.Dom()->SetVisible(e, VARIANT_FALSE));
  });
}

void CPageBehavior::DisposeWaiting() {
  if (!waitingControl_) return;
  CComPtr<IVeskControl> c = std::move(waitingControl_);
  waitingControl_.Release();
  c->RemoveNode(CComVariant(true));
}

}  // namespace vlt::behaviors
