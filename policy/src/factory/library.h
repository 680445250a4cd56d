// The creators of the policy library's behaviours, one marked section per behaviour family.
#pragma once

#include "com/com.h"

namespace vlt::policy {

// catalog tree
HRESULT CreatePolicyCatalog(IUnknown* outer, REFIID riid, void** ppv);
// end of catalog tree
// item editor
// end of item editor
// item list
// end of item list
// catalog field
// end of catalog field
// catalog chooser
HRESULT CreateCatalogEdit2(IUnknown* outer, REFIID riid, void** ppv);
// end of catalog chooser
// options page
// end of options page

}  // namespace vlt::policy
