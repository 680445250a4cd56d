// Helpers that the configuration store, the shell tools and the system plug-in share: version
// texts and comma lists.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "atl/ptr.h"

namespace vltbase {

// Compares two version texts component by component (numbers between runs of "." and ",", each
// its leading integer: "2.0beta" is 2.0): 1 when a is greater, -1 when smaller, 0 when equal; a
// text that runs out of components first is the smaller ("1.2" < "1.2.0").
int CompareVersionStrings(std::u16string_view a, std::u16string_view b);

// Queues an asynchronous plug-in call on the event service (its AsyncMethod with the thread flag):
// the plug-in call class calls args[1] (the method name) on the plug-in or thread args[0] with the
// further arguments, then the callback, when it is one, with the call's result and the cookie.
// args are in call order; the list travels by value. *cookie (may be null) gets AsyncMethod's answer.
HRESULT QueuePluginCall(IDispatch* eventService, const VARIANT& threadFlag, const VARIANT& callback,
                        const VARIANT* args, size_t count, VARIANT* cookie);

// What SplitCommaList does to each piece before it is kept.
enum class CommaTrim {
  None,      // pieces as they stand
  Controls,  // tabs, carriage returns and line feeds cut from both ends (lists written over lines)
};
// The pieces of a comma list. An empty text has no pieces; otherwise "a,,b" has three, unless
// skipEmpty drops the empty ones (after trimming).
std::vector<std::u16string> SplitCommaList(std::u16string_view text, bool skipEmpty = false,
                                           CommaTrim trim = CommaTrim::None);

// The text of a list VARIANT: a script list's elements joined with ","; any other value as text
// (empty when it is empty, null or missing).
std::u16string VariantToCommaString(const VARIANT& list);
// The script list itself when the VARIANT holds one; otherwise a new list split from its text at
// "," (empty for an empty, null or missing value). Lists are the core library's AjaxList.
HRESULT VariantToAjaxList(const VARIANT& list, IDispatch** out);
// A new, empty script list.
HRESULT NewAjaxList(IDispatch** out);
// A new list with the items of the value (a list's items, or a text's pieces): the caller's list is
// never shared.
HRESULT CopyToAjaxList(const VARIANT& list, IDispatch** out);
// VariantToAjaxList, with the null GUID added when the list is empty (a caller's list is changed in
// place): membership lists fed to SQL must not be empty.
HRESULT VariantToGuidList(const VARIANT& list, IDispatch** out);
// The folders of a comma list of file paths, each with its final separator ("/" or "\"), in order;
// items without a separator are skipped, duplicates kept.
std::u16string GetParentFolderList(std::u16string_view paths);
// VT_NULL for an empty, null or missing value and for an empty text; otherwise a copy.
CComVariant VariantNullIfEmpty(const VARIANT& v);
// The MD5 text of the open data file's GUID (the options' "DataFileGUID" of the package's client
// context); the empty text when there is none or it cannot be read.
std::u16string GetDataFileGuidHash(IDispatch* package);
// True when the data file a page's client context was made for has been closed or replaced since
// (its "SessionChanged"); false when it has not or cannot be asked.
bool SessionChanged(IDispatch* clientContext);

// The class a text names: a CLSID in braces, else a ProgID. False when it names none.
bool ClsidOfText(const std::u16string& text, CLSID& clsid);
// True when an installed plug-in's description names the class at one of the paths (XPaths from
// the configuration's plug-ins node, e.g. u"plugin/objects/object/@progid"), by ProgID or CLSID.
// Classes that pages or stored values name by text are created only when this holds.
bool ClassDeclaredByPlugins(REFCLSID clsid, std::initializer_list<const char16_t*> paths);

// A plug-in relative URL made absolute: a text beginning with "/" gets "vlt:/" in front, a relative
// path (the empty text included) becomes "vlt://<guid>/<path>" when a GUID is given, anything else
// (a URL with a scheme, an absolute file path) stays as it is.
std::u16string ResolvePluginUrl(std::u16string_view guid, std::u16string_view url);

// The characters a catalog name may not hold (those of file names on the desktop the data files
// were first kept on).
inline constexpr std::u16string_view kCatalogNameForbidden = u"\\/:*?\"<>|";
// A name from outside (an imported folder or tag) as a catalog name: each forbidden character
// replaced by "_".
std::u16string CatalogNameFrom(std::u16string_view name);

}  // namespace vltbase
