// The creators of the policy library's behaviours, one marked section per behaviour family.
#pragma once

#include "com/com.h"

namespace vlt::policy {

// catalog tree
HRESULT CreatePolicyCatalog(IUnknown* outer, REFIID riid, void** ppv);
// end of catalog tree
// item editor
HRESULT CreatePolicyEdit(IUnknown* outer, REFIID riid, void** ppv);
// end of item editor
// item list
HRESULT CreatePolicyList(IUnknown* outer, REFIID riid, void** ppv);
// end of item list
// catalog field
HRESULT CreateCatalogEdit(IUnknown* outer, REFIID riid, void** ppv);
// end of catalog field
// catalog chooser
HRESULT CreateCatalogEdit2(IUnknown* outer, REFIID riid, void** ppv);
// end of catalog chooser
// options page
HRESULT CreatePolicyOptions(IUnknown* outer, REFIID riid, void** ppv);
// end of options page

}  // namespace vlt::policy
