// One VARIANT as the bytes of an IMAGE column (the base VARIANT stream form): the per-plug-in
// values of the data file and the options store.
#pragma once

#include <cstdint>
#include <vector>

#include "atl/ptr.h"

namespace server {

HRESULT EncodeValue(const VARIANT& value, std::vector<std::uint8_t>& out);
// Objects are made only for the persistable classes (entity sets and lists); any other class
// named in the bytes reads as a null object, so the data file never decides which code runs.
HRESULT DecodeValue(const std::vector<std::uint8_t>& bytes, VARIANT* out);

}  // namespace server
