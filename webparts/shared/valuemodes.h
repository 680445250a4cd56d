// The caption-menu popups that switch a property's "listbox" value mode, and the content scope
// (all items, or one entity type of one plug-in) of the flag and recent web parts. Each raises a
// COM error when a call inside fails; the calling IWebPart operation returns it.
#pragma once

#include <string>

#include "behaviors/services.h"

namespace vlt::webparts {

// Empties the popup and fills it with the property's listbox choices, the current one checked.
void FillValueModePopup(IDispatch* context, IDispatch* toolbar, const std::u16string& name);
// Hands the clicked choice to the value manager (nothing for an empty button).
void ApplyValueModeChoice(IDispatch* context, IDispatch* button, const std::u16string& name);
// The scope choices: all items, then one per entity type the configured plug-ins declare.
CComVariant BuildContentScopeItems(const vlt::behaviors::Package& package, const std::u16string& allItemsText);
// The plug-in GUID and entity index of the "contentScope" property ("" and -1 for all items).
LONG ParseContentScope(IDispatch* context, std::u16string& guid);
// The same rule on a text: "{guid}:index", the colon at position 1 or later.
LONG ParseContentScopeText(const std::u16string& s, std::u16string& guid);

}  // namespace vlt::webparts
