// The list of VARIANTs: a doubly linked list with opaque positions (small non-zero counters,
// handed out as VT_I8), text splitting and joining, search, stable sorting, enumeration from
// script and marshalling by value.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "VeltraneCore.h"
#include "atl/dispatch.h"
#include "marshal_impl.h"
#include "position_index.h"

namespace vlt::core {

class CAjaxList : public atl::Object<CAjaxList, atl::IDispatchImpl<IAjaxList>, IEnumVARIANT, ISupportErrorInfo,
                                     IProvideClassInfo>,
                  public IVeskMarshalImpl<CAjaxList> {
  using Base = atl::Object<CAjaxList, atl::IDispatchImpl<IAjaxList>, IEnumVARIANT, ISupportErrorInfo, IProvideClassInfo>;

 public:
  using Base::AddRef;
  using Base::QueryInterface;
  using Base::Release;

  static const CLSID& ClassId() { return CLSID_AjaxList; }
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) { return MarshalQueryInterface(riid, ppv); }

  // IAjaxList
  HRESULT get_Item(VARIANT vIndex, VARIANT* result) override;
  HRESULT put_Item(VARIANT vIndex, VARIANT value) override;
  HRESULT get_Length(LONG* result) override;
  HRESULT get_Count(LONG* result) override;
  HRESULT IsEmpty(VARIANT_BOOL* result) override;
  HRESULT GetHead(VARIANT* result) override;
  HRESULT GetTail(VARIANT* result) override;
  HRESULT RemoveHead(VARIANT* result) override;
  HRESULT RemoveTail(VARIANT* result) override;
  HRESULT RemoveHeadNoReturn() override;
  HRESULT RemoveTailNoReturn() override;
  HRESULT AddHead(VARIANT vItem, LONGLONG* position) override;
  HRESULT AddTail(VARIANT vItem, LONGLONG* position) override;
  HRESULT RemoveAll() override;
  HRESULT GetHeadPosition(LONGLONG* position) override;
  HRESULT GetTailPosition(LONGLONG* position) override;
  HRESULT GetNext(LONGLONG* position, VARIANT* result) override;
  HRESULT GetPrev(LONGLONG* position, VARIANT* result) override;
  HRESULT GetAt(LONGLONG position, VARIANT* result) override;
  HRESULT SetAt(LONGLONG position, VARIANT value) override;
  HRESULT RemoveAt(LONGLONG position) override;
  HRESULT InsertBefore(LONGLONG position, VARIANT value, LONGLONG* result) override;
  HRESULT InsertAfter(LONGLONG position, VARIANT value, LONGLONG* result) override;
  HRESULT Find(VARIANT vItem, VARIANT vPosStart, VARIANT vbIgnoreCase, VARIANT vLCID, LONGLONG* result) override;
  HRESULT FindIndex(LONG index, LONGLONG* result) override;
  HRESULT MoveToHead(LONGLONG position) override;
  HRESULT MoveToTail(LONGLONG position) override;
  HRESULT SwapElements(LONGLONG position1, LONGLONG position2) override;
  HRESULT Split(BSTR text, VARIANT vDelimiter) override;
  HRESULT Join(VARIANT vDelimiter, BSTR* result) override;
  HRESULT get__NewEnum(IUnknown** result) override;
  HRESULT get_AsDCOM(VARIANT_BOOL* result) override;
  HRESULT put_AsDCOM(VARIANT_BOOL value) override;
  HRESULT RemoveAtIndex(LONG index) override;
  HRESULT Dispose() override;
  HRESULT Append(IDispatch* pList) override;
  HRESULT Sort(VARIANT vOrder, VARIANT vbIgnoreCase, VARIANT vLCID) override;
  HRESULT Split2(BSTR text, VARIANT vDelimiter) override;

  // IEnumVARIANT, on the list itself: one cursor shared by every enumeration of this list.
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override;
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxList::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_AjaxList, out); }

  virtual HRESULT LoadFromStream(IStream* stm);
  virtual HRESULT SaveToStream(IStream* stm, BOOL clearDirty);

  // Native access.
  LONGLONG Add(const VARIANT& v);  // AddTail
  size_t Size() const { return items_.size(); }

 private:
  using Position = std::int64_t;
  struct Node {
    Position pos;
    CComVariant value;
  };
  using Iter = std::list<Node>::iterator;

  Iter Locate(Position pos);
  // The value at *position, and *position moved to its neighbour that way (0 past the end).
  HRESULT Step(LONGLONG* position, VARIANT* result, bool forward);
  Position Insert(Iter before, const VARIANT& v);
  void Erase(Iter it);
  HRESULT SplitImpl(BSTR text, const VARIANT& vDelimiter, bool anySeparator);

  std::list<Node> items_;
  PositionIndex<Iter> byPosition_;
  Position lastPosition_ = 0;
  Position enumCursor_ = 0;
  VARIANT_BOOL asDCOM_ = 0;
};

// A new list, as a by-value object.
HRESULT CreateAjaxList(IUnknown** out);
// A new list holding copies of the values.
HRESULT CreateAjaxListOf(const std::vector<CComVariant>& values, IDispatch** out);

}  // namespace vlt::core
