#include "popups/services.h"

#include "atl/module.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "windows/service.h"

namespace vltsystem {

namespace {

constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";

struct PopupRow {
  const char16_t* name;
  PopupKind kind;
  const char16_t* url;
  const char16_t* titleKey;  // null: no title
  bool statusBar;
};
constexpr PopupRow kPopups[] = {
    {u"log", PopupKind::kRecent, u"vlt://{general}/recentpopup.htm", nullptr, false},
    {u"flag", PopupKind::kRecent, u"vlt://{general}/flagpopup.htm", nullptr, false},
    {u"search", PopupKind::kSearch, u"vlt://{filter}/edit.htm?viewType=search", nullptr, false},
    {u"today", PopupKind::kToday, u"vlt://{page}/today.htm", nullptr, false},
    {u"organize", PopupKind::kOrganize, u"vlt://{general}/start.htm?mode=organize", u"tray/popupwindows/organizePage", true},
    {u"startpage", PopupKind::kStartPage, u"vlt://{general}/start.htm?url=vlt://{page}/default.htm&mode=startpage",
     u"tray/popupwindows/mashupPage", true},
};

CComPtr<IDispatch> Member(IDispatch* from, const char16_t* name) {
  if (!from) atl::check(E_POINTER);
  CComPtr<IDispatch> d = vltbase::DispatchProperty(from, name);
  if (!d) atl::check(E_POINTER);
  return d;
}

}  // namespace

HRESULT CPopupServices::OnStartPage(IDispatch* pContext) {
  return atl::guard([&] {
    if (!pContext) atl::check(E_POINTER);
    context_ = pContext;
    CComPtr<IDispatch> language = vltbase::DispatchProperty(pContext, u"Language");
    for (std::size_t i = 0; i < std::size(kPopups); ++i) {
      const PopupRow& row = kPopups[i];
      std::u16string title;
      if (row.titleKey && language) {
        CComVariant text;
        if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &text, language, u"GetValue",
                                                    {CComVariant(row.titleKey), CComVariant(kSystemPlugin), CComVariant(u""),
                                                     vltbase::MissingVariant()})))
          title = vltbase::VariantToString(text);
      }
      atl::check(atl::CreateInstance(windows_[i]));
      windows_[i]->Initialize(this, row.kind, row.name, row.url, title, row.statusBar);
    }
    try {
      dataEvents_.Start(ObjectPackage(), [this](const std::u16string& state) {
        if (state != u"closed") return;
        // Heard inside a call of a popup's own page (the login page closing the file): its page
        // ends once that call has returned.
        CComPtr<CPopupServices> self(this);
        if (!vlt::com::post_at_rest([self] { self->CloseWindows(); })) CloseWindows();
      });
    } catch (const atl::com_error&) {
      // Without the event bus the pages stay until the data close reaches the service by name.
    }
  });
}

HRESULT CPopupServices::PopupServices_OpenPopup(BSTR bstrPopupType, IDispatch* pEntity) {
  std::u16string_view type = vlt::bstr_view(bstrPopupType);
  HRESULT hr = atl::guard([&] {
    for (auto& w : windows_)
      if (w && vlt::iequals(type, w->Name())) {
        w->Open(pEntity);
        return;
      }
    // Another type opens nothing.
  });
  if (FAILED(hr)) {
    // Queued callers wait for no answer: the failure is told on the error output as well.
    std::u16string description = atl::TakeErrorDescription();
    ReportPopupError(type, hr, description);
    atl::SetErrorInfoText(hr, description, {}, IPopupServices::iid);
  }
  return hr;
}

HRESULT CPopupServices::PopupServices_OnDataClose() {
  return atl::guard([&] { CloseWindows(); });
}

void CPopupServices::CloseWindows() {
  for (auto& w : windows_)
    if (w) w->Close();
}

void CPopupServices::FinalRelease() {
  dataEvents_.Stop();
  for (auto& w : windows_)
    if (w) {
      w->Shutdown();
      w.Release();
    }
  dialogs_.Release();
}

CComPtr<IDispatch> CPopupServices::ObjectPackage() { return Member(context_, u"o"); }
CComPtr<IDispatch> CPopupServices::DataObjectPackage() { return Member(context_, u"o_data"); }

CWindowService& CPopupServices::Dialogs() {
  if (!dialogs_) {
    CComPtr<CWindowService> s;
    atl::check(atl::CreateInstance(s));
    dialogs_ = static_cast<IWindowService*>(s.p);
  }
  return *static_cast<CWindowService*>(static_cast<IWindowService*>(dialogs_.p));
}

}  // namespace vltsystem

VLT_OBJECT_ENTRY_AUTO(PopupServices, vltsystem::CPopupServices)
