// The VARIANT stream encodings (vltbase/variant_stream.h) as this library reads them: persisted
// objects are restored only for its by-value classes (entity sets and lists); any other class
// named in a stream is refused.
#pragma once

#include "byvalue.h"
#include "vltbase/variant_stream.h"

namespace vlt::core {

using vltbase::kMaxStreamStringBytes;
using vltbase::SaveObjectToStream;
using vltbase::WriteVariant;
using vltbase::WriteVariantBase;
using vltbase::WriteVariantDcom;

inline HRESULT ReadVariantBase(VARIANT* value, IStream* stm) { return vltbase::ReadVariantBase(value, stm, CreateByValueObject); }
inline HRESULT ReadVariant(VARIANT* value, IStream* stm) { return vltbase::ReadVariant(value, stm, CreateByValueObject); }
inline HRESULT ReadVariantDcom(VARIANT* value, IStream* stm) { return vltbase::ReadVariantDcom(value, stm, CreateByValueObject); }
inline HRESULT LoadObjectFromStream(IStream* stm, VARTYPE vt, IUnknown** out) {
  return vltbase::LoadObjectFromStream(stm, vt, out, CreateByValueObject);
}

}  // namespace vlt::core
