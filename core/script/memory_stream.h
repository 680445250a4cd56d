// A growable in-memory IStream, deleted on its last release: the scratch stream behind copies,
// size queries and marshalling images.
#pragma once

#include <vector>

#include "atl/ptr.h"

namespace vlt::core {

HRESULT CreateMemoryStream(IStream** out);
// A stream over a copy of the given bytes, positioned at the start.
HRESULT CreateMemoryStream(const std::vector<BYTE>& bytes, IStream** out);
// All bytes of a stream, from its start; the position is left at the end.
HRESULT ReadAllBytes(IStream* stm, std::vector<BYTE>& out);

}  // namespace vlt::core
