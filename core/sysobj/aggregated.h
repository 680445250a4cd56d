// The dynamic-dispatch engine of the control, the base behaviour and ObjectEx: one dispatch face
// for several objects (the class's own members, objects its hooks reach, and named objects added
// at run time). Every resolved name gets a dynamic id of its own (from 10001, never reused),
// cached with the object that answers it; each call revalidates the cache, so an id whose object
// was replaced or removed stops working instead of reaching the wrong object.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "atl/ptr.h"

namespace vlt::sysobj {

class CAggregatedObjects {
 public:
  virtual ~CAggregatedObjects() = default;

  // The dynamic id of a name; DISP_E_UNKNOWNNAME when nobody answers it.
  HRESULT GetDispIdOfName(std::u16string_view name, DWORD flags, DISPID* id);
  HRESULT InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                       IServiceProvider* caller, UINT* argErr);
  // Deletes the member behind a dynamic id (the id is forgotten first); DISP_E_UNKNOWNNAME for an
  // id nobody answers.
  HRESULT DeleteMemberCore(DISPID id);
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
  struct Entry {
    Resolved target;
    std::u16string key;
    CComPtr<IDispatchEx> objectEx;
  };

  // Hooks. LookupObject: the current object behind an object name (false: not a hook object).
  // BeforeInvoke and BeforeDelete: set handled to take the call over. AcceptCached: false makes a
  // cached name resolve again under these flags (the old id stays valid).
  virtual bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) { return false; }
  virtual HRESULT ResolveName(std::u16string_view key, DWORD flags, Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT ResolveNameFallback(std::u16string_view key, DWORD flags, Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT ResolveDefaultMember(Resolved& out) { return E_NOTIMPL; }
  virtual HRESULT BeforeInvoke(const Resolved& target, IDispatchEx* objectEx, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller, UINT* argErr, bool& handled) {
    return E_NOTIMPL;
  }
  virtual HRESULT BeforeDelete(const Resolved& target, IDispatchEx* objectEx, bool& handled) { return E_NOTIMPL; }
  virtual bool AcceptCached(const Entry& entry, DWORD flags) { return true; }

  // The key of the name being invoked (valid during InvokeMember only).
  const std::u16string* current_key() const { return inCall_ ? &currentKey_ : nullptr; }
  // The entry behind a dynamic id as it stands, not revalidated; null when none.
  const Entry* PeekEntry(DISPID id) const;

 private:
  HRESULT SearchObjects(std::u16string_view key, DWORD flags, Resolved& out);
  Entry* FindEntry(DISPID id);

  std::vector<std::u16string> order_;
  std::map<std::u16string, CComPtr<IDispatch>> objects_;
  std::map<std::u16string, DISPID> names_;
  std::map<DISPID, Entry> entries_;
  DISPID counter_ = 10000;
  // A copy: the call may drop its own entry.
  std::u16string currentKey_;
  bool inCall_ = false;
};

}  // namespace vlt::sysobj
