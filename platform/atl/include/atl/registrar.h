// Registry scripts: the registrar's language of keys, values and removal rules.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Name'
//       {
//         InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Apartment' }
//       }
//     }
//   }
//
// Roots: HKCR, HKCU, HKLM, HKU, HKCC (and their long names). Key and value data: s (text), e
// (expandable text), d (number), q (64-bit number), b (hex bytes), m (multi-string, '\0'-free parts
// separated by '\0'). `NoRemove` keys survive removal, `ForceRemove` keys are deleted before they are
// written, `Delete` removes a key on registration. %NAME% is replaced from the table, %% is a %.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/types.h"

namespace atl {

using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

// Applies the script (install) or removes what it wrote (!install). A malformed script changes
// nothing and answers DISP_E_EXCEPTION with a description naming the line.
HRESULT RunRegistryScript(std::u16string_view script, const Replacements& replacements, bool install);

// While on (for this process), what scripts write to and remove from HKCR goes to the current
// user's classes (HKCU\Software\Classes): registration for one user only.
void SetPerUserRegistration(bool on);
bool PerUserRegistration();

}  // namespace atl
