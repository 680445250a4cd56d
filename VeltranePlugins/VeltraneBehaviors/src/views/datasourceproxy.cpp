#include "datasourceproxy.h"

#include <algorithm>

#include "behaviors/services.h"
#include "com/strings.h"
#include "msxml/com.h"

namespace vlt::behaviors {
namespace {

constexpr IID kRecordsetIid = "00000556-0000-0010-8000-00AA006D2EA4"_guid;

}  // namespace

void CDataSourceProxy::SetSource(IDispatch* source, IDispatch* package) {
  m_spSource = source;
  m_spPackage = package;
  m_spEntityset.Release();
  m_spRecordset.Release();
  m_spFirstNode.Release();
  m_spCurrentNode.Release();
  m_scriptIds.clear();
  kind_ = Kind::None;
  if (!source) return;
  if (CComPtr<IEntityset> set = As<IEntityset>(source)) {
    m_spEntityset = set;
    kind_ = Kind::Entityset;
    return;
  }
  CComPtr<IUnknown> rs;
  if (SUCCEEDED(source->QueryInterface(kRecordsetIid, reinterpret_cast<void**>(&rs))) && rs) {
    m_spRecordset = As<IDispatch>(rs);
    kind_ = Kind::Recordset;
    return;
  }
  if (CComPtr<IXMLDOMNode> node = As<IXMLDOMNode>(source)) {
    m_spFirstNode = source;
    m_spCurrentNode = source;
    kind_ = Kind::Xml;
    return;
  }
  kind_ = Kind::Script;
}

// Called once per record and value: each member is looked up by name once per source.
CComVariant CDataSourceProxy::ScriptCall(const char16_t* name, std::initializer_list<VARIANT> args) {
  std::u16string_view key(name);
  auto it = std::find_if(m_scriptIds.begin(), m_scriptIds.end(), [&](const auto& e) { return e.first == key; });
  DISPID id;
  if (it != m_scriptIds.end()) {
    id = it->second;
  } else {
    std::u16string n(key);
    LPOLESTR names[] = {n.data()};
    atl::check(m_spSource->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id));
    m_scriptIds.emplace_back(key, id);
  }
  CComVariant result;
  atl::check(vltbase::InvokeDispatchById(vltbase::kInvokeMethod, &result, m_spSource, id,
                                         static_cast<UINT>(args.size()), args.begin()));
  return result;
}

// "pageCount" and "rowCount" are properties or methods without arguments.
CComVariant CDataSourceProxy::ScriptValue(const char16_t* name) {
  CComVariant v;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethodOrGet, false, &v, m_spSource, name);
  atl::check(hr);
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    // A script function read as a property: call it.
    CComVariant r;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, m_spSource, name))) return r;
  }
  return v;
}

CComVariant CDataSourceProxy::GetValue(std::u16string_view name, const VARIANT* def) {
  CComVariant v;
  // The name as a BSTR laid out in place: a borrowed argument, read for the call only.
  vlt::TempBstr text(name);
  VARIANT key;
  key.vt = VT_BSTR;
  key.bstrVal = text.get();
  try {
    switch (kind_) {
      case Kind::Entityset:
        if (FAILED(m_spEntityset->get_Item(key, MissingVariant(), &v))) v.Clear();
        break;
      case Kind::Recordset:
        if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, m_spRecordset, u"Collect", {key})))
          v.Clear();
        break;
      case Kind::Xml:
        if (m_spCurrentNode)
          v = Package(m_spPackage).Attr(m_spCurrentNode, std::u16string(name).c_str(), def ? *def : MissingVariant());
        break;
      case Kind::Script:
        v = ScriptCall(u"getItem", {key});
        break;
      case Kind::None:
        break;
    }
  } catch (...) {
    v.Clear();
  }
  if (vltbase::IsVariantEmpty(v)) {
    if (def && !vltbase::IsVariantEmpty(*def)) return CComVariant(*def);
    return CComVariant(u"");
  }
  return v;
}

void CDataSourceProxy::PutValue(const std::u16string& name, const VARIANT& value) {
  switch (kind_) {
    case Kind::Entityset:
      atl::check(m_spEntityset->put_Item(CComVariant(name.c_str()), MissingVariant(), value));
      break;
    case Kind::Recordset:
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, m_spRecordset, u"Collect",
                                               {CComVariant(name.c_str()), value}));
      break;
    case Kind::Xml:
      if (m_spCurrentNode) Package(m_spPackage).SetAttr(m_spCurrentNode, name.c_str(), value);
      break;
    case Kind::Script:
      ScriptCall(u"putItem", {CComVariant(name.c_str()), value});
      break;
    case Kind::None:
      break;
  }
}

void CDataSourceProxy::MoveFirst() {
  switch (kind_) {
    case Kind::Entityset: atl::check(m_spEntityset->MoveFirst()); break;
    case Kind::Recordset: Call(m_spRecordset, u"MoveFirst"); break;
    case Kind::Xml: m_spCurrentNode = m_spFirstNode; break;
    case Kind::Script: ScriptCall(u"moveFirst"); break;
    case Kind::None: break;
  }
}

bool CDataSourceProxy::MoveNext() {
  switch (kind_) {
    case Kind::Entityset: atl::check(m_spEntityset->MoveNext()); return true;
    case Kind::Recordset: Call(m_spRecordset, u"MoveNext"); return true;
    case Kind::Xml:
      if (m_spCurrentNode) m_spCurrentNode = QueryDispatchIn(Prop(m_spCurrentNode, u"nextSibling"));
      return true;
    case Kind::Script: return vltbase::VariantToBool(ScriptCall(u"moveNext"), false);
    case Kind::None: return false;
  }
  return false;
}

bool CDataSourceProxy::IsEnd() {
  switch (kind_) {
    case Kind::Entityset: {
      VARIANT_BOOL end = VARIANT_TRUE;
      atl::check(m_spEntityset->get_End(&end));
      return end != VARIANT_FALSE;
    }
    case Kind::Recordset: return vltbase::VariantToBool(Prop(m_spRecordset, u"EOF"), true);
    case Kind::Xml: return !m_spCurrentNode;
    case Kind::Script: return vltbase::VariantToBool(ScriptCall(u"end"), true);
    case Kind::None: return true;
  }
  return true;
}

void CDataSourceProxy::GetCounts(LONG& pageCount, LONG& rowCount) {
  pageCount = rowCount = 0;
  switch (kind_) {
    case Kind::Entityset:
      atl::check(m_spEntityset->get_PageCount(&pageCount));
      atl::check(m_spEntityset->get_RealRecordCount(&rowCount));
      break;
    case Kind::Recordset:
      pageCount = PropLong(m_spRecordset, u"PageCount");
      rowCount = PropLong(m_spRecordset, u"RecordCount");
      break;
    case Kind::Xml: {
      // A run of nodes is one page of all its nodes unless the first node says otherwise: a node
      // has no counting members, and paging a list bound to XML must not fail for that.
      LONG n = 0;
      for (CComPtr<IDispatch> c = m_spFirstNode; c; c = QueryDispatchIn(Prop(c, u"nextSibling")))
        if (PropLong(c, u"nodeType") == 1) ++n;
      Package pkg(m_spPackage);
      rowCount = pkg.AttrLong(m_spFirstNode, u"rowCount", n);
      pageCount = pkg.AttrLong(m_spFirstNode, u"pageCount", rowCount > 0 ? 1 : 0);
      break;
    }
    case Kind::Script:
      pageCount = vltbase::VariantToLong(ScriptValue(u"pageCount"), 0);
      rowCount = vltbase::VariantToLong(ScriptValue(u"rowCount"), 0);
      break;
    case Kind::None:
      break;
  }
  if (pageCount < 0) pageCount = 0;
  if (rowCount < 0) rowCount = 0;
}

LONGLONG CDataSourceProxy::GetBookmark() {
  if (kind_ != Kind::Entityset) return 0;
  CComVariant v;
  atl::check(m_spEntityset->get_Bookmark(&v));
  return vltbase::VariantToLongLong(v, 0);
}

void CDataSourceProxy::SetBookmark(LONGLONG bookmark) {
  if (kind_ != Kind::Entityset) return;
  CComVariant v;
  v.vt = VT_I8;
  v.llVal = bookmark;
  atl::check(m_spEntityset->put_Bookmark(v));
}

void CDataSourceProxy::Swap(LONGLONG bookmark) {
  if (kind_ != Kind::Entityset) return;
  CComVariant v;
  v.vt = VT_I8;
  v.llVal = bookmark;
  atl::check(m_spEntityset->Swap(v));
}

void CDataSourceProxy::Replace(const VARIANT& data) {
  if (kind_ == Kind::Entityset) atl::check(m_spEntityset->Replace(data));
}

void CDataSourceProxy::InsertBefore(const VARIANT& data, LONGLONG bookmark) {
  if (kind_ != Kind::Entityset) return;
  CComVariant b;
  b.vt = VT_I8;
  b.llVal = bookmark;
  atl::check(m_spEntityset->InsertBefore(data, b));
}

void CDataSourceProxy::Delete() {
  if (kind_ == Kind::Entityset) atl::check(m_spEntityset->Delete());
  else if (kind_ == Kind::Recordset) Call(m_spRecordset, u"Delete", {I4(1)});
}

HRESULT CDataSourceProxy::get___Value(VARIANT vItemName, VARIANT vDefaultValue, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  return atl::guard(
      [&]() -> HRESULT { return GetValue(vltbase::VariantToString(vItemName), &vDefaultValue).Detach(result); });
}

HRESULT CDataSourceProxy::put___Value(VARIANT vItemName, VARIANT, VARIANT value) {
  return atl::guard([&] { PutValue(vltbase::VariantToString(vItemName), value); });
}

HRESULT CDataSourceProxy::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  std::u16string name(vlt::view(names[0]));
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  auto it = m_mapIdByName.find(name);
  if (it != m_mapIdByName.end()) {
    ids[0] = it->second;
    return S_OK;
  }
  DISPID id = m_nNextDispId++;
  m_mapIdByName.emplace(name, id);
  m_mapNameById.emplace(id, name);
  ids[0] = id;
  return S_OK;
}

HRESULT CDataSourceProxy::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excep, UINT* argErr) {
  // A template's read of a value, entity('Name'[, default]), with a name given as text: what the
  // general dispatch of get___Value gives, without its copies of the arguments and the value.
  if (id == DISPID_VALUE && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) &&
      !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && params && params->cNamedArgs == 0 &&
      (params->cArgs == 1 || params->cArgs == 2) && params->rgvarg[params->cArgs - 1].vt == VT_BSTR &&
      !(params->rgvarg[0].vt & VT_BYREF)) {
    if (result) VariantInit(result);
    return atl::guard([&]() -> HRESULT {
      CComVariant missing = MissingVariant();
      CComVariant v = GetValue(vlt::bstr_view(params->rgvarg[params->cArgs - 1].bstrVal),
                               params->cArgs == 2 ? &params->rgvarg[0] : &missing);
      return result ? v.Detach(result) : S_OK;
    });
  }
  auto it = m_mapNameById.find(id);
  if (it == m_mapNameById.end())
    return atl::IDispatchImpl<IDataSourceProxy>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  const std::u16string& name = it->second;
  UINT n = params ? params->cArgs : 0;
  // The arguments come last first; a put's value is the named DISPID_PROPERTYPUT argument.
  auto arg = [&](UINT i) -> VARIANT {
    VARIANT out;
    VariantInit(&out);
    VariantCopyInd(&out, &params->rgvarg[n - 1 - i]);
    return out;
  };
  return atl::guard([&]() -> HRESULT {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (n != 1 && n != 2) return E_INVALIDARG;
      // The value is the first in the array (the named put argument).
      CComVariant value;
      VariantCopyInd(&value, &params->rgvarg[0]);
      PutValue(name, value);
      return S_OK;
    }
    if (n > 1) return E_INVALIDARG;
    CComVariant def;
    if (n == 1) {
      VARIANT a = arg(0);
      def.Attach(&a);
    }
    CComVariant v = GetValue(name, n == 1 ? &def : nullptr);
    return result ? v.Detach(result) : S_OK;
  });
}

}  // namespace vlt::behaviors
