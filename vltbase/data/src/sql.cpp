#include "vltbase/sql.h"

#include "ado/jetsql.h"
#include "com/strings.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/list_walk.h"

namespace vltbase::sql {

namespace {
[[noreturn]] void Fail(HRESULT hr, std::u16string text) { throw atl::com_error(hr, std::move(text)); }
std::u16string Text(const VARIANT& v) { return VariantToString(v); }
CComVariant Deref(const VARIANT& v) {
  CComVariant out;
  VariantCopyInd(&out, &v);
  return out;
}

// A text passed in as a BSTR laid out in place (length, text, zero): callees only read an
// in-argument and copy what they keep, so names, statements and event names cost no allocation
// per call. Longer texts are allocated as usual.
template <std::size_t kRoom>
class InBstr {
 public:
  explicit InBstr(std::u16string_view n) {
    v_.vt = VT_BSTR;
    if (n.size() < kRoom) {
      b_.bytes = static_cast<std::uint32_t>(n.size() * sizeof(char16_t));
      std::char_traits<char16_t>::copy(b_.text, n.data(), n.size());
      b_.text[n.size()] = 0;
      v_.bstrVal = b_.text;
    } else {
      v_.bstrVal = SysAllocStringLen(n.data(), static_cast<UINT>(n.size()));
      if (!v_.bstrVal) throw atl::com_error(E_OUTOFMEMORY);
      owned_ = true;
    }
  }
  explicit InBstr(const char16_t* n) : InBstr(std::u16string_view(n ? n : u"")) {}
  ~InBstr() {
    if (owned_) SysFreeString(v_.bstrVal);
  }
  InBstr(const InBstr&) = delete;
  InBstr& operator=(const InBstr&) = delete;
  const VARIANT& get() const { return v_; }
  BSTR bstr() const { return v_.bstrVal; }

 private:
  struct {
    std::uint32_t bytes;  // the BSTR's length prefix, right before its text
    char16_t text[kRoom];
  } b_;
  static_assert(sizeof(std::uint32_t) % alignof(char16_t) == 0);
  VARIANT v_{};
  bool owned_ = false;
};
using NameArg = InBstr<60>;
using SqlArg = InBstr<160>;
}  // namespace

std::u16string SqlText(std::u16string_view v) { return vlt::ado::quote(v); }

std::u16string SqlGuid(std::u16string_view v, std::u16string_view what) {
  auto q = vlt::ado::quote_guid(v);
  if (!q) Fail(E_INVALIDARG, std::u16string(what) + u" '" + std::u16string(v) + u"' is not a GUID.");
  return *q;
}

std::u16string CanonicalGuid(std::u16string_view v) {
  auto c = vlt::ado::canonical_guid(v);
  return c ? *c : std::u16string();
}

CComVariant GuidValue(std::u16string_view v, std::u16string_view what) {
  auto c = vlt::ado::canonical_guid(v);
  if (!c) Fail(E_INVALIDARG, std::u16string(what) + u" '" + std::u16string(v) + u"' is not a GUID.");
  return CComVariant(c->c_str());
}

std::u16string SqlGuidList(const std::vector<std::u16string>& ids) {
  std::u16string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += u",";
    out += SqlGuid(id);
  }
  return out;
}

std::u16string Num(long n) { return vlt::from_utf8(std::to_string(n)); }

Db::Db(IVeskData* d) : d_(d) {
  if (!d_) Fail(E_POINTER, u"The plug-in context has no data object.");
}

Db Db::From(IDispatch* d) {
  Db out;
  if (d) d->QueryInterface(IVeskData::iid, reinterpret_cast<void**>(&out.d_));
  return out;
}

IVeskData* Db::need() const {
  if (!d_) Fail(E_POINTER, u"There is no data object (no data file is open).");
  return d_;
}

LONG Db::Execute(const std::u16string& sql) {
  LONG n = 0;
  atl::check(need()->ExecuteNonQuery(SqlArg(sql).bstr(), Missing(), &n));
  return n;
}

void Db::TryExecute(const std::u16string& sql) {
  LONG n = 0;
  need()->ExecuteNonQuery(SqlArg(sql).bstr(), Missing(), &n);
  SetErrorInfo(0, nullptr);
}

CComVariant Db::Scalar(const std::u16string& sql, const VARIANT& def) {
  CComVariant v;
  atl::check(need()->ExecuteScalar(SqlArg(sql).bstr(), def, Missing(), &v));
  return v;
}

CComPtr<_Recordset> Db::Open(const std::u16string& sql) {
  CComPtr<IDispatch> d;
  atl::check(need()->OpenRecordset(SqlArg(sql).bstr(), Missing(), Missing(), Missing(), Missing(), &d));
  CComQIPtr<_Recordset> rs(d);
  if (!rs) Fail(E_NOINTERFACE, u"The data object gave no record set.");
  return rs;
}

namespace {
CComVariant ValueArray(std::initializer_list<CComVariant> values) {
  CComVariant a;
  atl::check(MakeVariantArray(values.begin(), values.size(), &a));
  return a;
}
}  // namespace

LONG Db::Execute(const std::u16string& sql, std::initializer_list<CComVariant> values) {
  LONG n = 0;
  atl::check(need()->ExecuteNonQueryWith(SqlArg(sql).bstr(), ValueArray(values), &n));
  return n;
}

CComPtr<_Recordset> Db::Open(const std::u16string& sql, std::initializer_list<CComVariant> values) {
  CComPtr<IDispatch> d;
  atl::check(need()->OpenRecordsetWith(SqlArg(sql).bstr(), ValueArray(values), Missing(), Missing(), &d));
  CComQIPtr<_Recordset> rs(d);
  if (!rs) Fail(E_NOINTERFACE, u"The data object gave no record set.");
  return rs;
}

CComVariant Db::Scalar(const std::u16string& sql, std::initializer_list<CComVariant> values) {
  CComPtr<_Recordset> rs = Open(sql, values);
  CComVariant v;
  if (!Eof(rs)) atl::check(rs->get_Collect(CComVariant(LONG(0)), &v));
  rs->Close();
  return v;
}

CComPtr<IEntityset> Db::Entityset(const std::u16string& sql, const VARIANT& pageIndex, const VARIANT& pageSize) {
  CComPtr<IDispatch> d;
  atl::check(need()->OpenEntityset(CComBSTR(sql.c_str()), Missing(), pageIndex, pageSize, &d));
  return AsEntityset(d);
}

CComPtr<IEntityset> Db::EntitysetPage(const std::u16string& sql, LONG pageIndex, LONG pageSize, LONG total) {
  CComQIPtr<IVeskData_paging> paging(need());
  if (!paging || pageIndex < 1 || total < 0) return Entityset(sql, CComVariant(pageIndex), CComVariant(pageSize));
  CComPtr<IDispatch> d;
  atl::check(paging->OpenEntitysetPage(CComBSTR(sql.c_str()), pageIndex, pageSize, total, &d));
  return AsEntityset(d);
}

void Db::Publish(const std::u16string& plugin, LONG index, const char16_t* name, const std::u16string& source,
                 const char16_t* type, const VARIANT& context) {
  atl::check(need()->PublishEvent(NameArg(plugin).bstr(), index, NameArg(name).bstr(), NameArg(source).bstr(),
                                  NameArg(type).bstr(), context));
}

CComVariant Db::Value(const char16_t* name, const VARIANT& def) {
  CComVariant v;
  atl::check(need()->get_Item(CComBSTR(name), Missing(), def, &v));
  return v;
}

void Db::SetValue(const char16_t* name, const VARIANT& value) {
  atl::check(need()->put_Item(CComBSTR(name), Missing(), Missing(), value));
}

PageSql::PageSql(IVeskData* d) : r_(CComQIPtr<IVeskData_readonly>(d)) {
  // Without the switch the text cannot be kept from writing: it does not run.
  if (!r_) Fail(E_ACCESSDENIED, u"The data object cannot run outside SQL read-only.");
  atl::check(r_->SetReadOnly(VARIANT_TRUE, &was_));
}

PageSql::~PageSql() { r_->SetReadOnly(was_, nullptr); }

bool Eof(_Recordset* rs) {
  VARIANT_BOOL e = VARIANT_TRUE;
  atl::check(rs->get_EOF(&e));
  return e != VARIANT_FALSE;
}

CComVariant Get(_Recordset* rs, const char16_t* field) {
  CComVariant v;
  atl::check(rs->get_Collect(NameArg(field).get(), &v));
  return v;
}

void Set(_Recordset* rs, const char16_t* field, const VARIANT& v) { atl::check(rs->put_Collect(NameArg(field).get(), v)); }

namespace {
// Entity sets and lists are made for every row a call touches: each thread looks their factory up
// once instead of going through the registry for every object. Libraries stay loaded for the
// life of the process, so a factory kept to the thread's end stays valid.
template <class T>
CComPtr<T> Create(REFCLSID clsid, CComPtr<IClassFactory>& factory) {
  if (!factory)
    atl::check(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IClassFactory::iid, reinterpret_cast<void**>(&factory)));
  CComPtr<T> out;
  atl::check(factory->CreateInstance(nullptr, T::iid, reinterpret_cast<void**>(&out)));
  return out;
}
}  // namespace

CComPtr<IEntityset> NewEntityset(bool withRecord) {
  thread_local CComPtr<IClassFactory> factory;
  CComPtr<IEntityset> es = Create<IEntityset>(CLSID_Entityset, factory);
  if (withRecord) atl::check(es->AddNew());
  return es;
}

CComPtr<IAjaxList> NewList() {
  thread_local CComPtr<IClassFactory> factory;
  return Create<IAjaxList>(CLSID_AjaxList, factory);
}

CComPtr<IEntityset> AsEntityset(IDispatch* d) {
  CComQIPtr<IEntityset> es(d);
  if (!es) Fail(E_POINTER, u"An entity set was expected.");
  return es;
}

CComVariant Field(IEntityset* es, const char16_t* name, const VARIANT& def) {
  CComVariant v;
  if (FAILED(es->get_Item(NameArg(name).get(), def, &v))) return CComVariant(def);
  return v;
}

std::u16string FieldText(IEntityset* es, const char16_t* name) {
  CComVariant v = Field(es, name, CComVariant(u""));
  return IsVariantEmpty(v) ? std::u16string() : VariantToString(v);
}

void SetField(IEntityset* es, const char16_t* name, const VARIANT& v) {
  atl::check(es->put_Item(NameArg(name).get(), Missing(), v));
}

void SetField(IEntityset* es, std::u16string_view name, const VARIANT& v) {
  atl::check(es->put_Item(NameArg(name).get(), Missing(), v));
}

bool AtEnd(IEntityset* es) {
  VARIANT_BOOL e = VARIANT_TRUE;
  atl::check(es->get_End(&e));
  return e != VARIANT_FALSE;
}

std::vector<std::u16string> ToList(const VARIANT& in) {
  CComVariant v = Deref(in);
  std::vector<std::u16string> out;
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    CComQIPtr<IAjaxList> l(v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal);
    if (!l) return out;
    atl::check(ForEachListValue(l.p, [&](const CComVariant& e) { out.push_back(Text(e)); }));
    return out;
  }
  if (IsVariantEmpty(v) || v.vt == VT_ERROR) return out;
  return SplitCommaList(Text(v));
}

void AddTail(IAjaxList* l, const VARIANT& v) {
  LONGLONG pos = 0;
  atl::check(l->AddTail(v, &pos));
}

}  // namespace vltbase::sql
