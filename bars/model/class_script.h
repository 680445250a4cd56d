// The registry script every class of this library adds to its standard class keys: the friendly
// name on the class and ProgID keys, and the library's application id.
#pragma once

#define BARS_CLASS_SCRIPT(clsid, progid, friendly)                                                   \
  u"HKCR { NoRemove CLSID { {" clsid "} = s '" friendly "' { val AppID = s '%APPID%' } }\n'" progid \
  "' = s '" friendly "'\n'" progid ".1' = s '" friendly "' }"
