// One cursor over whatever a page binds to a list view: an entity set, an ADO recordset, a run of
// sibling XML nodes or a script object with getItem, putItem, moveFirst, moveNext, end, pageCount
// and rowCount. As a dispatch object every member name reads or writes a field of the current
// record, so row templates read "entity.Title" or call "entity('Title', default)".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltraneBehaviors.h"
#include "VeltraneCore.h"
#include "atl/dispatch.h"
#include "atl/object.h"

namespace vlt::behaviors {

class CDataSourceProxy : public atl::Object<CDataSourceProxy, atl::IDispatchImpl<IDataSourceProxy>> {
 public:
  enum class Kind { None, Entityset, Recordset, Xml, Script };

  void SetSource(IDispatch* source, IDispatch* package);
  Kind kind() const { return kind_; }
  // Never fails: a failed read or an empty, null or error value gives the default ("" without one).
  CComVariant GetValue(std::u16string_view name, const VARIANT* def = nullptr);
  void PutValue(const std::u16string& name, const VARIANT& value);
  void MoveFirst();
  bool MoveNext();
  bool IsEnd();
  void GetCounts(LONG& pageCount, LONG& rowCount);
  LONGLONG GetBookmark();
  void SetBookmark(LONGLONG bookmark);
  void Swap(LONGLONG bookmark);
  void Replace(const VARIANT& data);
  void InsertBefore(const VARIANT& data, LONGLONG bookmark);
  // Deletes the current record; only sources whose records carry bookmarks are ever asked.
  void Delete();
  bool HasBookmarks() const { return kind_ == Kind::Entityset; }
  IDispatch* Source() const { return m_spSource; }

  // IDataSourceProxy
  HRESULT get___Value(VARIANT vItemName, VARIANT vDefaultValue, VARIANT* result) override;
  HRESULT put___Value(VARIANT vItemName, VARIANT vDefaultValue, VARIANT value) override;
  // Every name is accepted and given an id of its own (names match exactly).
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

 private:
  CComVariant ScriptCall(const char16_t* name, std::initializer_list<VARIANT> args = {});
  CComVariant ScriptValue(const char16_t* name);

  CComPtr<IDispatch> m_spSource;
  CComPtr<IEntityset> m_spEntityset;
  CComPtr<IDispatch> m_spRecordset;
  CComPtr<IDispatch> m_spCurrentNode;
  CComPtr<IDispatch> m_spFirstNode;
  std::map<std::u16string, DISPID> m_mapIdByName;
  std::map<DISPID, std::u16string> m_mapNameById;
  DISPID m_nNextDispId = 1000;
  CComPtr<IDispatch> m_spPackage;
  // A script source's members by the ids first looked up for them (names are literals of ours).
  std::vector<std::pair<std::u16string_view, DISPID>> m_scriptIds;
  Kind kind_ = Kind::None;
};

}  // namespace vlt::behaviors
