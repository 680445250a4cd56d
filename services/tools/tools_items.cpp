// The shell tools object's item navigation, pickers and item icons. What an item's entity offers
// comes from its description's pages element, found through the entity item helper.
#include "VeltraneCoreHost.h"
#include "VeltraneCoreSysObj.h"
#include "com/strings.h"
#include "services.h"
#include "vltbase/entity_item_helper.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

constexpr char16_t kPickerFeatures[] = u"dialogHeight:500px;dialogWidth:800px;resizable:yes;";


// An attribute of a page element; def when it is absent.
std::u16string Attribute(IDispatch* node, const char16_t* name, std::u16string_view def = {}) {
  CComQIPtr<IXMLDOMElement> e(node);
  CComVariant v;
  if (!e || e->getAttribute(CComBSTR(name), &v) != S_OK || v.vt != VT_BSTR) return std::u16string(def);
  return vltbase::VariantToString(v);
}

CComVariant Copy(const VARIANT& v) {
  CComVariant c;
  atl::check(VariantCopyInd(&c, &v));
  return c;
}

void SetField(IDispatch* entity, const char16_t* name, const VARIANT& value) {
  CComQIPtr<IEntityset> e(entity);
  if (!e) atl::check(E_NOINTERFACE);
  atl::check(e->put_Item(CComVariant(name), vltbase::MissingVariant(), value));
}

CComPtr<ITools> ToolsOf(CVLTTools& t) {
  CComQIPtr<ITools> tools(t.PackageMember(u"Tools"));
  if (!tools) atl::check(E_NOINTERFACE);
  return CComPtr<ITools>(tools.p);
}

CComPtr<IDispatch> NewEntity(CVLTTools& t) {
  CComQIPtr<IAjaxSystem> sys(t.PackageMember(u"Sys"));
  if (!sys) atl::check(E_NOINTERFACE);
  CComPtr<IDispatch> e;
  atl::check(sys->get_Entity(&e));
  if (!e) atl::check(E_POINTER);
  return e;
}

// The page's own window handle (0 on this platform, which gives pages no native windows).
CComVariant PageWindow(CVLTTools& t) {
  CComVariant hwnd;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &hwnd, t.PackageMember(u"page"), u"HWND");
  return CComVariant(vltbase::VariantToLongLong(hwnd, 0));
}

HRESULT ModalDialog(CVLTTools& t, const char16_t* url, IDispatch* properties, const char16_t* features,
                    VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  return atl::guard([&] {
    CComVariant props(properties);
    if (features) {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, t.PackageMember(u"Window"),
                                               u"showModalDialog", {CComVariant(url), props, CComVariant(features)}));
    } else {
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, t.PackageMember(u"Window"),
                                               u"showModalDialog", {CComVariant(url), props}));
    }
  });
}

}  // namespace

HRESULT CVLTTools::SelectCatalog(IDispatch* pProperties, VARIANT* pvResult) {
  return ModalDialog(*this, u"vlt://{general}/selectcatalog.htm", pProperties, nullptr, pvResult);
}

HRESULT CVLTTools::SelectItem(IDispatch* pProperties, VARIANT* pvResult) {
  return ModalDialog(*this, u"vlt://{general}/selectitem.htm", pProperties, kPickerFeatures, pvResult);
}

HRESULT CVLTTools::ShowHTMLEditorDialog(VARIANT vContent, VARIANT* pvResult) {
  if (!pvResult) return E_POINTER;
  VariantInit(pvResult);
  return atl::guard([&] {
    atl::check(ToolsOf(*this)->ShowHTMLDialog(CComVariant(u"vlt://{general}/tools/htmleditor.htm"), Copy(vContent),
                                              CComVariant(kPickerFeatures), PageWindow(*this), pvResult));
  });
}

HRESULT CVLTTools::GetItemEntityInfo(BSTR bstrItemId, VARIANT vPluginGuid, VARIANT vEntityIndex, IDispatch** ppEntity) {
  if (!ppEntity) return E_POINTER;
  *ppEntity = nullptr;
  return atl::guard([&] {
    vltbase::CEntityItemHelper helper;
    std::u16string id = vlt::bstr_text(bstrItemId);
    if (id.empty())
      helper.SetEntity(vltbase::VariantToString(vPluginGuid), vltbase::VariantToLong(vEntityIndex, -1), Package());
    else
      helper.LoadItem(id, Package());
    CComPtr<IDispatch> info = NewEntity(*this);
    SetField(info, u"page.list", CComVariant(helper.GetListUrl().c_str()));
    SetField(info, u"page.edit", CComVariant(helper.GetEditUrl(id).c_str()));
    SetField(info, u"page.view", CComVariant(helper.GetViewUrl(id).c_str()));
    SetField(info, u"page.preview", CComVariant(helper.GetPreviewUrl(id).c_str()));
    SetField(info, u"page.do", CComVariant(helper.GetDoUrl(id).c_str()));
    SetField(info, u"pagesNode", CComVariant(helper.PagesNode()));
    *ppEntity = info.Detach();
  });
}

HRESULT CVLTTools::GotoItem(BSTR bstrViewType, BSTR bstrItemId, VARIANT vbTabNew, VARIANT vbTabNewActive,
                            VARIANT vTabName, VARIANT vTarget, VARIANT vWebBrowser) {
  return atl::guard([&]() -> HRESULT {
    bool tabNew = vltbase::VariantToBool(vbTabNew, true);
    bool tabNewActive = vltbase::VariantToBool(vbTabNewActive, tabNew);
    CComVariant browserArg;
    VariantCopyInd(&browserArg, &vWebBrowser);
    CComPtr<IDispatch> browser;
    if (browserArg.vt == VT_DISPATCH) {
      browser = browserArg.pdispVal;
    } else {
      CComVariant b;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &b, PackageMember(u"page"), u"WebBrowser");
      if (b.vt == VT_DISPATCH) browser = b.pdispVal;
    }
    std::u16string itemId = vlt::bstr_text(bstrItemId);
    vltbase::CEntityItemHelper helper;
    helper.LoadItem(itemId, Package());
    std::u16string viewType = vlt::bstr_text(bstrViewType);
    CComPtr<IDispatch> page = helper.SelectPage(viewType);
    // Items are opened to be looked at ("view") from lists and the catalog tree; a kind that is
    // looked at in its editor names no page of its own for it.
    if (!page && viewType == u"view") page = helper.SelectPage(u"edit");
    if (!page) return S_FALSE;
    std::u16string pageUrl = Attribute(page, u"url");
    std::u16string url = pageUrl.empty() ? pageUrl : helper.GetActionUrl(pageUrl, itemId);
    bool useDialog = vltbase::VariantToBool(CComVariant(Attribute(page, u"useDialog").c_str()), false);
    std::u16string cls = Attribute(page, u"class");
    std::u16string method = Attribute(page, u"method");
    CComPtr<IDispatch> nav;
    if (useDialog || !cls.empty()) {
      nav = NewEntity(*this);
      SetField(nav, u"viewType", CComVariant(viewType.c_str()));
      SetField(nav, u"itemId", CComVariant(itemId.c_str()));
      SetField(nav, u"tabNew", CComVariant(tabNew));
      SetField(nav, u"tabNewActive", CComVariant(tabNewActive));
      SetField(nav, u"tabName", Copy(vTabName));
      SetField(nav, u"target", Copy(vTarget));
      SetField(nav, u"webBrowser", CComVariant(browser.p));
      SetField(nav, u"page", CComVariant(PackageMember(u"page").p));
      SetField(nav, u"pageNode", CComVariant(page.p));
    }
    if (useDialog) {
      CComVariant ignored;
      atl::check(ToolsOf(*this)->ShowHTMLDialog(CComVariant(url.c_str()), CComVariant(nav.p),
                                                CComVariant(Attribute(page, u"dialogFeatures").c_str()),
                                                vltbase::MissingVariant(), &ignored));
    } else if (cls.empty()) {
      atl::check(ToolsOf(*this)->OpenUrl(CComVariant(url.c_str()), CComVariant(tabNew), CComVariant(tabNewActive),
                                         Copy(vTabName), Copy(vTarget), CComVariant(browser.p)));
    } else {
      CComPtr<IDispatch> handler;
      if (FAILED(handler.CoCreateInstance(cls.c_str(), nullptr, CLSCTX_ALL)) || !handler)
        return atl::SetErrorInfoText(E_FAIL, u"The view handler '" + cls + u"' cannot be created.");
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, method.c_str(),
                                               {CComVariant(nav.p)}));
    }
    return S_OK;
  });
}

HRESULT CVLTTools::GetItemIcon(BSTR bstrPluginGuid, LONG nEntityIndex, BSTR bstrItemId, VARIANT vItemIcon,
                               BSTR* pbstrIcon) {
  if (!pbstrIcon) return E_POINTER;
  *pbstrIcon = nullptr;
  return atl::guard([&] {
    std::u16string guid = vlt::bstr_text(bstrPluginGuid);
    std::u16string key = guid + u":" + vlt::from_utf8(std::to_string(nEntityIndex));
    auto found = m_mapEntityClass.find(key);
    if (found == m_mapEntityClass.end()) {
      CComPtr<IDispatch> object;
      // The GUID reaches an XPath only in the braced GUID form; any other names no entity.
      if (IsGuidText(guid)) {
        CComPtr<IXMLDOMNode> entityNode;
        std::u16string path = u"plugins/plugin[@guid=\"" + guid + u"\"]/entities/entity[@index=\"" +
                              vlt::from_utf8(std::to_string(nEntityIndex)) + u"\"]";
        atl::check(ConfigNode()->selectSingleNode(CComBSTR(path.c_str()), &entityNode));
        CComPtr<IDispatch> entity;
        if (entityNode) entityNode->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&entity));
        std::u16string cls = Attribute(entity, u"class");
        if (!cls.empty()) object.CoCreateInstance(cls.c_str(), nullptr, CLSCTX_ALL);
      }
      found = m_mapEntityClass.emplace(key, object).first;
    }
    CComVariant icon;
    if (found->second) {
      CComVariant page = vltbase::GetPropertyByName(Package(), u"page");
      CComVariant itemIcon;
      VariantCopyInd(&itemIcon, &vItemIcon);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &icon, found->second, u"GetItemIcon",
                                    {CComVariant(bstrItemId ? bstrItemId : u""), itemIcon, page});
      SetErrorInfo(0, nullptr);  // a broken entity class gives the empty icon, not a failure
    }
    std::u16string text = vltbase::VariantToString(icon);
    if (text.empty()) text = u"vlt://images/empty.ico";
    *pbstrIcon = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  });
}

}  // namespace services
