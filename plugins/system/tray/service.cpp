#include "tray/service.h"

#include "atl/module.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vltsystem {

namespace {
constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";
}

HRESULT CTrayService::OnStartPage(IDispatch* pContext) {
  return atl::guard([&] {
    if (!pContext) atl::check(E_POINTER);
    context_ = pContext;
    language_ = vltbase::DispatchProperty(pContext, u"Language");
    std::u16string title;
    if (language_) {
      CComVariant text;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &text, language_, u"GetValue",
                                                  {CComVariant(u"tray/title"), CComVariant(kSystemPlugin), CComVariant(u""),
                                                   vltbase::MissingVariant()})))
        title = vltbase::VariantToString(text);
    }
    atl::check(atl::CreateInstance(window_));
    window_->Init(this, title);
  });
}

void CTrayService::FinalRelease() {
  if (window_) {
    window_->Term();
    window_.Release();
  }
  language_.Release();
  context_.Release();
}

CComPtr<IDispatch> CTrayService::ObjectPackage() { return context_ ? vltbase::DispatchProperty(context_, u"o") : nullptr; }

HRESULT CTrayService::TrayService_Hide() {
  return atl::guard([&] {
    if (window_) window_->ShowWindowAnimated(false);
  });
}

HRESULT CTrayService::TrayService_Publish(VARIANT vEntityParams) {
  return atl::guard([&] {
    if (window_) window_->Publish(vEntityParams);  // what the window answers is not passed on
  });
}

HRESULT CTrayService::TrayService_GetMessage(VARIANT* pvEntityParams) {
  if (!pvEntityParams) return E_POINTER;
  return atl::guard([&] {
    if (window_) window_->GetMessage(pvEntityParams);
  });
}

}  // namespace vltsystem

VLT_OBJECT_ENTRY_AUTO(TrayService, vltsystem::CTrayService)
