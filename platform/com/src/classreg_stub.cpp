#include "com/api.h"
// Placeholder until the class registry lands.
HRESULT CLSIDFromProgID(LPCOLESTR, CLSID*) { return REGDB_E_CLASSNOTREG; }
