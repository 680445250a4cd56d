// What every stock web part shares: the four references it keeps (its host's context, the body
// control and element the host gives it, an object package on the body's page), the fixed answers
// of the IWebPart operations it does not use, and the recurring pieces (language texts, list-view
// bodies from templates, functions the page's markup calls through Sys.Invoke, the warning area,
// the refresh button). A web part lives on its page's thread and is called one call at a time.
#pragma once

#include <string>

#include "VltBase.h"
#include "atl/module.h"
#include "atl/object.h"
#include "behaviors/services.h"

namespace vlt::webparts {

using namespace vlt::behaviors;

// The page plug-in: its language strings hold every web part's texts.
inline constexpr char16_t kPagePlugin[] = u"{00000000-0000-0000-0002-000000000005}";
inline constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";

// A number as the markup's text (a function id in an onclick).
inline std::u16string Number(LONG n) { return vlt::from_utf8(std::to_string(n)); }

// A function the page's markup reaches through Sys.Invoke(id, a, b): the bound web part, then the
// two call arguments; its result becomes the markup's answer.
using FunctionCallback = HRESULT (*)(IUnknown* instance, const VARIANT& a, const VARIANT& b, VARIANT* result);

class WebPartBase : public IWebPart {
 public:
  // IWebPart: each operation a web part does not use answers S_OK and leaves its out-parameter
  // as the caller put it; the others run their hook inside one guard.
  HRESULT OnStart(IDispatch* context) override;
  HRESULT OnStop() override;
  HRESULT OnAppend() override { return Guard([&] { Append(); }); }
  HRESULT OnRemove() override { return Guard([&] { Remove(); }); }
  HRESULT OnCreate() override { return Guard([&] { Create(); }); }
  HRESULT OnDestroy() override { return Guard([&] { Destroy(); }); }
  HRESULT OnSize() override { return Guard([&] { Size(); }); }
  HRESULT OnPropertyLoad(BSTR name, VARIANT* value) override { return Guard([&] { PropertyLoad(name, value); }); }
  HRESULT OnPropertySave(BSTR name, VARIANT value) override { return Guard([&] { PropertySave(name, value); }); }
  HRESULT OnPropertyChanged(BSTR name, VARIANT value, VARIANT_BOOL* pbContinue) override {
    return Guard([&] { PropertyChanged(Name(name), value, pbContinue); });
  }
  HRESULT OnAddCustomActions(IDispatch* toolbar, VARIANT_BOOL* pbReturnValue) override {
    return Guard([&] { AddCustomActions(toolbar, pbReturnValue); });
  }
  HRESULT OnAction(BSTR name, IDispatch* button, VARIANT_BOOL* pbReturnValue) override {
    return Guard([&] { Action(Name(name), button, pbReturnValue); });
  }
  HRESULT OnWarningCreate(IDispatch* warning) override { return Guard([&] { WarningCreate(warning); }); }
  HRESULT OnWarningDestroy() override { return Guard([&] { WarningDestroy(); }); }
  HRESULT OnWarningCheck(VARIANT_BOOL* pbShow) override { return Guard([&] { WarningCheck(pbShow); }); }
  HRESULT OnWarningShow() override { return S_OK; }
  HRESULT OnWarningHide() override { return S_OK; }
  HRESULT OnCheckValueMode(BSTR, BSTR, VARIANT, VARIANT*) override { return S_OK; }
  HRESULT OnCustomValueMode(BSTR name, BSTR mode, VARIANT* value) override {
    return Guard([&] { CustomValueMode(Name(name), Name(mode), value); });
  }

 protected:
  virtual ~WebPartBase() = default;

  // The hooks; each does nothing unless the web part has its own.
  virtual void Started() {}
  virtual void Append() {}
  virtual void Remove() {}
  virtual void Create() {}
  virtual void Destroy() {}
  virtual void Size() {}
  virtual void PropertyLoad(BSTR, VARIANT*) {}
  virtual void PropertySave(BSTR, const VARIANT&) {}
  virtual void PropertyChanged(const std::u16string&, const VARIANT&, VARIANT_BOOL*) {}
  virtual void AddCustomActions(IDispatch*, VARIANT_BOOL*) {}
  virtual void Action(const std::u16string&, IDispatch*, VARIANT_BOOL*) {}
  virtual void WarningCreate(IDispatch*) {}
  virtual void WarningDestroy() {}
  virtual void WarningCheck(VARIANT_BOOL*) {}
  virtual void CustomValueMode(const std::u16string&, const std::u16string&, VARIANT*) {}

  template <class F>
  static HRESULT Guard(F&& f) {
    return atl::guard([&] { f(); });
  }
  static std::u16string Name(BSTR b) { return b ? std::u16string(b) : std::u16string(); }

  // The references; each raises E_POINTER while it is empty.
  IDispatch* Context() const;
  IDispatch* BodyControl() const;
  IDispatch* BodyElement() const;
  Package Pkg() const;

  // The page plug-in's text of a key ("webpart/<short name>/<entry>", "webparts/<entry>").
  std::u16string LanguageText(const std::u16string& key, const char16_t* plugin = kPagePlugin) const;
  // The context's members.
  CComVariant PropertyValue(const char16_t* name) const;
  void NotifyPropertyChanged(const char16_t* name, const VARIANT& value, const VARIANT& updateNow = MissingVariant()) const;
  CComPtr<IDispatch> ContextObject(const char16_t* member, const VARIANT& arg = MissingVariant()) const;

  // The list-view body: the raw template of "webpart/<short>/listview", its language references
  // resolved, {0} replaced by the function id when `withFunction`, the list view added to the
  // body control; answers the list view.
  CComPtr<IDispatch> BuildListView(const char16_t* shortName, bool withFunction) {
    return BuildListView(u"webpart/" + std::u16string(shortName) + u"/listview", kPagePlugin, withFunction);
  }
  // The same from any plug-in's language strings.
  CComPtr<IDispatch> BuildListView(const std::u16string& key, const char16_t* plugin, bool withFunction);
  // Registers `cb` as the function the markup calls with Sys.Invoke; answers its id.
  LONG AddFunction(FunctionCallback cb);
  void RemoveFunction();
  LONG functionId() const { return functionId_; }

  // The warning area: the plain template (a text) or the link template (a text whose click calls
  // `onLink`); and the link-style check of one property that must not be empty (a null, which
  // reads as no value everywhere in these web parts, shows the warning too).
  void WritePlainWarning(IDispatch* warning, const std::u16string& text);
  void WriteLinkWarning(IDispatch* warning, const std::u16string& text, FunctionCallback onLink);
  void CheckPropertyGiven(const char16_t* property, VARIANT_BOOL* pbShow) const;

  // A list web part's current row, published as its "item" while attached: the list view's data
  // source, marked to carry its position when it is copied.
  void ListenBookmarkChange(IDispatch* list, bool attach);

  // The refresh button of the caption menu and the name that runs it.
  void AddRefreshButton(IDispatch* toolbar) const;
  static bool IsRefresh(const std::u16string& action) { return action == u"refresh"; }

  // Writes a function's answer.
  static void Answer(VARIANT* result, const VARIANT& value) {
    if (!result) return;
    VariantClear(result);
    VariantCopy(result, &value);
  }
  // The web part an instance bound to a delegate stands for.
  static WebPartBase* From(IUnknown* instance);
  IUnknown* Instance() { return static_cast<IWebPart*>(this); }

 private:
  static HRESULT Trampoline(VARIANT a, VARIANT b, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT OnBookmarkChange(VARIANT event, VARIANT context, IUnknown* instance, VARIANT* result);

  CComPtr<IDispatch> context_;
  CComPtr<IDispatch> bodyControl_;
  CComPtr<IDispatch> bodyElement_;
  CComPtr<IDispatch> package_;
  LONG functionId_ = 0;
  FunctionCallback function_ = nullptr;
  CComPtr<IDispatch> bookmarkList_, bookmarkDelegate_;
};

// A web part's COM class: its empty dual interface, IWebPart and the shared state (`Shared`, a
// WebPartBase or a base of several web parts derived from it).
template <class Derived, class Face, class Shared = WebPartBase>
class WebPart : public atl::Object<Derived, atl::IDispatchImpl<Face>, Shared> {};

}  // namespace vlt::webparts
