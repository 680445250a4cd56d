// One dispatch face for several objects: the class's own members, objects its hooks reach, and
// named objects added at run time. Every resolved name gets a dynamic id of its own (from 10001,
// never reused), cached with the object that answers it; each call revalidates the cache, so an
// id whose object was replaced or removed stops working.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "atl/ptr.h"

namespace vlt::page {

class CAggregatedObjects {
 public:
  virtual ~CAggregatedObjects() = default;

  // The dynamic id of a name; DISP_E_UNKNOWNNAME when nobody answers it.
  HRESULT GetDispIdOfName(std::u16string_view name, DWORD flags, DISPID* id);
  HRESULT InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller, UINT* argErr);
  // E_INVALIDARG for a null object, E_FAIL for a name in use; the head is searched first.
  HRESULT AddObject(std::u16string_view name, IDispatch* object, bool atTail);
  HRESULT RemoveObject(std::u16string_view name);
  // The object behind a name (the hook's first); false when nothing has that name.
  bool FindObject(std::u16string_view name, CComPtr<IDispatch>& object);
  void RemoveAllEntries();

  // "Obj.Member" keys become "obj.Member"; plain names stay, or are lower-cased when asked.
  static std::u16string NormalizeName(std::u16string_view name, bool lower);

 protected:
  struct Resolved {
    DISPID member = DISPID_UNKNOWN;
    CComPtr<IDispatch> object;
    std::u16string objectName;
  };
  // Hooks. LookupObject: the current object behind an object name (found = false: not a hook
  // object). BeforeInvoke: set handled to take the call over.
  virtual bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) { return false; }
  virtual HRESULT ResolveName(std::u16string_view key, DWORD flags, Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT ResolveNameFallback(std::u16string_view key, DWORD flags, Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT ResolveDefaultMember(Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT BeforeInvoke(const Resolved& target, IDispatchEx* objectEx, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller, UINT* argErr, bool& handled) {
    return E_NOTIMPL;
  }
  // The key of the name being invoked (valid during InvokeMember only).
  const std::u16string* current_key() const { return current_; }

 private:
  struct Entry {
    std::u16string objectName;
    CComPtr<IDispatch> object;
    std::u16string key;
    DISPID member;
    CComPtr<IDispatchEx> objectEx;
  };
  HRESULT SearchObjects(std::u16string_view key, DWORD flags, Resolved& out);
  Entry* FindEntry(DISPID id);

  std::vector<std::u16string> order_;
  std::map<std::u16string, CComPtr<IDispatch>> objects_;
  std::map<std::u16string, DISPID> names_;
  std::map<DISPID, Entry> entries_;
  DISPID counter_ = 10000;
  const std::u16string* current_ = nullptr;
};

}  // namespace vlt::page
