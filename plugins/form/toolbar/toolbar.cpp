// The form plug-in's toolbar callback: the first time the form button's drop-down is about to
// show, it appends the buttons of the plug-in's language file (after a separator when the menu
// has entries of its own).
#include "VeltraneForm.h"
#include "atl/module.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::form {
namespace {

constexpr char16_t kFormGuid[] = u"{00000000-0000-0000-0002-000000000008}";
constexpr char16_t kFormButton[] = u"plugin:{00000000-0000-0000-0002-000000000008}";
constexpr char16_t kFilledMark[] = u"_formbutton_inited";
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;

using vltbase::InvokeMemberByName;
using vltbase::MissingVariant;

class CToolbar final : public atl::Object<CToolbar, atl::IDispatchImpl<IFormToolbar>, IToolbarCallback> {
 public:
  HRESULT OnStart(VARIANT cookie, IDispatch* context) override {
    return atl::guard([&] {
      cookie_ = cookie;
      context_ = context;
      toolbar_ = vltbase::DispatchProperty(context, u"Toolbar");
      atl::check(CoCreateInstance(kPageHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&helper_)));
      InvokeMemberByName(helper_, u"Initialize2", {CComVariant(vltbase::DispatchProperty(context, u"Page").p)},
                         vltbase::kInvokeMethod);
      package_ = vltbase::DispatchProperty(helper_, u"o");
    });
  }
  HRESULT OnStop() override {
    if (helper_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper_, u"Dispose");
    helper_.Release();
    package_.Release();
    context_.Release();
    toolbar_.Release();
    return S_OK;
  }
  HRESULT OnButtonCommand(IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnDropDown(IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnSiteChanged() override { return S_OK; }

  HRESULT OnPopupPreshow(IDispatch* popup, IDispatch* button) override {
    return atl::guard([&] {
      if (!popup || !button) return;
      if (vltbase::VariantToString(vltbase::GetPropertyByName(button, u"Name")) != kFormButton) return;
      CComVariant filled;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &filled, button, u"GetAttribute",
                                    {CComVariant(kFilledMark), CComVariant(false)});
      if (vltbase::VariantToBool(filled, false)) return;
      CComPtr<IDispatch> language = vltbase::DispatchProperty(package_, u"Language");
      CComPtr<IDispatch> tools = vltbase::DispatchProperty(package_, u"Tools");
      if (!language || !tools) atl::check(E_POINTER);
      std::u16string buttons = vltbase::VariantToString(InvokeMemberByName(
          language, u"getValue", {CComVariant(u"pluginMenu/buttons"), CComVariant(kFormGuid), MissingVariant(), CComVariant(true)},
          vltbase::kInvokeMethod));
      // Without buttons nothing is marked: a language file that gains them later fills the popup.
      if (buttons.empty()) return;
      CComVariant translated = InvokeMemberByName(
          tools, u"TranslateString",
          {CComVariant(language.p), CComVariant(buttons.c_str()), CComVariant(kFormGuid), CComVariant(true)},
          vltbase::kInvokeMethod);
      // A separator parts them from the entries already there: none at the top of an empty menu,
      // nor a second after the one the system's entries end with.
      LONG length = vltbase::VariantToLong(InvokeMemberByName(popup, u"Length", {cookie_}, vltbase::kInvokeMethod), 0);
      CComPtr<IDispatch> last;
      if (length > 0)
        last = vltbase::NeedDispatchIn(InvokeMemberByName(popup, u"GetButton", {cookie_, CComVariant(LONG(length - 1))},
                                                          vltbase::kInvokeMethod));
      if (last && !vlt::iequals(vltbase::VariantToString(vltbase::GetPropertyByName(last, u"Type")), u"separator"))
        InvokeMemberByName(popup, u"NewSeparator", {cookie_, MissingVariant()}, vltbase::kInvokeMethod);
      InvokeMemberByName(popup, u"NewButtons", {cookie_, translated}, vltbase::kInvokeMethod);
      InvokeMemberByName(button, u"SetAttribute", {CComVariant(kFilledMark), CComVariant(true)}, vltbase::kInvokeMethod);
    });
  }

 private:
  CComVariant cookie_;
  CComPtr<IDispatch> context_, toolbar_, helper_, package_;
};

}  // namespace
}  // namespace vlt::form

VLT_OBJECT_ENTRY_AUTO(FormToolbar, vlt::form::CToolbar)
