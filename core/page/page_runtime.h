// The page and behaviour runtime of the core library: page object, control tree with its
// behaviour table, base behaviour, object package and root behaviour.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCorePage.h"
#include "client.h"
#include "aggregated.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "behavior_factory.h"
#include "mshtml/behavior.h"
#include "mshtml/window.h"

namespace vlt::page {

using vlt::html::Element;

// The base behaviour's face for the control's behaviour table; not scriptable.
struct IBaseBehaviorProxy : IUnknown {
  VLT_IID("EAF57E58-4826-4CA3-94EA-6A73573C7403");
  using base_type = IUnknown;
  virtual HRESULT AddBehavior(BSTR url, VARIANT* factory, LONG* cookie) = 0;
  virtual HRESULT RemoveBehavior(LONG cookie, VARIANT_BOOL* removed) = 0;
  virtual HRESULT notify(LONG cookie, LONG code, VARIANT* value) = 0;
};

class CPage;
class CVeskControl;

// The native objects behind the runtime's COM objects (same apartment only).
CPage* PageOf(IUnknown* unk);
CVeskControl* ControlOf(IUnknown* unk);
// The engine's element behind an element's COM face (or a control's element), else null.
std::shared_ptr<Element> ElementOf(IUnknown* unk);
// A new base behaviour (the library's own class, not through the registry).
HRESULT CreateBaseBehavior(IUnknown** out);
HRESULT CreateObjectPackage(IObjectPackage** out);

// Behaviour name of a URL: "@..." names the base behaviour, else the text after the last '#'.
std::u16string BehaviorNameOfUrl(std::u16string_view url);

// Markup values: an XML element object, or XML text (empty: none). Text that does not parse is
// an error.
HRESULT ToXmlElement(const VARIANT& value, CComPtr<IDispatch>& out);
HRESULT ParseXmlElement(std::u16string_view text, CComPtr<IDispatch>& out);
// An empty element of that name, the root of a new document of its own.
HRESULT NewXmlElement(std::u16string_view name, CComPtr<IDispatch>& out);

// The behaviours attached to one control's element.
class ControlBehaviorTable {
 public:
  explicit ControlBehaviorTable(CVeskControl* control) : control_(control) {}
  HRESULT AddBehavior(std::u16string_view url, const VARIANT& params, const VARIANT& extras, IUnknown* factory,
                      std::u16string& cookieName);
  HRESULT Remove(std::u16string_view cookieName, bool notify, bool* removed);
  bool Has(std::u16string_view behaviorName) const { return behaviors_.count(std::u16string(behaviorName)) != 0; }
  IDispatch* Find(std::u16string_view behaviorName) const;
  void DisposeAll();
  void RemoveAll();
  IBaseBehaviorProxy* base_proxy() const { return baseProxy_; }

 private:
  HRESULT Attach(std::u16string_view url, IUnknown* factory, std::u16string& cookieName);
  HRESULT NotifyAttach(std::u16string_view cookieName, std::u16string_view url, IDispatch* markup, const VARIANT& extras);
  HRESULT Send(std::u16string_view cookieName, std::u16string_view url, LONG code, VARIANT* value);
  bool Detach(std::u16string_view cookieName);
  std::u16string UrlOf(std::u16string_view cookieName) const;

  CVeskControl* control_;
  std::map<std::u16string, std::u16string> cookies_;  // cookie name -> url, base behaviour excluded
  std::u16string baseCookie_;
  CComPtr<IBaseBehaviorProxy> baseProxy_;
  CComPtr<IUnknown> baseBehavior_;
  struct Attached {
    CComPtr<IElementBehavior> behavior;
    CComPtr<IDispatch> dispatch;
  };
  std::map<std::u16string, Attached> behaviors_;  // behaviour name -> behaviour
};

class ControlManager;

// A node of the control tree over one element.
class CVeskControl : public atl::Object<CVeskControl, atl::IDispatchImpl<IVeskControl>, ISupportErrorInfo>,
                     private vlt::sysobj::CAggregatedObjects {
 public:
  static constexpr IID native_iid = "5C2A9E14-7B03-4F6D-A1E8-2D9B6C0F3A71"_guid;
  CVeskControl();
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv);
  void FinalRelease();

  HRESULT Init(bool root, CPage* page, IDispatch* element);
  void SetId(std::u16string id) { id_ = std::move(id); }
  const std::u16string& id() const { return id_; }
  const std::shared_ptr<Element>& element() const { return element_; }
  CPage* page() const { return page_; }
  void DisposeChildren();
  ControlBehaviorTable& behaviors() { return behaviors_; }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT get_Element(IDispatch** result) override;
  HRESULT putref_Element(IDispatch* value) override;
  HRESULT get_Parent(IDispatch** result) override;
  HRESULT putref_Parent(IDispatch* value) override;
  HRESULT AppendChild(IDispatch* pControl) override;
  HRESULT get_Id(BSTR* result) override;
  HRESULT Dispose(VARIANT vRemoveElement) override;
  HRESULT RemoveNode(VARIANT vRemoveElement) override;
  HRESULT RemoveChild(IDispatch* pDisp, VARIANT vRemoveElement) override;
  HRESULT InsertBefore(IDispatch* pControl, VARIANT vRefChild) override;
  HRESULT get_firstChild(IDispatch** result) override;
  HRESULT get_lastChild(IDispatch** result) override;
  HRESULT get_previousSibling(IDispatch** result) override;
  HRESULT get_nextSibling(IDispatch** result) override;
  HRESULT get_previousChild(IDispatch* pChild, IDispatch** result) override;
  HRESULT get_nextChild(IDispatch* pChild, IDispatch** result) override;
  HRESULT get_page(IDispatch** result) override;
  HRESULT AttachEvent(BSTR sEvent, IDispatch* fpNotify, VARIANT_BOOL* result) override;
  HRESULT DetachEvent(BSTR sEvent, IDispatch* fpNotify) override;
  HRESULT AddBehavior(BSTR sUrl, VARIANT vParams, VARIANT vExtras, BSTR* result) override;
  HRESULT RemoveBehavior(BSTR bstrCookieId, VARIANT_BOOL* result) override;
  HRESULT GetBehavior(BSTR sBehaviorName, IDispatch** result) override;
  HRESULT IsPopup(VARIANT_BOOL* result) override;
  HRESULT IsDisposed(VARIANT_BOOL* result) override;
  HRESULT RemoveChild2(IDispatch* pDisp, IDispatch** result) override;
  HRESULT Clear() override;

 private:
  void DisposeCore(bool removeElement);
  void ClearContent(bool removeChildNodes);
  void DetachAllEvents();
  std::size_t IndexOf(IVeskControl* child) const;
  HRESULT Sibling(IDispatch* child, int step, IDispatch** result);

  std::shared_ptr<Element> element_;
  CComPtr<IVeskControl> parent_;
  std::vector<CComPtr<IVeskControl>> children_;
  CComPtr<IPage> pageRef_;
  CPage* page_ = nullptr;
  bool root_ = false;
  std::u16string id_;
  struct EventEntry {
    std::u16string name;
    CComPtr<IDispatch> handler;
  };
  // A deque: a list's row hovers attach to the root in row order and detach in the same order,
  // so each erase near the front moves only what lies before it.
  std::deque<EventEntry> events_;
  ControlBehaviorTable behaviors_;

  // Dispatch: own members ("__this"), then the bound element's ("__element", its COM face, so an
  // id cached against one face never reaches another's numbering).
  bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) override;
  HRESULT ResolveName(std::u16string_view key, DWORD flags, Resolved& out) override;
  HRESULT ResolveDefaultMember(Resolved& out) override;
  HRESULT BeforeInvoke(const Resolved& target, IDispatchEx* objectEx, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller, UINT* argErr,
                       bool& handled) override;
  bool AcceptCached(const Entry& entry, DWORD flags) override;
};

// The page's controls by id (case-insensitive) and its id counter.
class ControlManager {
 public:
  HRESULT Init(CPage* page, std::shared_ptr<vlt::html::Document> doc);
  HRESULT CreateControlFor(const VARIANT& v, IDispatch** out);
  HRESULT CreateElement(std::u16string_view tag, const VARIANT& id, IDispatch** out);
  std::u16string NextUniqueId(const VARIANT& prefix);
  IDispatch* FindById(std::u16string_view id) const;
  IVeskControl* root() const { return root_; }
  void RemoveId(std::u16string_view id, CVeskControl* who);
  void Dispose();

 private:
  HRESULT CreateControlCore(bool root, const std::shared_ptr<Element>& e, IDispatch** out);
  CPage* page_ = nullptr;
  std::shared_ptr<vlt::html::Document> doc_;
  CComPtr<IVeskControl> root_;
  std::map<std::u16string, CComPtr<IVeskControl>> controls_;  // keys folded to lower case
  LONG counter_ = 0;
};

// Behaviour namespaces of a page.
class BehaviorFactoryMap {
 public:
  HRESULT Add(std::u16string_view progId, std::u16string_view ns, bool requireSafety);
  HRESULT AddDefault(std::u16string_view progId, std::u16string_view ns);
  IUnknown* Resolve(std::u16string_view url) const;
  void RemoveAll() { factories_.clear(); }

 private:
  std::map<std::u16string, CComPtr<IUnknown>> factories_;
  std::u16string default_;
};

class CPage : public atl::Object<CPage, atl::IDispatchImpl<IPage>, IClientPage, ISupportErrorInfo> {
 public:
  static constexpr IID native_iid = "8E1D5B30-4A6C-4F27-9B3E-71C0D2A4E9F5"_guid;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv);
  void FinalRelease();
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT get_Item(BSTR bstrVar, VARIANT vDefault, VARIANT* result) override;
  HRESULT put_Item(BSTR bstrVar, VARIANT vDefault, VARIANT value) override;
  HRESULT get_QueryString(IDispatch** result) override;
  HRESULT get_ServerVariables(IDispatch** result) override;
  HRESULT get_ClientContext(IDispatch** result) override;
  HRESULT Parse(BSTR bstrLogo, IDispatch* pDocument, IDispatch* pWebBrowser, BSTR bstrSessionId, VARIANT_BOOL* ready) override;
  HRESULT Dispose() override;
  HRESULT CreateControl(VARIANT vElementId, IDispatch** result) override;
  HRESULT CreateElement(BSTR bstrTag, VARIANT vControlId, IDispatch** result) override;
  HRESULT get_Root(IDispatch** result) override;
  HRESULT get_Ajax(IDispatch** result) override;
  HRESULT AddBehaviorFactory(BSTR bstrId, BSTR bstrProgId) override;
  HRESULT BeforeUnload(IDispatch* pEvent) override;
  HRESULT FindControl(VARIANT vElementId, IDispatch** result) override;
  HRESULT get_GUID(BSTR* result) override;
  HRESULT get_Restricted(VARIANT_BOOL* result) override;
  HRESULT get_ThemePath(BSTR* result) override;
  HRESULT ParseThemeUrl(BSTR bstrUrl, BSTR* result) override;
  HRESULT CombineUrl(BSTR relativeUrl, VARIANT vBaseUrl, BSTR* result) override;
  HRESULT ActiveXObject(BSTR bstrProgId, VARIANT vbCreateIfRestricted, IDispatch** result) override;
  HRESULT RemoveControl(BSTR bstrControlId, VARIANT vRemoveElement) override;
  HRESULT Close() override;
  HRESULT MsgBox(BSTR bstrText, VARIANT vType, VARIANT vCaption, LONG* result) override;
  HRESULT get_NextUniqueId(VARIANT vPrix, BSTR* result) override;
  HRESULT get_DomElement(IDispatch** result) override;
  HRESULT OpenUrl(BSTR bstrUrl) override;
  HRESULT ParseXML(VARIANT vXmlNode, IDispatch* pControlParent) override;
  HRESULT get_Document(IDispatch** result) override;
  HRESULT get_Profile(IDispatch** result) override;
  HRESULT get_VLTTools(IDispatch** result) override;
  HRESULT get_Tools(IDispatch** result) override;
  HRESULT get_WebBrowser(IDispatch** result) override;
  HRESULT get_HWND(LONGLONG* result) override;
  HRESULT get_HWND2(LONGLONG* result) override;
  HRESULT get_Script(IDispatch** result) override;
  HRESULT put_Script(IDispatch* value) override;

  // IClientPage: what the client context, profiles and plug-in clients need of their page.
  HRESULT GetGuid(BSTR* guid) override;
  HRESULT GetLogo(BSTR* logo) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT IsRestricted(VARIANT_BOOL* restricted) override;
  HRESULT GetDocument(IDispatch** document) override;
  HRESULT GetTopLevelBrowser(IDispatch** browser) override;
  HRESULT GetClientContext(IDispatch** context) override;
  HRESULT GetWindow(IDispatch** window) override;
  HRESULT CreateObject(BSTR progId, VARIANT_BOOL createIfRestricted, IDispatch** object) override;

  bool restricted() const { return restricted_ != 0; }
  ControlManager* controls();  // made on first need; null without a document
  ControlManager* controls_if_any() const { return controls_.get(); }
  CVeskControl* root_control();
  IUnknown* ResolveFactory(std::u16string_view url) const { return namespaces_.Resolve(url); }
  vlt::html::Window* window() const { return window_.get(); }
  HRESULT RunBehaviorsList(IDispatch* behaviorsNode, CVeskControl* control);
  HRESULT RunEventsList(IDispatch* eventsNode, CVeskControl* control);

  // Companions, made on first use; null when they cannot be made (no reference added).
  IDispatch* GetClientContextObject();
  IDispatch* GetAjaxObject();
  IDispatch* GetAjaxSystem();
  IDispatch* GetToolsObject();
  IDispatch* GetProfileManager();
  IDispatch* GetPageProfile();
  // Whether page script may create the class: registered classes on trusted pages; on restricted
  // pages only the data and XML classes that carry no outside access.
  HRESULT CheckCreatePolicy(std::u16string_view progId, const CLSID& clsid) const;
  // Raises a page event on the root control's "PageEvents" behaviour.
  HRESULT RaisePageEvent(std::u16string_view name, IDispatch* event);

 private:
  HRESULT ParseApplicationPage();
  HRESULT Bind(IDispatch* document, bool required);
  HRESULT LoadMarkup(CComPtr<IDispatch>& markup);
  HRESULT LoadMarkupFromUrl(std::u16string_view src, CComPtr<IDispatch>& markup);
  HRESULT SetWindowGlobal(std::u16string_view name, IDispatch* value);
  HRESULT RegisterScriptObjects();
  HRESULT InstallCreatePolicy();
  HRESULT EnsureItemStore();
  bool DefaultFactoryKnows(std::u16string_view name) const;
  HRESULT ApplyNamespaces(IDispatch* markup);
  HRESULT ApplyRoot(IDispatch* markup);
  HRESULT ApplyVariables(IDispatch* markup);
  HRESULT ApplyControls(IDispatch* markup);
  HRESULT BuildControl(IDispatch* node, CVeskControl* parent);
  HRESULT CallRootMember(std::u16string_view name, WORD kind, std::initializer_list<VARIANT> args, VARIANT* result);
  void Unload();

  std::u16string url_, query_, guid_, logo_, session_;
  std::shared_ptr<vlt::html::Document> doc_;
  std::shared_ptr<vlt::html::Window> window_;
  CComPtr<IDispatch> browser_, script_, scriptObjects_;
  CComPtr<IDispatch> clientContext_, ajax_, tools_, vltTools_, profile_;
  CComPtr<IEntityset> items_;  // one record: the query's values and what script stored
  BehaviorFactoryMap namespaces_;
  VARIANT_BOOL restricted_ = VARIANT_TRUE;
  bool parsed_ = false;
  std::unique_ptr<ControlManager> controls_;
  std::shared_ptr<CPage*> policyOwner_;  // what the window's ActiveXObject reaches; cleared on dispose
};

// Makes the library's root behaviour factory (VELTRANE default behaviour) and attaches it to the
// document element, as the browser does for a page that names the default behaviour.
HRESULT AttachRootBehavior(vlt::html::Document& doc, LONG* cookie = nullptr);

}  // namespace vlt::page
