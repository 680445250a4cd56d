// The entity set: records of named fields with a cursor, paging values that travel with it, and
// its serialised forms. Fields of the current record are also reachable as properties through
// dynamic dispatch ids (from 10001), except where a name is one of the interface's own members.
#pragma once

#include <string>
#include <unordered_map>

#include "VeltraneCore.h"
#include "atl/dispatch.h"
#include "marshal_impl.h"
#include "record_list.h"

namespace vlt::core {

class CEntityset : public atl::Object<CEntityset, atl::IDispatchImpl<IEntityset>, ISupportErrorInfo, IProvideClassInfo>,
                   public IVeskMarshalImpl<CEntityset> {
  using Base = atl::Object<CEntityset, atl::IDispatchImpl<IEntityset>, ISupportErrorInfo, IProvideClassInfo>;

 public:
  using Base::AddRef;
  using Base::QueryInterface;
  using Base::Release;
  using IVeskMarshalImpl<CEntityset>::Save;

  static const CLSID& ClassId() { return CLSID_Entityset; }
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) { return MarshalQueryInterface(riid, ppv); }

  // IDispatch with dynamic field names.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;

  // IEntityset
  HRESULT get_Item(VARIANT VarKey, VARIANT vDefaultValue, VARIANT* result) override;
  HRESULT put_Item(VARIANT VarKey, VARIANT vDefaultValue, VARIANT value) override;
  HRESULT get_Begin(VARIANT_BOOL* result) override;
  HRESULT get_End(VARIANT_BOOL* result) override;
  HRESULT get_RecordCount(LONG* result) override;
  HRESULT AddNew() override;
  HRESULT Delete() override;
  HRESULT MoveNext() override;
  HRESULT MovePrevious() override;
  HRESULT MoveFirst() override;
  HRESULT MoveLast() override;
  HRESULT Open(VARIANT vSource) override;
  HRESULT Save(VARIANT vDest) override;
  HRESULT CopyFrom(VARIANT vSource) override;
  HRESULT get_Fields(IDispatch** result) override;
  HRESULT get__NewEnum(IUnknown** result) override;
  HRESULT Remove(VARIANT vKey) override;
  HRESULT RemoveAll() override;
  HRESULT NewGuid(BSTR* result) override;
  HRESULT EmptyGuid(BSTR* result) override;
  HRESULT get_RealRecordCount(LONG* result) override;
  HRESULT put_RealRecordCount(LONG value) override;
  HRESULT get_PageSize(LONG* result) override;
  HRESULT put_PageSize(LONG value) override;
  HRESULT get_PageCount(LONG* result) override;
  HRESULT get_AsDCOM(VARIANT_BOOL* result) override;
  HRESULT put_AsDCOM(VARIANT_BOOL value) override;
  HRESULT GetAttribute(VARIANT VarKey, VARIANT vDefaultValue, VARIANT* result) override;
  HRESULT SetAttribute(VARIANT VarKey, VARIANT value) override;
  HRESULT Close() override;
  HRESULT Dispose() override;
  HRESULT get_FieldList(IDispatch** result) override;
  HRESULT Sort(VARIANT vKey, VARIANT vOrder, VARIANT vbIgnoreCase, VARIANT vLCID) override;
  HRESULT get_Bookmark(VARIANT* result) override;
  HRESULT put_Bookmark(VARIANT value) override;
  HRESULT Replace(VARIANT vData) override;
  HRESULT InsertBefore(VARIANT vData, VARIANT vBookmarkRef) override;
  HRESULT Swap(VARIANT vBookmarkOther) override;
  HRESULT get_MarshalBookmark(VARIANT_BOOL* result) override;
  HRESULT put_MarshalBookmark(VARIANT_BOOL value) override;
  HRESULT CombineNameValuePairs(VARIANT vParams, BSTR* result) override;
  HRESULT AddNewBefore() override;
  HRESULT Each(IDispatch* pMethod, VARIANT vContext, VARIANT_BOOL* result) override;
  HRESULT get_Length(LONG* result) override;
  HRESULT isEnd(VARIANT_BOOL* result) override;
  HRESULT isBegin(VARIANT_BOOL* result) override;
  HRESULT getCount(LONG* result) override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IEntityset::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Entityset, out); }

  // Serialised forms.
  virtual HRESULT LoadFromStream(IStream* stm);
  virtual HRESULT SaveToStream(IStream* stm, BOOL clearDirty);
  HRESULT LoadFromScriptObject(IDispatchEx* obj);
  HRESULT LoadFromRecordset(IDispatch* recordset);  // an ADO _Recordset

  CEntityRecordList& Store() { return store_; }

 private:
  HRESULT CopyRecordFrom(IEntityset* source);

  CEntityRecordList store_;
  LONG pageSize_ = 0;
  LONG realRecordCount_ = 0;
  VARIANT_BOOL asDCOM_ = 0;
  VARIANT_BOOL marshalBookmark_ = 0;
  DISPID nextDynamicId_ = 10000;
  std::unordered_map<DISPID, std::u16string> namesById_;
  std::unordered_map<std::u16string, DISPID> idsByName_;
};

}  // namespace vlt::core
