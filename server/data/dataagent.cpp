#include "dataagent.h"

#include <cctype>
#include <climits>

#include "VeltraneCore.h"
#include "ado/automation.h"
#include "ado/jetsql.h"
#include "atl/module.h"
#include "com/strings.h"
#include "valuestream.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/plugin_helpers.h"

namespace server {

using vlt::ado::Value;

namespace {


[[noreturn]] void Fail(HRESULT hr, std::u16string text) { throw atl::com_error(hr, std::move(text)); }

// The low 16 bits of an ADO setting as callers pass it, or ADO's 3 when it is missing.
int Setting(const VARIANT& v, int def) {
  if (v.vt == VT_ERROR) return def;
  CComVariant d;
  VariantCopyInd(&d, &v);
  if (d.vt == VT_I4 || d.vt == VT_INT) return static_cast<SHORT>(d.lVal & 0xFFFF);
  if (d.vt == VT_I2) return d.iVal;
  return static_cast<SHORT>(vltbase::VariantToLong(d, def) & 0xFFFF);
}

// A 32-bit argument taken as it is (callers pass 4-byte integers); `def` when missing.
LONG Int32(const VARIANT& v, LONG def) {
  CComVariant d;
  VariantCopyInd(&d, &v);
  if (d.vt == VT_ERROR) return def;
  if (d.vt == VT_I4 || d.vt == VT_INT || d.vt == VT_UI4) return d.lVal;
  if (d.vt == VT_I2) return d.iVal;
  return vltbase::VariantToLong(d, def);
}

std::u16string NewGuidText() {
  GUID g;
  CoCreateGuid(&g);
  WCHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf);
}

// Inner table names are pasted into the plug-in's SQL, so outer names must be plain names.
bool PlainName(std::u16string_view n) {
  if (n.empty() || n.size() > 40) return false;
  for (char16_t c : n)
    if (!(c == u'_' || (c < 128 && std::isalnum(static_cast<int>(c))))) return false;
  return true;
}

}  // namespace

// ---- connection

void CVeskDataAgent::SetConnection(IDispatch* connection, bool close) {
  if (connection) {
    connection_ = connection;
    engine_ = vlt::ado::EngineOf(connection);
    baseLevel_ = engine_ ? engine_->level() : 0;
    return;
  }
  if (connection_ && close) {
    if (CComQIPtr<_Connection> c{connection_}) c->Close();
    else vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, connection_, u"Close");
  }
  connection_.Release();
  engine_.reset();
}

HRESULT CVeskDataAgent::GetConnection(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!connection_) return E_FAIL;
  *out = connection_;
  (*out)->AddRef();
  return S_OK;
}

vlt::ado::Connection& CVeskDataAgent::Live() {
  if (!engine_ || !engine_->is_open()) Fail(E_FAIL, u"No data file is open.");
  return *engine_;
}

void CVeskDataAgent::RollbackAll() {
  if (!engine_) return;
  // A nested call shares its outer call's connection: it ends only the levels opened since it
  // got the connection, so that its failure cannot undo the outer call's work.
  while (engine_->level() > baseLevel_) {
    try {
      engine_->rollback_trans();
    } catch (...) {
      return;
    }
  }
}

// ---- helpers

HRESULT CVeskDataAgent::QueryScalar(std::u16string_view sql, const std::vector<Value>& params, const VARIANT* def,
                                    VARIANT* out) {
  return atl::guard([&]() -> HRESULT {
    VariantClear(out);
    auto rs = Live().open_recordset(sql, params, vlt::ado::kOpenForwardOnly, vlt::ado::kLockReadOnly);
    if (rs->eof() || rs->field_count() == 0) {
      if (def && def->vt != VT_ERROR) VariantCopyInd(out, def);
      rs->close();
      return S_FALSE;
    }
    vlt::ado::to_variant(rs->value(0), out);
    rs->close();
    return S_OK;
  });
}

LONG CVeskDataAgent::GetPluginId() {
  if (pluginId_ != -1) return pluginId_;
  CComVariant v, def(0);
  HRESULT hr = QueryScalar(u"select Id from VLT_PluginVersion where PluginGuid=?", {Value::text(pluginGuid_)}, &def, &v);
  if (FAILED(hr)) return -1;
  pluginId_ = vltbase::VariantToLong(v, 0);
  return pluginId_;
}

HRESULT CVeskDataAgent::MapObjectName(std::u16string_view outer, std::u16string& inner) {
  return atl::guard([&]() -> HRESULT {
    auto rs = Live().open_recordset(u"select ObjectNameInner from VLT_PluginObject where PluginID=? and ObjectNameOuter=?",
                                    {Value::i4(GetPluginId()), Value::text(std::u16string(outer))},
                                    vlt::ado::kOpenForwardOnly, vlt::ado::kLockReadOnly);
    if (rs->eof()) {
      rs->close();
      return E_FAIL;
    }
    const Value& v = rs->value(0);
    inner = v.kind == Value::Kind::Text ? v.s : u"";
    rs->close();
    return S_OK;
  });
}

std::u16string CVeskDataAgent::ResolveObjectList(std::u16string_view text, const VARIANT& objects) {
  std::vector<std::u16string> names;
  auto split = [&](std::u16string_view list) {
    for (auto& n : vltbase::SplitCommaList(list, true)) names.push_back(std::move(n));
  };
  if (objects.vt == VT_BSTR) {
    split(vlt::bstr_text(objects.bstrVal));
  } else if (objects.vt == (VT_BYREF | VT_VARIANT) && objects.pvarVal) {
    const VARIANT& in = *objects.pvarVal;
    if (in.vt == VT_BSTR) split(vlt::bstr_text(in.bstrVal));
    else if (in.vt == (VT_ARRAY | VT_VARIANT) && in.parray) {
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(in.parray, 1, &lo);
      SafeArrayGetUBound(in.parray, 1, &hi);
      for (LONG i = lo; i <= hi; ++i) {
        CComVariant e;
        SafeArrayGetElement(in.parray, &i, &e);
        names.push_back(vltbase::VariantToString(e));
      }
    }
  } else if (objects.vt == (VT_BYREF | VT_BSTR) && objects.pbstrVal) {
    split(vlt::bstr_text(*objects.pbstrVal));
  }
  std::vector<std::u16string> inner;
  for (auto& n : names) {
    std::u16string in;
    if (FAILED(MapObjectName(n, in))) break;
    inner.push_back(in);
  }
  std::u16string out(text);
  for (size_t i = 0; i < inner.size(); ++i) {
    std::u16string mark = u"{" + vlt::from_utf8(std::to_string(i)) + u"}";
    for (size_t at = out.find(mark); at != std::u16string::npos; at = out.find(mark, at + inner[i].size()))
      out.replace(at, mark.size(), inner[i]);
  }
  return out;
}

bool CVeskDataAgent::ValueOwner(const VARIANT& guid, std::u16string& owner) const {
  CComVariant g;
  VariantCopyInd(&g, &guid);
  std::u16string text;
  if (!vltbase::IsVariantEmpty(g) && FAILED(vltbase::VariantToStringStrict(g, text))) text.clear();
  // Values stored without a GUID are the calling plug-in's own, not one namespace shared by every
  // plug-in that leaves it out; an agent serving no plug-in acts for the general plug-in.
  if (text.empty()) text = pluginGuid_.empty() ? kGeneralPluginGuid : pluginGuid_;
  auto canon = vlt::ado::canonical_guid(text);
  if (!canon) return false;
  owner = *canon;
  return true;
}

// ---- IVeskData

HRESULT CVeskDataAgent::get_Item(BSTR name, VARIANT guid, VARIANT def, VARIANT* value) {
  if (!value) return E_POINTER;
  return atl::guard([&] {
    CComVariant result;
    bool found = false;
    std::u16string owner;
    if (engine_ && ValueOwner(guid, owner)) {
      try {
        auto rs = Live().open_recordset(u"select ItemValue from VLT_PluginData where PluginGuid=? and ItemName=?",
                                        {Value::text(owner), Value::text(vlt::bstr_text(name))}, vlt::ado::kOpenForwardOnly,
                                        vlt::ado::kLockReadOnly);
        if (!rs->eof() && rs->value(0).kind == Value::Kind::Bytes)
          found = SUCCEEDED(DecodeValue(rs->value(0).bytes, &result));
        rs->close();
      } catch (const atl::com_error&) {
      }
    }
    // Get never fails: without a value the default answers, or nothing.
    if (!found) {
      result.Clear();
      if (def.vt != VT_ERROR) VariantCopyInd(&result, &def);
    }
    VariantClear(value);
    atl::check(result.Detach(value));
  });
}

HRESULT CVeskDataAgent::put_Item(BSTR name, VARIANT guid, VARIANT, VARIANT value) {
  return atl::guard([&] {
    std::u16string owner;
    if (!ValueOwner(guid, owner)) Fail(E_INVALIDARG, u"The plug-in GUID is not a GUID.");
    std::vector<std::uint8_t> bytes;
    if (FAILED(EncodeValue(value, bytes))) Fail(E_FAIL, u"This value cannot be stored.");
    auto rs = Live().open_recordset(u"select * from VLT_PluginData where PluginGuid=? and ItemName=?",
                                    {Value::text(owner), Value::text(vlt::bstr_text(name))});
    long f = rs->find_field(u"ItemValue");
    if (rs->eof()) {
      rs->add_new();
      rs->set_value(rs->find_field(u"PluginGuid"), Value::text(owner));
      rs->set_value(rs->find_field(u"ItemName"), Value::text(vlt::bstr_text(name)));
    }
    rs->set_value(f, Value::blob(std::move(bytes)));
    rs->update();
    rs->close();
  });
}

HRESULT CVeskDataAgent::ExecuteNonQuery(BSTR text, VARIANT objects, LONG* rows) {
  return atl::guard([&] {
    std::u16string sql = ResolveObjectList(vlt::bstr_text(text), objects);
    long n = Live().execute(sql);
    if (rows) *rows = n < 0 ? 0 : n;
  });
}

HRESULT CVeskDataAgent::ExecuteScalar(BSTR text, VARIANT def, VARIANT objects, VARIANT* value) {
  if (!value) return E_POINTER;
  return atl::guard([&]() -> HRESULT {
    std::u16string sql = ResolveObjectList(vlt::bstr_text(text), objects);
    Live();
    CComVariant got;
    HRESULT hr = QueryScalar(sql, {}, &def, &got);
    if (FAILED(hr)) return hr;
    CComVariant d;
    VariantCopyInd(&d, &def);
    CComVariant out;
    if (!vltbase::IsVariantEmpty(got) && !vltbase::IsVariantEmpty(d)) {
      if (FAILED(VariantChangeType(&out, &got, 0, d.vt))) out = got;
    } else if (vltbase::IsVariantEmpty(got) && d.vt != VT_ERROR && d.vt != VT_EMPTY) {
      out = d;
    } else {
      out = got;
    }
    VariantClear(value);
    out.Detach(value);
    return hr;
  });
}

HRESULT CVeskDataAgent::OpenRecordset(BSTR text, VARIANT objects, VARIANT cursor, VARIANT lock, VARIANT,
                                      IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    std::u16string sql = ResolveObjectList(vlt::bstr_text(text), objects);
    auto rs = Live().open_recordset(sql, {}, Setting(cursor, vlt::ado::kOpenStatic), Setting(lock, vlt::ado::kLockOptimistic));
    CComPtr<_Recordset> r;
    atl::check(vlt::ado::CreateRecordsetObject(engine_, std::move(rs), &r));
    r->put_PageSize(2147483647);
    *out = r.Detach();
  });
}

HRESULT CVeskDataAgent::ExecuteNonQueryWith(BSTR text, VARIANT values, LONG* rows) {
  return atl::guard([&] {
    long n = Live().execute(vlt::bstr_view(text), vlt::ado::values_of(values));
    if (rows) *rows = n < 0 ? 0 : n;
  });
}

HRESULT CVeskDataAgent::OpenRecordsetWith(BSTR text, VARIANT values, VARIANT cursor, VARIANT lock, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    auto rs = Live().open_recordset(vlt::bstr_view(text), vlt::ado::values_of(values),
                                    Setting(cursor, vlt::ado::kOpenStatic), Setting(lock, vlt::ado::kLockOptimistic));
    CComPtr<_Recordset> r;
    atl::check(vlt::ado::CreateRecordsetObject(engine_, std::move(rs), &r));
    r->put_PageSize(2147483647);
    *out = r.Detach();
  });
}

HRESULT CVeskDataAgent::AddObject(BSTR name) {
  return atl::guard([&] {
    std::u16string outer = vlt::bstr_text(name);
    if (!PlainName(outer)) Fail(E_INVALIDARG, u"'" + outer + u"' is not a table name (letters, digits and '_').");
    LONG id = GetPluginId();
    auto rs = Live().open_recordset(u"select * from VLT_PluginObject where PluginID=? and ObjectNameOuter=?",
                                    {Value::i4(id), Value::text(outer)});
    if (!rs->eof()) {
      rs->close();
      return;
    }
    rs->add_new();
    rs->set_value(rs->find_field(u"PluginId"), Value::i4(id));
    rs->set_value(rs->find_field(u"ObjectNameOuter"), Value::text(outer));
    rs->set_value(rs->find_field(u"CreateTime"), Value::date(vlt::ado::now_oadate()));
    rs->set_value(rs->find_field(u"ObjectNameInner"), Value::text(outer + u"_" + vlt::from_utf8(std::to_string(id))));
    rs->update();
    rs->close();
  });
}

HRESULT CVeskDataAgent::DeleteObject(BSTR name) {
  return atl::guard([&] {
    Live().execute(u"delete from VLT_PluginObject where PluginID=? and ObjectNameOuter=?",
                   {Value::i4(GetPluginId()), Value::text(vlt::bstr_text(name))});
  });
}

HRESULT CVeskDataAgent::BeginTrans(LONG* level) {
  return atl::guard([&] {
    long l = Live().begin_trans();
    if (level) *level = l;
  });
}
HRESULT CVeskDataAgent::CommitTrans() { return atl::guard([&] { Live().commit_trans(); }); }
HRESULT CVeskDataAgent::RollbackTrans() { return atl::guard([&] { Live().rollback_trans(); }); }

HRESULT CVeskDataAgent::OpenEntityset(BSTR text, VARIANT objects, VARIANT vPageIndex, VARIANT vPageSize, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    *out = Page(ResolveObjectList(vlt::bstr_text(text), objects), Int32(vPageIndex, 0), vPageSize, -1).Detach();
  });
}

HRESULT CVeskDataAgent::OpenEntitysetPage(BSTR text, LONG pageIndex, LONG pageSize, LONG total, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    if (pageIndex < 1 || total < 0) throw atl::com_error(E_INVALIDARG, u"A kept count pages from page 1 and counts from 0.");
    *out = Page(std::u16string(vlt::bstr_text(text)), pageIndex, CComVariant(pageSize), total).Detach();
  });
}

CComPtr<IEntityset> CVeskDataAgent::Page(const std::u16string& sql, LONG page, const VARIANT& vPageSize, long known) {
  LONG size = 0;
  if (page >= 1) {
    size = Int32(vPageSize, -1);
    if (size == -1) {
      // The page size the general plug-in keeps, read from its own values.
      CComVariant v;
      CComBSTR key(u"General.PageSize");
      get_Item(key, CComVariant(kGeneralPluginGuid), vltbase::MissingVariant(), &v);
      size = vltbase::VariantToLong(v, 0);
    }
  }
  long total = 0;
  bool rows = true;
  std::unique_ptr<vlt::ado::Recordset> rs;
  if (page < 1) {
    rs = Live().open_recordset(sql, {}, vlt::ado::kOpenForwardOnly, vlt::ado::kLockReadOnly);
  } else if (size < 1) {
    rs = Live().open_page(sql, 0, 0, &total, known);
    rows = false;
  } else {
    // The page alone is read, and the selection counted: a late page costs no more than the first.
    long long skip = static_cast<long long>(page - 1) * size;
    rs = Live().open_page(sql, skip > LONG_MAX ? LONG_MAX : static_cast<long>(skip), size, &total, known);
    if (known < 0 && skip >= total) rows = false;  // past the end
  }
  CComPtr<IEntityset> es;
  atl::check(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                              reinterpret_cast<void**>(&es)));
  atl::check(es->put_RealRecordCount(page >= 1 ? total : 0));
  atl::check(es->put_PageSize(page >= 1 ? size : 0));
  if (rows) {
    CComPtr<_Recordset> r;
    atl::check(vlt::ado::CreateRecordsetObject(engine_, std::move(rs), &r));
    atl::check(r->put_PageSize(page >= 1 ? size : 2147483647));
    CComVariant src(static_cast<IDispatch*>(r));
    atl::check(es->Open(src));
    r->Close();
  }
  return es;
}

// ---- IVeskData_helper

HRESULT CVeskDataAgent::SetReadOnly(VARIANT_BOOL on, VARIANT_BOOL* was) {
  return atl::guard([&] {
    auto& c = Live();
    if (was) *was = c.read_only() ? VARIANT_TRUE : VARIANT_FALSE;
    c.set_read_only(on != VARIANT_FALSE);
  });
}

HRESULT CVeskDataAgent::InitPluginGuid(BSTR guid) {
  if (!bound_) {
    pluginGuid_ = vlt::bstr_text(guid);
    if (auto c = vlt::ado::canonical_guid(pluginGuid_)) pluginGuid_ = *c;
    bound_ = true;
  }
  return S_OK;
}

HRESULT CVeskDataAgent::UninitPluginGuid() {
  pluginId_ = -1;
  bound_ = false;
  return S_OK;
}

void CVeskDataAgent::NewCookie() {
  inCall_ = true;
  cookie_.clear();
  journaled_ = false;
}

const std::u16string& CVeskDataAgent::Cookie() {
  if (inCall_ && cookie_.empty()) cookie_ = NewGuidText();
  return cookie_;
}


// ---- CVeskData

IVeskData* CVeskData::F() {
  if (inner_) return inner_;
  if (!unbound_) {
    CComPtr<CVeskDataAgent> a;
    atl::CreateInstance(a);
    unbound_ = static_cast<IVeskData*>(static_cast<IVeskDataAgent*>(a.p));
  }
  return unbound_;
}

}  // namespace server

VLT_OBJECT_ENTRY_AUTO(VeskDataAgent, server::CVeskDataAgent)
