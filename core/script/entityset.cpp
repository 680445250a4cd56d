#include "entityset.h"

#include <cmath>

#include "ajax_list.h"
#include "byvalue.h"
#include "entityset_xml.h"
#include "memory_stream.h"
#include "variant_stream.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"
#include "vltbase/list_walk.h"

namespace vlt::core {

using vltbase::MissingVariant;

namespace {

// ADO's _Recordset, the load source of rows.
constexpr IID kIID_Recordset = "00000556-0000-0010-8000-00AA006D2EA4"_guid;

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

CComVariant I2(SHORT v) {
  CComVariant r;
  r.vt = VT_I2;
  r.iVal = v;
  return r;
}

// The value bits of whatever a stream item decoded to (its low 32 bits).
LONG LowBits(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: case VT_BOOL: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_EMPTY: case VT_NULL: return 0;
    default: return static_cast<LONG>(v.llVal & 0xFFFFFFFF);
  }
}

}  // namespace

HRESULT CreateByValueObject(REFCLSID clsid, IUnknown** out) {
  *out = nullptr;
  if (clsid == CLSID_Entityset) {
    CComPtr<CEntityset> p;
    HRESULT hr = atl::CreateInstance(p);
    if (FAILED(hr)) return hr;
    *out = static_cast<IEntityset*>(p.Detach());
    return S_OK;
  }
  if (clsid == CLSID_AjaxList) return CreateAjaxList(out);
  return E_ACCESSDENIED;  // a stream does not choose which class runs
}

// ---- dispatch with dynamic field ids

HRESULT CEntityset::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  if (!names || !ids || count == 0) return E_POINTER;
  HRESULT hr = atl::DispGetIDsOfNames(IEntityset::typeinfo(), names, count, ids);
  if (hr != DISP_E_UNKNOWNNAME) return hr;
  std::u16string name(vlt::view(names[0]));
  auto it = idsByName_.find(name);
  DISPID id;
  if (it != idsByName_.end()) {
    id = it->second;
  } else {
    id = ++nextDynamicId_;
    idsByName_.emplace(name, id);
    namesById_.emplace(id, name);
  }
  ids[0] = id;
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT CEntityset::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) {
  auto it = namesById_.find(id);
  if (it == namesById_.end())
    return atl::DispInvokeFast(IEntityset::typeinfo(), static_cast<IEntityset*>(this), id, flags, params, result, excep,
                               argErr);
  CComVariant key(it->second);
  if (flags & DISPATCH_PROPERTYGET) {
    CComVariant value;
    HRESULT hr = store_.GetField(key, CComVariant(), &value);
    if (FAILED(hr)) return hr;
    if (result) value.Detach(result);
    return S_OK;
  }
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && params && params->cArgs == 1)
    return store_.PutField(key, params->rgvarg[0]);
  return E_FAIL;
}

// ---- fields and cursor

HRESULT CEntityset::get_Item(VARIANT VarKey, VARIANT vDefaultValue, VARIANT* result) {
  if (!result) return E_POINTER;
  return store_.GetField(VarKey, vDefaultValue, result);
}

HRESULT CEntityset::put_Item(VARIANT VarKey, VARIANT, VARIANT value) {
  return atl::guard([&] { return store_.PutField(VarKey, value); });
}

HRESULT CEntityset::get_Begin(VARIANT_BOOL* result) { return atl::SetOut(result, Bool(store_.IsBegin())); }

HRESULT CEntityset::get_End(VARIANT_BOOL* result) { return atl::SetOut(result, Bool(store_.IsEnd())); }

HRESULT CEntityset::get_RecordCount(LONG* result) { return atl::SetOut(result, store_.GetCount()); }

HRESULT CEntityset::AddNew() { return atl::guard([&] { return store_.AddNew(); }); }
HRESULT CEntityset::AddNewBefore() { return atl::guard([&] { return store_.AddNewBefore(); }); }

HRESULT CEntityset::Delete() {
  store_.DeleteCurrent();
  return S_OK;
}

HRESULT CEntityset::MoveNext() {
  store_.MoveNext();
  return S_OK;
}
HRESULT CEntityset::MovePrevious() {
  store_.MovePrevious();
  return S_OK;
}
HRESULT CEntityset::MoveFirst() {
  store_.MoveFirst();
  return S_OK;
}
HRESULT CEntityset::MoveLast() {
  store_.MoveLast();
  return S_OK;
}

HRESULT CEntityset::get_Fields(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  CEntityRecord* rec = nullptr;
  HRESULT hr = store_.GetCurrentDictionary(&rec);
  if (FAILED(hr)) return Error(u"The entity set has no current record", hr);
  *result = static_cast<IDictionary*>(rec);
  return S_OK;
}

HRESULT CEntityset::get__NewEnum(IUnknown** result) {
  if (!result) return E_POINTER;
  return atl::guard([&] { return store_.GetFieldEnum(result); });
}

HRESULT CEntityset::Remove(VARIANT vKey) { return atl::guard([&] { return store_.RemoveField(vKey); }); }
HRESULT CEntityset::RemoveAll() { return atl::guard([&] { return store_.ClearFields(); }); }

HRESULT CEntityset::NewGuid(BSTR* result) {
  if (!result) return E_POINTER;
  GUID g;
  OLECHAR text[40];
  if (FAILED(CoCreateGuid(&g)) || StringFromGUID2(g, text, 40) == 0) {
    *result = SysAllocString(u"");
  } else {
    *result = SysAllocString(text);
  }
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEntityset::EmptyGuid(BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocString(u"{00000000-0000-0000-0000-000000000000}");
  return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEntityset::get_RealRecordCount(LONG* result) { return atl::SetOut(result, realRecordCount_); }
HRESULT CEntityset::put_RealRecordCount(LONG value) {
  realRecordCount_ = value;
  return S_OK;
}
HRESULT CEntityset::get_PageSize(LONG* result) { return atl::SetOut(result, pageSize_); }
HRESULT CEntityset::put_PageSize(LONG value) {
  pageSize_ = value;
  return S_OK;
}
HRESULT CEntityset::get_PageCount(LONG* result) {
  return atl::SetOut(result, pageSize_ <= 0 ? 0 : static_cast<LONG>(std::ceil(static_cast<double>(realRecordCount_) / pageSize_)));
}
HRESULT CEntityset::get_AsDCOM(VARIANT_BOOL* result) { return atl::SetOut(result, asDCOM_); }
HRESULT CEntityset::put_AsDCOM(VARIANT_BOOL value) {
  asDCOM_ = value;
  return S_OK;
}
HRESULT CEntityset::get_MarshalBookmark(VARIANT_BOOL* result) { return atl::SetOut(result, marshalBookmark_); }
HRESULT CEntityset::put_MarshalBookmark(VARIANT_BOOL value) {
  marshalBookmark_ = value;
  return S_OK;
}

HRESULT CEntityset::GetAttribute(VARIANT VarKey, VARIANT vDefaultValue, VARIANT* result) {
  return get_Item(VarKey, vDefaultValue, result);
}

HRESULT CEntityset::SetAttribute(VARIANT VarKey, VARIANT value) {
  return put_Item(VarKey, MissingVariant(), value);
}

HRESULT CEntityset::Close() {
  store_.RemoveAll();
  return S_OK;
}

HRESULT CEntityset::Dispose() { return Close(); }

HRESULT CEntityset::get_FieldList(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    std::vector<CComVariant> names;
    int count = 0;
    HRESULT hr = store_.GetFieldNames(names, &count);
    if (FAILED(hr)) return Error(u"The entity set has no current record", hr);
    return CreateAjaxListOf(names, result);
  });
}

HRESULT CEntityset::Sort(VARIANT vKey, VARIANT vOrder, VARIANT vbIgnoreCase, VARIANT vLCID) {
  return atl::guard([&] { return store_.Sort(vKey, vOrder, vbIgnoreCase, vLCID); });
}

HRESULT CEntityset::get_Bookmark(VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  result->vt = VT_I8;
  result->llVal = store_.GetBookmark();
  return S_OK;
}

HRESULT CEntityset::put_Bookmark(VARIANT value) {
  store_.SetBookmark(vltbase::VariantToLongLong(value, 0));
  return S_OK;
}

HRESULT CEntityset::Swap(VARIANT vBookmarkOther) { return store_.Swap(vltbase::VariantToLongLong(vBookmarkOther, 0)); }

// ---- copying

HRESULT CEntityset::CopyFrom(VARIANT vSource) {
  return atl::guard([&]() -> HRESULT {
    CComQIPtr<IEntityset> source(vSource.vt == VT_DISPATCH ? vSource.pdispVal : nullptr);
    if (!source) return Error(u"CopyFrom needs an entity set", E_INVALIDARG);
    CComPtr<IStream> mem;
    HRESULT hr = CreateMemoryStream(&mem);
    if (FAILED(hr)) return hr;
    CComVariant dest(static_cast<IUnknown*>(mem.p));
    hr = source->Save(dest);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER zero{};
    hr = mem->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    return Open(dest);
  });
}

HRESULT CEntityset::CopyRecordFrom(IEntityset* source) {
  CComPtr<IDispatch> listDisp;
  HRESULT hr = source->get_FieldList(&listDisp);
  if (FAILED(hr)) return hr;
  CComQIPtr<IAjaxList> list(listDisp);
  if (!list) return E_FAIL;
  return vltbase::ForEachListValue(list.p, [&](const CComVariant& name) {
    CComVariant value;
    HRESULT got = source->get_Item(name, MissingVariant(), &value);
    if (SUCCEEDED(got)) store_.PutField(name, value);  // a failed put does not stop the copy
    return got;
  });
}

HRESULT CEntityset::Replace(VARIANT vData) {
  return atl::guard([&]() -> HRESULT {
    CComQIPtr<IEntityset> source(vData.vt == VT_DISPATCH ? vData.pdispVal : nullptr);
    if (!source) return Error(u"Replace needs an entity set", E_INVALIDARG);
    store_.ClearFields();
    return CopyRecordFrom(source);
  });
}

HRESULT CEntityset::InsertBefore(VARIANT vData, VARIANT vBookmarkRef) {
  return atl::guard([&]() -> HRESULT {
    LONGLONG before = vltbase::VariantToLongLong(vBookmarkRef, -1);
    if (vData.vt == VT_I8) {
      if (vData.llVal == 0) return Error(u"InsertBefore needs a bookmark", E_INVALIDARG);
      return store_.MoveRecordBefore(vData.llVal, before);
    }
    CComQIPtr<IEntityset> source(vData.vt == VT_DISPATCH ? vData.pdispVal : nullptr);
    if (!source) return Error(u"InsertBefore needs an entity set or a bookmark", E_INVALIDARG);
    HRESULT hr = store_.AddNewAt(before);
    if (FAILED(hr)) return hr;
    return CopyRecordFrom(source);
  });
}

HRESULT CEntityset::CombineNameValuePairs(VARIANT vParams, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    LONG codePage = -1;
    std::u16string delimiter = u"&";
    if (vParams.vt == VT_DISPATCH && vParams.pdispVal) {
      CComQIPtr<IEntityset> params(vParams.pdispVal);
      if (!params) return E_NOINTERFACE;
      CComVariant cp, delim;
      params->get_Item(CComVariant(u"codePage"), CComVariant(-1), &cp);
      params->get_Item(CComVariant(u"delimiter"), CComVariant(u"&"), &delim);
      HRESULT hr = vltbase::VariantToLongStrict(cp, codePage, -1);
      if (FAILED(hr)) return Error(u"codePage must be a number", hr);
      hr = vltbase::VariantToStringStrict(delim, delimiter, u"&");
      if (FAILED(hr)) return Error(u"delimiter must be a text", hr);
    }
    HRESULT hr = store_.CombineNameValuePairs(codePage, delimiter, result);
    if (hr == E_FAIL) return Error(u"The entity set has no current record", hr);
    return hr;
  });
}

HRESULT CEntityset::Each(IDispatch* pMethod, VARIANT vContext, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  return atl::guard([&]() -> HRESULT {
    store_.MoveFirst();
    CComVariant self(static_cast<IDispatch*>(static_cast<IEntityset*>(this)));
    while (store_.Current()) {
      CComVariant r;
      HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, pMethod, nullptr, {self, vContext});
      if (FAILED(hr)) return hr;
      if (vltbase::VariantToBool(r, false)) {
        *result = VARIANT_FALSE;
        return S_OK;
      }
      store_.MoveNext();
    }
    *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT CEntityset::get_Length(LONG* result) {
  if (!result) return E_POINTER;
  int n = 0;
  HRESULT hr = store_.GetFieldCount(&n);
  *result = n;
  return hr;
}

HRESULT CEntityset::isEnd(VARIANT_BOOL* result) { return get_End(result); }
HRESULT CEntityset::isBegin(VARIANT_BOOL* result) { return get_Begin(result); }
HRESULT CEntityset::getCount(LONG* result) { return get_RecordCount(result); }

// ---- serialised forms

HRESULT CEntityset::Open(VARIANT vSource) {
  return atl::guard([&]() -> HRESULT {
    if (vSource.vt == VT_DISPATCH && vSource.pdispVal) {
      CComPtr<IDispatch> recordset;
      if (SUCCEEDED(vSource.pdispVal->QueryInterface(kIID_Recordset, reinterpret_cast<void**>(&recordset))))
        return LoadFromRecordset(recordset);
      if (IsXmlNode(vSource.pdispVal)) return LoadRecordFromXml(store_, vSource.pdispVal);
      CComQIPtr<IDispatchEx> ex(vSource.pdispVal);
      if (ex) return LoadFromScriptObject(ex);
      return Error(u"Open needs a stream, an XML node, a recordset or a script object", E_INVALIDARG);
    }
    if (vSource.vt == VT_UNKNOWN && vSource.punkVal) {
      CComPtr<IStream> stm;
      HRESULT hr = vSource.punkVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&stm));
      if (FAILED(hr)) return hr;
      return LoadFromStream(stm);
    }
    return Error(u"Open needs a stream, an XML node, a recordset or a script object", E_INVALIDARG);
  });
}

HRESULT CEntityset::Save(VARIANT vDest) {
  return atl::guard([&]() -> HRESULT {
    if (vDest.vt == VT_DISPATCH && vDest.pdispVal) {
      if (!IsXmlNode(vDest.pdispVal)) return Error(u"Save needs a stream or an XML node", E_INVALIDARG);
      HRESULT hr = SaveRecordToXml(store_, vDest.pdispVal);
      if (hr == E_FAIL) return Error(u"The entity set has no current record", hr);
      return hr;
    }
    if (vDest.vt == VT_UNKNOWN && vDest.punkVal) {
      CComPtr<IStream> stm;
      HRESULT hr = vDest.punkVal->QueryInterface(IStream::iid, reinterpret_cast<void**>(&stm));
      if (FAILED(hr)) return hr;
      return SaveToStream(stm, FALSE);
    }
    return Error(u"Save needs a stream or an XML node", E_INVALIDARG);
  });
}

HRESULT CEntityset::SaveToStream(IStream* stm, BOOL) {
  HRESULT hr;
  if (FAILED(hr = WriteVariantBase(I2(asDCOM_), stm))) return hr;
  if (FAILED(hr = WriteVariantBase(I2(marshalBookmark_), stm))) return hr;
  if (FAILED(hr = WriteVariantBase(CComVariant(realRecordCount_), stm))) return hr;
  if (FAILED(hr = WriteVariantBase(CComVariant(pageSize_), stm))) return hr;
  if (FAILED(hr = WriteVariantBase(CComVariant(store_.GetCount()), stm))) return hr;
  CEntityRecordList::Position cursor = store_.GetBookmark();
  if (FAILED(hr = WriteVariantBase(CComVariant(store_.IndexOf(cursor)), stm))) return hr;
  auto write = asDCOM_ ? WriteVariantDcom : WriteVariant;
  hr = store_.ForEach([&](CEntityRecord& rec) -> HRESULT {
    HRESULT h = WriteVariant(CComVariant(static_cast<int>(rec.Size())), stm);
    if (FAILED(h)) return h;
    for (auto& f : rec.FieldsInOrder()) {
      if (FAILED(h = WriteVariant(f.key, stm))) return h;
      if (FAILED(h = write(f.value, stm))) return h;
    }
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  store_.SetBookmark(cursor);
  return S_OK;
}

HRESULT CEntityset::LoadFromStream(IStream* stm) {
  if (!stm) return E_INVALIDARG;
  store_.RemoveAll();
  CComVariant v;
  HRESULT hr;
  if (FAILED(hr = ReadVariant(&v, stm))) return hr;
  asDCOM_ = static_cast<VARIANT_BOOL>(LowBits(v));
  if (FAILED(hr = ReadVariant(&v, stm))) return hr;
  marshalBookmark_ = static_cast<VARIANT_BOOL>(LowBits(v));
  if (FAILED(hr = ReadVariant(&v, stm))) return hr;
  realRecordCount_ = LowBits(v);
  if (FAILED(hr = ReadVariant(&v, stm))) return hr;
  pageSize_ = LowBits(v);
  if (FAILED(hr = ReadVariant(&v, stm))) return hr;
  LONG count = LowBits(v);
  if (FAILED(hr = ReadVariantBase(&v, stm))) return hr;
  LONG index = LowBits(v);
  auto read = asDCOM_ ? ReadVariantDcom : ReadVariant;
  // Every record and field consumes stream bytes, so the counts are bounded by what it holds.
  for (LONG r = 0; r < count; ++r) {
    if (FAILED(hr = ReadVariant(&v, stm))) return hr;
    LONG fields = LowBits(v);
    if (FAILED(hr = store_.AddNew())) return hr;
    for (LONG f = 0; f < fields; ++f) {
      CComVariant name, value;
      if (FAILED(hr = ReadVariant(&name, stm))) return hr;
      if (FAILED(hr = read(&value, stm))) return hr;
      store_.PutField(name, value);
    }
  }
  if (marshalBookmark_) store_.SetBookmark(store_.PositionAt(index));
  else store_.MoveFirst();
  return S_OK;
}

HRESULT CEntityset::LoadFromRecordset(IDispatch* rs) {
  using vltbase::InvokeDispatchByName;
  using vltbase::kInvokeGet;
  using vltbase::kInvokeMethod;
  store_.RemoveAll();
  CComVariant pageSizeV;
  HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &pageSizeV, rs, u"PageSize");
  if (FAILED(hr)) return hr;
  LONG pageSize = vltbase::VariantToLong(pageSizeV, 0x7FFFFFFF);
  auto fieldsOf = [&](CComPtr<IDispatch>& fields) -> HRESULT {
    CComVariant f;
    HRESULT h = InvokeDispatchByName(kInvokeGet, false, &f, rs, u"Fields");
    if (FAILED(h)) return h;
    if (f.vt != VT_DISPATCH || !f.pdispVal) return E_FAIL;
    fields = f.pdispVal;
    return S_OK;
  };
  auto field = [&](IDispatch* fields, LONG i, const char16_t* member, VARIANT* out) -> HRESULT {
    CComVariant item;
    HRESULT h = InvokeDispatchByName(kInvokeGet, false, &item, fields, u"Item", {CComVariant(static_cast<int>(i))});
    if (FAILED(h)) return h;
    if (item.vt != VT_DISPATCH || !item.pdispVal) return E_FAIL;
    return InvokeDispatchByName(kInvokeGet, false, out, item.pdispVal, member);
  };
  CComPtr<IDispatch> fields;
  if (FAILED(hr = fieldsOf(fields))) return hr;
  CComVariant countV;
  if (FAILED(hr = InvokeDispatchByName(kInvokeGet, false, &countV, fields, u"Count"))) return hr;
  LONG count = vltbase::VariantToLong(countV, 0);
  std::vector<CComVariant> names;
  for (LONG i = 0; i < count; ++i) {
    CComVariant name;
    if (FAILED(hr = field(fields, i, u"Name", &name))) return hr;
    names.push_back(name);
  }
  // The recordset's members for each row, looked up once; a field's value read by its index
  // (Collect, what Fields(i).Value reads) where the recordset has it, without a field object.
  auto idOf = [&](const char16_t* name) {
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    return SUCCEEDED(rs->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) ? id : DISPID_UNKNOWN;
  };
  const DISPID eofId = idOf(u"EOF"), moveNextId = idOf(u"MoveNext"), collectId = idOf(u"Collect");
  // Each row a new record: with names that differ as they fold, each value is appended unlooked.
  const bool distinct = CEntityRecord::DistinctNames(names);
  // From the recordset's current row, at most one page unless PageSize is 0x7FFFFFFF.
  for (LONG rows = 0;; ++rows) {
    CComVariant eof;
    hr = eofId != DISPID_UNKNOWN ? vltbase::InvokeDispatchById(kInvokeGet, &eof, rs, eofId, 0, nullptr)
                                 : InvokeDispatchByName(kInvokeGet, false, &eof, rs, u"EOF");
    if (FAILED(hr)) return hr;
    if (vltbase::VariantToBool(eof, true)) break;
    if (pageSize != 0x7FFFFFFF && rows >= pageSize) break;
    if (FAILED(hr = store_.AddNew())) return hr;
    CEntityRecord* record = distinct ? store_.Current() : nullptr;
    CComPtr<IDispatch> rowFields;
    if (collectId == DISPID_UNKNOWN && FAILED(hr = fieldsOf(rowFields))) return hr;
    for (LONG i = 0; i < count; ++i) {
      CComVariant value;
      if (collectId != DISPID_UNKNOWN) {
        CComVariant index(static_cast<int>(i));
        hr = vltbase::InvokeDispatchById(kInvokeGet, &value, rs, collectId, 1, &index);
      } else {
        hr = field(rowFields, i, u"Value", &value);
      }
      if (FAILED(hr)) return hr;
      if (record) record->AppendNew(names[i], std::move(value));
      else store_.PutField(names[i], value);
    }
    hr = moveNextId != DISPID_UNKNOWN ? vltbase::InvokeDispatchById(kInvokeMethod, nullptr, rs, moveNextId, 0, nullptr)
                                      : InvokeDispatchByName(kInvokeMethod, false, nullptr, rs, u"MoveNext");
    if (FAILED(hr)) return hr;
  }
  store_.MoveFirst();
  return S_OK;
}

HRESULT CEntityset::LoadFromScriptObject(IDispatchEx* obj) {
  store_.EnsureFirstRecord();
  store_.ClearFields();
  DISPID id = DISPID_STARTENUM;
  while (obj->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
    CComBSTR name;
    if (FAILED(obj->GetMemberName(id, &name))) continue;
    CComVariant own;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &own, obj, u"hasOwnProperty",
                                               {CComVariant(name)});
    if (FAILED(hr)) own = CComVariant(true);
    if (!vltbase::VariantToBool(own, true)) continue;
    CComVariant value;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &value, obj, name))) continue;
    store_.PutField(CComVariant(name), value);
  }
  return S_OK;
}

}  // namespace vlt::core
