// The shell tools object's lists of plug-ins, entities, languages, themes, menus, bands, new
// items, web parts, options, toolbars, helps and alerts. The parameterless lists of plug-in
// descriptions are kept in the session values; each builder is a callback of the plug-in walk.
#include <string>

#include "com/strings.h"
#include "tools_support.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/list_walk.h"

namespace services {
namespace {

using tools_support::AddNew;
using tools_support::Child;
using tools_support::ChildrenNamed;
using tools_support::EntitysetOf;
using tools_support::PackageObjects;
using tools_support::PluginFieldUrl;
using tools_support::Put;
using tools_support::Xml;

const CComVariant kEmptyText(u"");


HRESULT ReturnList(IDispatch* list, IDispatch** out) {
  if (!list) return E_POINTER;
  return list->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

CComVariant TextValue(const std::u16string& s) { return CComVariant(s.c_str()); }

// Text fields read as they are; "title" falls back on "text".
void PutTexts(PackageObjects& o, IEntityset* set, IXMLDOMNode* e, std::initializer_list<const char16_t*> fields) {
  for (const char16_t* f : fields) {
    if (std::u16string_view(f) == u"title") {
      std::u16string title = o.Text(e, u"title");
      Put(set, f, TextValue(title.empty() ? o.Text(e, u"text") : title));
    } else {
      Put(set, f, o.Attr(e, f, kEmptyText));
    }
  }
}
void PutUrl(PackageObjects& o, IEntityset* set, IXMLDOMNode* e, const char16_t* field, const std::u16string& guid,
            bool image) {
  Put(set, field, TextValue(PluginFieldUrl(guid, o.Text(e, field), image)));
}

// The element to read: translated and parsed when asked, else as it is.
CComPtr<IXMLDOMNode> Prepared(PackageObjects& o, IXMLDOMNode* e, const std::u16string& guid, bool translate) {
  return translate ? o.TranslateNode(e, guid) : CComPtr<IXMLDOMNode>(e);
}

// ---- plug-ins and entities

bool BuildPluginRow(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                    IDispatch* package, bool) {
  // The system, general, safe and help plug-ins are not listed.
  if (guid.find(u"{00000000-0000-0000-0001-") != std::u16string::npos) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  AddNew(set);
  Put(set, u"pluginGuid", TextValue(guid));
  CComPtr<IXMLDOMNode> info = Child(plugin, u"info");
  Put(set, u"text", TextValue(o.Translate(o.Text(info, u"text"), guid, false)));
  Put(set, u"title", TextValue(o.Translate(o.Text(info, u"title"), guid, false)));
  PutUrl(o, set, info, u"icon", guid, true);
  CComPtr<IXMLDOMNode> capability = Child(plugin, u"capability");
  Put(set, u"enablePluginMenu", capability ? o.Attr(capability, u"enablePluginMenu", CComVariant(true)) : CComVariant(true));
  Put(set, u"showPluginMenu", capability ? o.Attr(capability, u"showPluginMenu", CComVariant(false)) : CComVariant(false));
  CComPtr<IXMLDOMNode> author = Child(plugin, u"author");
  PutTexts(o, set, author, {u"companyName", u"email", u"homepage"});
  return false;
}

void AddEntityRow(PackageObjects& o, IEntityset* set, IXMLDOMNode* entity, const std::u16string& guid) {
  AddNew(set);
  Put(set, u"pluginGuid", TextValue(guid));
  Put(set, u"index", o.Attr(entity, u"index", CComVariant(0L)));
  PutTexts(o, set, entity, {u"name", u"text", u"class"});
  Put(set, u"icon", o.Attr(entity, u"__icon", kEmptyText));
}

bool BuildEntityRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                     IDispatch* package, bool) {
  CComPtr<IXMLDOMNode> entities = Child(plugin, u"entities");
  if (!entities) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  // Translated whatever the walk says: the entity texts hold language placeholders.
  CComPtr<IXMLDOMNode> parsed = o.TranslateNode(entities, guid);
  for (auto& entity : ChildrenNamed(parsed, u"entity")) {
    CComPtr<IXMLDOMNode> capability = Child(entity, u"capability");
    if (capability && !vltbase::VariantToBool(o.Attr(capability, u"enableQuery", CComVariant(true)), false)) continue;
    AddEntityRow(o, set, entity, guid);
  }
  return false;
}

// ---- menus, bands and new items

void AddMenuItemRow(PackageObjects& o, const std::u16string& guid, IEntityset* set, IXMLDOMNode* item) {
  AddNew(set);
  PutTexts(o, set, item, {u"guid", u"name", u"text", u"title"});
  PutUrl(o, set, item, u"imageUrl", guid, true);
  Put(set, u"visible", o.Attr(item, u"visible", CComVariant(true)));
  Put(set, u"__item", TextValue(Xml(item)));
}

bool BuildMenuRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                   IDispatch* package, bool translate) {
  CComPtr<IXMLDOMNode> menu = Child(plugin, u"menu");
  if (!menu) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  for (auto& item : ChildrenNamed(Prepared(o, menu, guid, translate), u"item")) AddMenuItemRow(o, guid, set, item);
  return false;
}

bool BuildNewItemRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                      IDispatch* package, bool translate) {
  CComPtr<IXMLDOMNode> items = Child(plugin, u"new");
  if (!items) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  for (auto& item : ChildrenNamed(Prepared(o, items, guid, translate), u"item")) {
    AddNew(set);
    PutTexts(o, set, item, {u"name", u"text", u"title"});
    PutUrl(o, set, item, u"imageUrl", guid, true);
    PutUrl(o, set, item, u"navigateUrl", guid, false);
    Put(set, u"tabNew", o.Attr(item, u"tabNew", CComVariant(false)));
    Put(set, u"tabNewActive", o.Attr(item, u"tabNewActive", CComVariant(true)));
    Put(set, u"tabName", o.Attr(item, u"tabName", kEmptyText));
    Put(set, u"target", o.Attr(item, u"target", CComVariant(u"_self")));
    Put(set, u"useDialog", o.Attr(item, u"useDialog", CComVariant(false)));
    Put(set, u"dialogFeatures", o.Attr(item, u"dialogFeatures", kEmptyText));
  }
  return false;
}

// ---- web parts, options, toolbars, helps and alerts

bool BuildWebPartGroupRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                           IDispatch* package, bool) {
  CComPtr<IXMLDOMNode> webparts = Child(plugin, u"webparts");
  if (!webparts) return false;
  PackageObjects o(package);
  tools_support::AddWebPartGroups(o.sys, EntitysetOf(list), o.TranslateNode(webparts, guid), guid);
  return false;
}

bool BuildOptionRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                     IDispatch* package, bool translate) {
  CComPtr<IXMLDOMNode> options = Child(plugin, u"options");
  if (!options) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  for (auto& option : ChildrenNamed(Prepared(o, options, guid, translate), u"option")) {
    AddNew(set);
    PutTexts(o, set, option, {u"name", u"guid", u"text", u"title"});
    PutUrl(o, set, option, u"imageUrl", guid, true);
    PutUrl(o, set, option, u"navigateUrl", guid, false);
  }
  return false;
}

bool BuildToolbarRow(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                     IDispatch* package, bool) {
  CComPtr<IXMLDOMNode> toolbar = Child(plugin, u"toolbar");
  if (!toolbar) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  CComPtr<IXMLDOMNode> t = o.TranslateNode(toolbar, guid);
  AddNew(set);
  Put(set, u"pluginGuid", TextValue(guid));
  Put(set, u"progid", o.Attr(t, u"progid", kEmptyText));
  Put(set, u"loadNow", o.Attr(t, u"loadNow", CComVariant(false)));
  Put(set, u"pluginButtons", o.Attr(t, u"pluginButtons", CComVariant(false)));
  Put(set, u"__toolbar", TextValue(Xml(t)));
  return false;
}

bool BuildHelpRow(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                  IDispatch* package, bool) {
  CComPtr<IXMLDOMNode> help = Child(plugin, u"help");
  if (!help) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  CComPtr<IXMLDOMNode> h = o.TranslateNode(help, guid);
  // A level that is not a number reads as an empty value, which counts as 0.
  if (vltbase::VariantToLong(o.Attr(h, u"forLevel", CComVariant(1L)), 0) != 1) return false;
  AddNew(set);
  Put(set, u"pluginGuid", TextValue(guid));
  Put(set, u"src", o.Attr(h, u"src", kEmptyText));
  Put(set, u"__help", TextValue(Xml(h)));
  return false;
}

bool BuildAlertRows(const VARIANT& list, const VARIANT&, const std::u16string& guid, IXMLDOMNode* plugin,
                    IDispatch* package, bool) {
  CComPtr<IXMLDOMNode> alerts = Child(plugin, u"alerts");
  if (!alerts) return false;
  PackageObjects o(package);
  CComPtr<IEntityset> set = EntitysetOf(list);
  for (auto& alert : ChildrenNamed(o.TranslateNode(alerts, guid), u"alert")) {
    AddNew(set);
    PutTexts(o, set, alert, {u"name", u"guid", u"text", u"title"});
    Put(set, u"useData", o.Attr(alert, u"useData", CComVariant(true)));
    Put(set, u"regSectionName", o.Attr(alert, u"regSectionName", kEmptyText));
    Put(set, u"defaultValue", o.Attr(alert, u"defaultValue", CComVariant(false)));
  }
  return false;
}

}  // namespace

// ---- the session-kept lists

#define VLT_SESSION_LIST(member, key, builder)                                   \
  HRESULT CVLTTools::member(IDispatch** ppEntityset) {                           \
    if (!ppEntityset) return E_POINTER;                                           \
    *ppEntityset = nullptr;                                                       \
    return atl::guard([&] { return ReturnList(GetSessionList(key, builder), ppEntityset); }); \
  }

VLT_SESSION_LIST(GetPluginsForToolbar, session_keys::kPluginsForToolbar, BuildPluginRow)
VLT_SESSION_LIST(GetEntities, session_keys::kEntities, BuildEntityRows)
VLT_SESSION_LIST(GetMenuItems, session_keys::kMenuItems, BuildMenuRows)
VLT_SESSION_LIST(GetNewItems, session_keys::kNewItems, BuildNewItemRows)
VLT_SESSION_LIST(GetWebParts, session_keys::kWebParts, BuildWebPartGroupRows)
VLT_SESSION_LIST(GetOptions, session_keys::kOptions, BuildOptionRows)
VLT_SESSION_LIST(GetToolbars, session_keys::kToolbars, BuildToolbarRow)
VLT_SESSION_LIST(GetHelps, session_keys::kHelps, BuildHelpRow)
VLT_SESSION_LIST(GetAlerts, session_keys::kAlerts, BuildAlertRows)
#undef VLT_SESSION_LIST

// The menu list followed by the built-in "today" and "search" bands of the language table.
HRESULT CVLTTools::GetBandItems(IDispatch** ppEntityset) {
  if (!ppEntityset) return E_POINTER;
  *ppEntityset = nullptr;
  return atl::guard([&] {
    CComPtr<IDispatch> bands = SessionList(session_keys::kBandItems, [&] {
      CComPtr<IDispatch> menu = GetSessionList(session_keys::kMenuItems, BuildMenuRows);
      // A list of its own: the menu list stays as it was stored.
      CComPtr<IEntityset> set = tools_support::NewEntityset();
      atl::check(set->CopyFrom(CComVariant(menu.p)));
      atl::check(set->MoveLast());
      PackageObjects o(Package());
      CComVariant texts;
      atl::check(vltbase::InvokeDispatchByName(
          vltbase::kInvokeMethod, false, &texts, o.Language(), u"getValues",
          {CComVariant(u"pageFrame/bands/today,pageFrame/bands/search"), vltbase::MissingVariant(),
           vltbase::MissingVariant(), CComVariant(true)}));
      CComQIPtr<IAjaxList> list(texts.vt == VT_DISPATCH ? texts.pdispVal : nullptr);
      if (!list) atl::check(E_POINTER);
      atl::check(vltbase::ForEachListValue(list.p, [&](const CComVariant& text) {
        CComPtr<IXMLDOMNode> band = o.Parse(o.Translate(vltbase::VariantToString(text), u"", true));
        if (!band) atl::check(E_POINTER);  // a band key missing from the language table
        AddMenuItemRow(o, o.Text(band, u"pluginGuid"), set, band);
      }));
      return set;
    });
    return ReturnList(bands, ppEntityset);
  });
}

// ---- one plug-in's lists, from its translated node; nothing is kept

namespace {
HRESULT PluginList(CVLTTools* self, BSTR guidText, IDispatch** out, PluginWalkCallback builder) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    std::u16string guid = vlt::bstr_text(guidText);
    CComPtr<IXMLDOMNode> node = self->LookupPluginNode(guid);
    PackageObjects o(self->Package());
    CComPtr<IDispatch> d;
    atl::check(o.sys->get_Entityset(&d));
    CComPtr<IEntityset> set = EntitysetOf(CComVariant(d.p));
    builder(CComVariant(d.p), vltbase::MissingVariant(), guid, node, self->Package(), false);
    atl::check(set->MoveFirst());
    return ReturnList(d, out);
  });
}
}  // namespace

HRESULT CVLTTools::GetPluginMenuItems(BSTR bstrPluginGuid, IDispatch** ppEntityset) {
  return PluginList(this, bstrPluginGuid, ppEntityset, BuildMenuRows);
}
HRESULT CVLTTools::GetPluginNewItems(BSTR bstrPluginGuid, IDispatch** ppEntityset) {
  return PluginList(this, bstrPluginGuid, ppEntityset, BuildNewItemRows);
}
HRESULT CVLTTools::GetPluginOptions(BSTR bstrPluginGuid, IDispatch** ppEntityset) {
  return PluginList(this, bstrPluginGuid, ppEntityset, BuildOptionRows);
}

// ---- languages and themes: the system plug-in's own lists, made in the agent on every call

namespace {
HRESULT RemoteList(IDispatch* package, const char16_t* progId, const char16_t* property, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    if (!package) atl::check(E_POINTER);
    CComVariant context = vltbase::GetPropertyByName(package, u"ClientContext");
    if (context.vt != VT_DISPATCH || !context.pdispVal) atl::check(E_POINTER);
    CComVariant remote = vltbase::GetPropertyByName(context.pdispVal, u"RemoteObject");
    if (remote.vt != VT_DISPATCH || !remote.pdispVal) atl::check(E_POINTER);
    CComVariant object;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &object, remote.pdispVal, u"create",
                                             {CComVariant(progId)}));
    if (object.vt != VT_DISPATCH || !object.pdispVal) atl::check(E_POINTER);
    CComPtr<IEntityset> set = EntitysetOf(vltbase::GetPropertyByName(object.pdispVal, property));
    atl::check(set->MoveFirst());
    return ReturnList(set, out);
  });
}
}  // namespace

HRESULT CVLTTools::GetLanguageItems(IDispatch** ppEntityset) {
  return RemoteList(m_spPackage ? m_spPackage.p : nullptr, u"VeltraneSystem.Language", u"enum1766", ppEntityset);
}
HRESULT CVLTTools::GetThemeItems(IDispatch** ppEntityset) {
  return RemoteList(m_spPackage ? m_spPackage.p : nullptr, u"VeltraneSystem.Theme", u"enumThemes", ppEntityset);
}

}  // namespace services
