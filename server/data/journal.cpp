// The catalog event journal: the changes of one call, one row per changed thing, under the call's
// cookie, published as one catalog event once the call has committed.
#include <cassert>

#include "ado/jetsql.h"
#include "com/strings.h"
#include "dataagent.h"
#include "events.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace server {

using vlt::ado::Value;

HRESULT CVeskDataAgent::PublishEvent(BSTR pluginGuid, LONG entityIndex, BSTR name, BSTR source, BSTR type,
                                     VARIANT context) {
  if (!inCall_) return S_FALSE;  // nothing is journaled outside a call
  std::u16string plugin = vlt::bstr_text(pluginGuid);
  if (plugin.empty() || entityIndex == -1) return E_INVALIDARG;
  return atl::guard([&] {
    auto guid = [](std::u16string_view what, std::u16string_view v) {
      auto c = vlt::ado::canonical_guid(v);
      if (!c) throw atl::com_error(E_INVALIDARG, std::u16string(what) + u" '" + std::u16string(v) + u"' is not a GUID.");
      return *c;
    };
    CComVariant ctxv;
    VariantCopyInd(&ctxv, &context);
    std::u16string ctx = vltbase::VariantToString(ctxv, kNullGuid);
    if (ctx.empty()) ctx = kNullGuid;
    std::u16string src = vlt::bstr_text(source);
    std::u16string nm = vlt::bstr_text(name);
    std::u16string kind = vlt::bstr_text(type);
    std::vector<Value> key = {Value::text(Cookie()), Value::text(guid(u"The plug-in GUID", plugin)), Value::i4(entityIndex),
                              Value::text(nm), Value::text(guid(u"The source", src))};
    std::u16string context_guid = guid(u"The context", ctx);
    journaled_ = true;
    auto rs = Live().open_recordset(
        u"select * from VLT_CatalogEvent where CookieId=? and PluginGuid=? and EntityIndex=? and Name=? and Source=?", key);
    if (rs->eof()) {
      rs->add_new();
      rs->set_value(rs->find_field(u"CookieId"), key[0]);
      rs->set_value(rs->find_field(u"PluginGuid"), key[1]);
      rs->set_value(rs->find_field(u"EntityIndex"), key[2]);
      rs->set_value(rs->find_field(u"Name"), key[3]);
      rs->set_value(rs->find_field(u"Source"), key[4]);
      rs->set_value(rs->find_field(u"Context"), Value::text(context_guid));
    }
    if (!kind.empty()) {
      long f = rs->find_field(u"Type");
      const Value& cur = rs->value(f);
      std::u16string list = cur.kind == Value::Kind::Text && !cur.s.empty() ? cur.s : u",";
      std::u16string mark = u"," + kind + u",";
      if (vlt::to_lower(list).find(vlt::to_lower(mark)) == std::u16string::npos) list += kind + u",";
      // The change kinds in the order they happened, each once, between commas (",new,save,").
      assert(list.front() == u',' && list.back() == u',');
      rs->set_value(f, Value::text(list));
    }
    rs->update();
    rs->close();
  });
}

void CVeskDataAgent::TakeEventCookie(std::u16string& into) {
  if (cookie_.empty() || !journaled_) return;
  // What was journaled may have been rolled back since: the rows themselves tell.
  CComVariant n, def(0);
  if (FAILED(QueryScalar(u"select count(*) from VLT_CatalogEvent where CookieId=?", {Value::text(cookie_)}, &def, &n)))
    return;
  if (vltbase::VariantToLong(n, 0) != 0) into = cookie_;
}

void CVeskDataAgent::DeleteCookieEvents(const std::u16string& cookie) {
  if (cookie.empty() || !engine_) return;
  try {
    engine_->begin_trans();
    engine_->execute(u"delete from VLT_CatalogEvent where CookieId=?", {Value::text(cookie)});
    engine_->commit_trans();
  } catch (const atl::com_error&) {
  }
}

void PublishCatalogEvent(IUnknown* agentContext, const std::u16string& cookie) {
  if (!EventService(agentContext)) return;
  CComPtr<IDispatch> list = MakeList({CComVariant(cookie.c_str())});
  if (!list) return;
  Publish(agentContext, u"VeltraneGeneral2.EventClassCatalog", CComVariant(list), vltbase::MissingVariant(),
          vltbase::MissingVariant());
}

}  // namespace server
