// The three layered encodings of one VARIANT on a stream (all integers little-endian, every value
// starting with its 16-bit VARTYPE):
//   base       - fixed-size values as bytes; interface values as a persisted object (CLSID and the
//                object's own IPersistStream data); anything else as text converted back on read.
//   plain      - base, except VT_NULL (type only) and byte arrays (count and bytes).
//   marshalled - plain, except interface values, written as a presence flag and a marshal packet.
// Readers restore persisted objects only through the factory they are given, which makes the
// classes its caller allows and refuses the rest; without one every object is refused.
#pragma once

#include "atl/ptr.h"

namespace vltbase {

using ObjectFactory = HRESULT (*)(REFCLSID clsid, IUnknown** out);

HRESULT WriteVariantBase(const VARIANT& value, IStream* stm);
HRESULT ReadVariantBase(VARIANT* value, IStream* stm, ObjectFactory make);
HRESULT WriteVariant(const VARIANT& value, IStream* stm);
HRESULT ReadVariant(VARIANT* value, IStream* stm, ObjectFactory make);
HRESULT WriteVariantDcom(const VARIANT& value, IStream* stm);
HRESULT ReadVariantDcom(VARIANT* value, IStream* stm, ObjectFactory make);

// While one stands on this thread, WriteVariantDcom marshals interface values for `context`
// (else MSHCTX_LOCAL). An object carried by value to another thread of this process names what it
// holds as it is: a proxy to another process stays a proxy to that process, instead of being
// served through this thread, which may be waiting on that very process.
class DcomDestination {
 public:
  explicit DcomDestination(DWORD context);
  ~DcomDestination();
  DcomDestination(const DcomDestination&) = delete;
  DcomDestination& operator=(const DcomDestination&) = delete;

 private:
  DWORD saved_;
};

// The persisted-object form: CLSID (16 zero bytes for null) and the object's own data.
HRESULT SaveObjectToStream(IUnknown* obj, IStream* stm);
// Reads a persisted object; CLSID_NULL gives null. vt selects IDispatch or IUnknown.
HRESULT LoadObjectFromStream(IStream* stm, VARTYPE vt, IUnknown** out, ObjectFactory make);

// Strings longer than this in a stream are refused with E_ACCESSDENIED.
inline constexpr ULONG kMaxStreamStringBytes = 0x100000;

}  // namespace vltbase
