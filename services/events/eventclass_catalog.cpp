// The catalog event class: each subscription's filters become selections over the journal rows
// of the published cookie; the subscriber is called once with the rows that match, and the
// cookie's rows are deleted after the last delivery.
#include <set>

#include "ado/jetsql.h"
#include "atl/module.h"
#include "com/strings.h"
#include "eventclass_catalog.h"
#include "directcall.h"
#include "eventclasses.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

CComVariant FilterField(IEntityset* f, const char16_t* name, const VARIANT& def) {
  CComVariant v;
  if (FAILED(f->get_Item(CComVariant(name), def, &v))) return CComVariant(def);
  if (v.vt == VT_ERROR || v.vt == VT_EMPTY) return CComVariant(def);
  return v;
}

std::u16string PluginClause(IEntityset* f) {
  std::u16string plugin = vltbase::VariantToString(FilterField(f, u"pluginGuid", CComVariant(u"")));
  LONG index = vltbase::VariantToLong(FilterField(f, u"entityIndex", CComVariant(LONG(-1))), -1);
  if (plugin.empty() || index == -1) return u"";
  return u" and a.PluginGuid=" + vlt::ado::quote(plugin) + u" and a.EntityIndex=" + vlt::from_utf8(std::to_string(index));
}

// A filter's source as the selection's list: quoted ids as given; one bare GUID (the root's
// default, a feed's id) quoted, since unquoted it is no SQL and selected nothing; anything else
// is no list (empty), so that a subscriber's text cannot change what the selection does.
bool IsQuotedList(std::u16string_view s);
std::u16string SourceList(const std::u16string& s) {
  if (vlt::ado::quote_guid(s)) return vlt::ado::quote(s);
  return IsQuotedList(s) ? s : std::u16string();
}

bool IsQuotedList(std::u16string_view s) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && s[i] == u' ') ++i;
  };
  for (;;) {
    blanks();
    if (i >= s.size() || s[i] != u'\'') return false;
    size_t close = s.find(u'\'', i + 1);
    if (close == std::u16string_view::npos) return false;
    i = close + 1;
    blanks();
    if (i == s.size()) return true;
    if (s[i++] != u',') return false;
  }
}

}  // namespace

std::u16string CatalogFilterQuery(IEntityset* f, const std::u16string& cookie) {
  std::u16string name = vltbase::VariantToString(FilterField(f, u"name", CComVariant(u"")));
  std::u16string cookieClause = u" and a.CookieId='" + cookie + u"'";
  std::u16string join, sourceClause;
  if (vlt::iequals(name, u"catalog")) {
    std::u16string source = vltbase::VariantToString(FilterField(f, u"source", CComVariant(u"{00000000-0000-0000-0000-000000000000}")));
    bool all = vltbase::VariantToBool(FilterField(f, u"all", CComVariant(false)), false);
    source = SourceList(source);
    if (source.empty()) return u"";
    if (all) {
      join = u",VLT_CatalogRef b";
      sourceClause = u" and a.Source=b.CatalogId and (b.CatalogIdParent in (" + source + u"))";
    } else {
      sourceClause = u" and a.Source in (" + source + u")";
    }
    return u"select a.id from VLT_CatalogEvent a " + join + u" where a.Name='catalog' " + cookieClause + u" " +
           sourceClause + u" " + PluginClause(f);
  }
  std::u16string event = name;
  bool allDefault = false;
  if (vlt::iequals(name, u"item")) event = u"item";
  if (vlt::iequals(name, u"flag")) event = u"flag", allDefault = true;
  if (vlt::iequals(name, u"log")) event = u"log", allDefault = true;
  std::u16string source = vltbase::VariantToString(FilterField(f, u"source", CComVariant(u"")));
  bool all = vltbase::VariantToBool(FilterField(f, u"all", CComVariant(allDefault)), allDefault);
  if (!source.empty()) {
    source = SourceList(source);
    if (source.empty()) return u"";
  }
  if (all) {
    if (!source.empty()) {
      join = u",VLT_Catalog_Item b";
      sourceClause = u" and a.Source=b.ItemId and (b.CatalogId in (" + source + u"))";
    }
  } else {
    if (source.empty()) return u"";
    sourceClause = u" and a.Source in (" + source + u")";
  }
  return u"select a.id from VLT_CatalogEvent a " + join + u"  where a.Name=" + vlt::ado::quote(event) + u" " + cookieClause + u" " +
         sourceClause + u"  " + PluginClause(f);
}

namespace {

// The texts of a filter reach the journal's selection: every statement runs through the data
// reader, whose SQL may select and nothing else.
class CEventClassCatalog final
    : public atl::Object<CEventClassCatalog, atl::IDispatchImpl<IEventClassCatalog>, IEventClass,
                         atl::IProvideClassInfo2Impl<coclass_EventClassCatalog>> {
 public:
  HRESULT ActionBegin(IDispatch* publication, VARIANT) override {
    return atl::guard([&] {
      if (!pageHelper_) {
        atl::check(pageHelper_.CoCreateInstance(u"VeltraneCore.PageHelper"));
        vltbase::InvokeMemberByName(pageHelper_, u"Initialize", {CComVariant(u"EventClassCatalog")}, vltbase::kInvokeMethod);
        CComVariant o = vltbase::GetPropertyByName(pageHelper_, u"o");
        if (o.vt != VT_DISPATCH || !o.pdispVal) throw atl::com_error(E_POINTER);
        package_ = o.pdispVal;
      }
      cookie_ = vltbase::VariantToString(TakeHead(AsList(publication)));
      // Anyone may publish to this class: a cookie that is no GUID would change the selections.
      if (!IsGuidText(cookie_)) throw atl::com_error(E_INVALIDARG, u"The catalog publication's cookie is not a GUID.");
      // The journal is committed before it is published: one look tells whether its rows are
      // there (waiting for rows that never come would hold a pool thread for nothing).
      Read(u"select CookieId from VLT_CatalogEvent where CookieId='" + cookie_ + u"'");
    });
  }

  HRESULT Action(IDispatch* subscription, IDispatch*, VARIANT, LONG cookie, VARIANT_BOOL* needDiscard) override {
    if (!needDiscard) return E_POINTER;
    *needDiscard = VARIANT_FALSE;
    return atl::guard([&] {
      if (!package_) throw atl::com_error(E_POINTER, u"The catalog event class was not begun.");
      auto list = AsList(subscription);
      CComVariant filters = TakeHead(list);
      CComQIPtr<IEntityset> f(filters.vt == VT_DISPATCH ? filters.pdispVal : nullptr);
      if (!f) throw atl::com_error(E_INVALIDARG, u"The catalog subscription has no filters.");
      std::set<LONG> seen;
      std::u16string ids;
      for (atl::check(f->MoveFirst());; atl::check(f->MoveNext())) {
        VARIANT_BOOL end = VARIANT_TRUE;
        atl::check(f->get_End(&end));
        if (end) break;
        std::u16string sql = CatalogFilterQuery(f, cookie_);
        if (sql.empty()) continue;
        CComQIPtr<IEntityset> rows(Read(sql));
        if (!rows) continue;
        for (atl::check(rows->MoveFirst());; atl::check(rows->MoveNext())) {
          VARIANT_BOOL e = VARIANT_TRUE;
          atl::check(rows->get_End(&e));
          if (e) break;
          CComVariant id;
          atl::check(rows->get_Item(CComVariant(u"id"), vltbase::MissingVariant(), &id));
          LONG n = vltbase::VariantToLong(id, 0);
          if (!seen.insert(n).second) continue;
          if (!ids.empty()) ids += u",";
          ids += vlt::from_utf8(std::to_string(n));
        }
      }
      if (ids.empty()) return;
      CComPtr<IDispatch> rows = Read(u"select * from VLT_CatalogEvent where id in (" + ids + u")");
      auto sys = NewAjaxSystem();
      auto out = NewList(sys, false);
      LONGLONG pos = 0;
      atl::check(out->AddTail(CComVariant(rows), &pos));
      atl::check(out->AddTail(CComVariant(cookie), &pos));
      CComVariant callback = TakeHead(list);
      CallBack(sys, callback, out);
    });
  }

  HRESULT ActionEnd(IDispatch*, VARIANT) override {
    return atl::guard([&] {
      if (!pageHelper_) throw atl::com_error(E_POINTER);
      package_.Release();
      pageHelper_.Release();
      if (IsGuidText(cookie_)) QueueJournalDelete();  // a cookie refused at the begin has no rows
    });
  }

 private:
  // The delivered cookie's rows go through the asynchronous plug-in call on the data thread, as
  // the shell tools' Call_A queues it: the general plug-in's DeleteCatalogEvents runs that one
  // bound delete in its own transaction. Pages' SQL (the data object they are given) stays
  // read-only: the delete is no SQL text of theirs.
  void QueueJournalDelete() {
    static constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;
    CComPtr<IDispatch> events;
    atl::check(CoCreateInstance(kEventService, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&events)));
    QueuePluginCall(events, CComVariant(LONG(0)), u"{00000000-0000-0000-0001-000000000001}", u"DeleteCatalogEvents",
                    {CComVariant(cookie_.c_str())}, vltbase::MissingVariant());
  }

  // The client context's data reader: "OpenEntityset" by name, the SQL its one argument.
  CComPtr<IDispatch> Read(const std::u16string& sql) {
    CComVariant client = vltbase::GetPropertyByName(package_, u"ClientContext");
    if (client.vt != VT_DISPATCH || !client.pdispVal) throw atl::com_error(E_POINTER, u"No client context.");
    CComVariant reader = vltbase::GetPropertyByName(client.pdispVal, u"DataRead");
    if (reader.vt != VT_DISPATCH || !reader.pdispVal) throw atl::com_error(E_POINTER, u"No data reader.");
    CComVariant r = vltbase::InvokeMemberByName(reader.pdispVal, u"OpenEntityset", {CComVariant(sql.c_str())},
                                                vltbase::kInvokeMethod);
    return r.vt == VT_DISPATCH ? CComPtr<IDispatch>(r.pdispVal) : CComPtr<IDispatch>();
  }

  CComPtr<IDispatch> pageHelper_, package_;
  std::u16string cookie_;
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(EventClassCatalog, services::CEventClassCatalog,
                             VLT_EVENT_CLASS_SCRIPT(u"{4CEA1712-A210-4CD3-853A-5DA7CB724EA4}", u"CEventClassCatalog"))
