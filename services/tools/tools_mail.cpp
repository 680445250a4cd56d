// The shell tools object's export by mail and sending mail. Mail goes to Outlook when it is
// installed, else to the Simple MAPI sending of the core library's Tools (the desktop's mail).
//
// Export by mail runs the export dialog with a temporary folder of its own (the properties'
// exportFolder) and mails the listed files. When the mail fails the failure is reported with
// where the files are.
#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCoreHost.h"
#include "com/strings.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"
#include "win32/files.h"
#include "vltbase/plugin_helpers.h"

namespace services {

namespace {

namespace fs = std::filesystem;


std::u16string Field(IEntityset* es, const char16_t* name) {
  CComVariant v;
  atl::check(es->get_Item(CComVariant(name), CComVariant(u""), &v));
  return vltbase::VariantToString(v);
}

// A new folder of this run under the temporary folder.
fs::path NewExportFolder() {
  OLECHAR base[MAX_PATH] = {};
  DWORD n = GetTempPathW(MAX_PATH, base);
  if (n == 0 || n >= MAX_PATH) throw atl::com_error(E_FAIL, u"The temporary folder is not known.");
  std::string templ = vlt::to_utf8(std::u16string_view(base, n)) + "vltXXXXXX";
  if (!mkdtemp(templ.data())) throw atl::com_error(E_FAIL, u"No temporary folder could be made for the export.");
  return fs::path(templ);
}

}  // namespace

// Outlook, when it is installed: a new message shown for the person to send. fallback stays true
// while Outlook is not installed.
static HRESULT SendWithOutlook(bool& fallback, const std::u16string& subject, const std::u16string& body,
                               const std::u16string& recipients, const std::u16string& files) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"Outlook.Application", &clsid);
  if (FAILED(hr)) return hr;
  fallback = false;
  CComPtr<IDispatch> outlook;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&outlook))) ||
      !outlook)
    return atl::SetErrorInfoText(E_FAIL, u"Outlook is installed but could not be started.");
  CComVariant item;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &item, outlook, u"CreateItem", {CComVariant(0L)}));
  if (item.vt != VT_DISPATCH || !item.pdispVal) return atl::SetErrorInfoText(E_FAIL, u"Outlook made no mail item.");
  IDispatch* mail = item.pdispVal;
  vltbase::PutPropertyByName(mail, u"Subject", CComVariant(subject.c_str()));
  vltbase::PutPropertyByName(mail, u"Body", CComVariant(body.c_str()));
  if (!recipients.empty()) vltbase::PutPropertyByName(mail, u"To", CComVariant(recipients.c_str()));
  if (!files.empty()) {
    CComPtr<IDispatch> attachments = vltbase::NeedDispatchIn(vltbase::GetPropertyByName(mail, u"Attachments"));
    for (const std::u16string& f : vltbase::SplitCommaList(files))
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, attachments, u"Add",
                                               {CComVariant(f.c_str()), CComVariant(1L), CComVariant(1L)}));
  }
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, mail, u"Display"));
  return S_OK;
}

HRESULT CVLTTools::MAPISendMail(VARIANT vHwnd, VARIANT vSubject, VARIANT vNoteText, VARIANT vRecips, VARIANT vFiles) {
  return atl::guard([&]() -> HRESULT {
    std::u16string subject = vltbase::VariantToString(vSubject), body = vltbase::VariantToString(vNoteText),
                   recips = vltbase::VariantToString(vRecips), files = vltbase::VariantToString(vFiles);
    bool fallback = true;
    HRESULT hr = SendWithOutlook(fallback, subject, body, recips, files);
    if (!fallback) return hr;
    CComPtr<IDispatch> self;
    atl::check(QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&self)));
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, self, u"LockPopupWindow"));
    CComQIPtr<ITools> tools(PackageMember(u"Tools"));
    hr = tools ? tools->MAPISendMail(vHwnd, vSubject, vNoteText, vRecips, vFiles) : E_NOINTERFACE;
    CComPtr<IErrorInfo> error;
    GetErrorInfo(0, &error);  // kept across the unlock, which may set its own
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, self, u"UnlockPopupWindow",
                                  {vltbase::MissingVariant()});
    SetErrorInfo(0, error);
    return hr;
  });
}

HRESULT CVLTTools::ExportAndEmail(IDispatch* pProperties) {
  return atl::guard([&]() -> HRESULT {
    CComQIPtr<IEntityset> props(pProperties);
    if (!props) return E_POINTER;
    bool email = Field(props, u"targetType") == u"email";
    fs::path folder;
    if (email) {
      folder = NewExportFolder();
      atl::check(props->put_Item(CComVariant(u"exportFolder"), vltbase::MissingVariant(),
                                 CComVariant(vlt::from_utf8(folder.string()).c_str())));
    }
    // The folder goes with this call when it is still empty (nothing was exported into it).
    struct Cleanup {
      fs::path folder;
      ~Cleanup() {
        std::error_code ec;
        if (!folder.empty()) fs::remove(folder, ec);  // only removes an empty folder
      }
    } cleanup{folder};
    CComVariant answer;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &answer, PackageMember(u"Window"),
                                             u"showModalDialog",
                                             {CComVariant(u"vlt://{general}/export.htm"), CComVariant(pProperties)}));
    if (!email || answer.vt != VT_DISPATCH || !answer.pdispVal) return S_OK;
    CComQIPtr<IEntityset> result(answer.pdispVal);
    if (!result) return S_OK;
    std::u16string files = Field(result, u"files"), body = Field(result, u"body"), subject = Field(result, u"subject");
    CComVariant hwnd;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &hwnd, PackageMember(u"page"), u"HWND");
    HRESULT mailed = MAPISendMail(CComVariant(vltbase::VariantToLongLong(hwnd, 0)), CComVariant(subject.c_str()),
                                  CComVariant(body.c_str()), vltbase::MissingVariant(), CComVariant(files.c_str()));
    if (FAILED(mailed)) {
      std::u16string why = atl::TakeErrorDescription();
      std::u16string text = u"The exported files were not mailed" + (why.empty() ? u"" : u" (" + why + u")") +
                            u"; they were kept in " + vlt::from_utf8(folder.string()) + u".";
      // The export dialog has closed and the menus that start it show no failure: the person is told
      // here, and a failure told so is no error of the page's script (S_FALSE); untold, it is returned.
      HRESULT told = vltbase::InvokeDispatchByName(
          vltbase::kInvokeMethod, false, nullptr, PackageMember(u"page"), u"MsgBox",
          {CComVariant(text.c_str()), CComVariant(static_cast<long>(MB_OK | MB_ICONWARNING)), vltbase::MissingVariant()});
      return SUCCEEDED(told) ? S_FALSE : atl::SetErrorInfoText(mailed, text);
    }
    // Kept: the mail program reads the attachments after the hand-off; the system's temporary folder is its to clear.
    return S_OK;
  });
}

}  // namespace services
