// The registry script every class of this library adds to its standard class keys: the friendly
// name on the class and ProgID keys, the library's application id and its type library.
#pragma once

#define BARS_CLASS_SCRIPT(clsid, progid, friendly)                                                   \
  u"HKCR { NoRemove CLSID { {" clsid "} = s '" friendly "' { val AppID = s '%APPID%'\n"             \
  "TypeLib = s '{6B0E3C52-8F1A-4D27-9E64-2A7C5D913B08}' } }\n'" progid                               \
  "' = s '" friendly "'\n'" progid ".1' = s '" friendly "' }"
