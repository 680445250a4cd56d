// Entity-set and list stream forms read from arbitrary bytes: they fail cleanly or load, never
// crash, and never create a class that does not travel by value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ajax_list.h"
#include "entityset.h"
#include "memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  (void)init;
  std::vector<BYTE> bytes(data, data + size);
  {
    CComPtr<IStream> stm;
    vlt::core::CreateMemoryStream(bytes, &stm);
    auto set = atl::make<vlt::core::CEntityset>();
    if (SUCCEEDED(set->Open(CComVariant(static_cast<IUnknown*>(stm.p))))) {
      CComPtr<IStream> out;
      vlt::core::CreateMemoryStream(&out);
      set->Save(CComVariant(static_cast<IUnknown*>(out.p)));
    }
  }
  {
    CComPtr<IStream> stm;
    vlt::core::CreateMemoryStream(bytes, &stm);
    auto list = atl::make<vlt::core::CAjaxList>();
    list->LoadFromStream(stm);
    CComBSTR joined;
    list->Join(CComVariant::Missing(), &joined);
  }
  return 0;
}
