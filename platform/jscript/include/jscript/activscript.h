// The Active Scripting interfaces through which hosts run background scripts, with their standard
// IIDs, and the engine's class: ProgID "JScript", created with CoCreateInstance(IActiveScript).
#pragma once

#include "com/com.h"

enum SCRIPTSTATE {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
  SCRIPTSTATE_INITIALIZED = 5,
};

enum SCRIPTTHREADSTATE {
  SCRIPTTHREADSTATE_NOTINSCRIPT = 0,
  SCRIPTTHREADSTATE_RUNNING = 1,
};

using SCRIPTTHREADID = DWORD;
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_CURRENT = static_cast<SCRIPTTHREADID>(-1);
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_BASE = static_cast<SCRIPTTHREADID>(-2);
inline constexpr SCRIPTTHREADID SCRIPTTHREADID_ALL = static_cast<SCRIPTTHREADID>(-3);

// AddNamedItem flags.
inline constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x00000002;
inline constexpr DWORD SCRIPTITEM_ISSOURCE = 0x00000004;
inline constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x00000008;
inline constexpr DWORD SCRIPTITEM_ISPERSISTENT = 0x00000040;
inline constexpr DWORD SCRIPTITEM_CODEONLY = 0x00000200;
inline constexpr DWORD SCRIPTITEM_NOCODE = 0x00000400;
// GetItemInfo masks.
inline constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x00000001;
inline constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x00000002;
// ParseScriptText flags.
inline constexpr DWORD SCRIPTTEXT_DELAYEXECUTION = 0x00000001;
inline constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x00000002;
inline constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x00000020;
inline constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x00000040;
inline constexpr DWORD SCRIPTTEXT_HOSTMANAGESSOURCE = 0x00000080;
// InterruptScriptThread flags.
inline constexpr DWORD SCRIPTINTERRUPT_DEBUG = 0x00000001;
inline constexpr DWORD SCRIPTINTERRUPT_RAISEEXCEPTION = 0x00000002;

// The error was handed to the site's OnScriptError, which took it.
inline constexpr HRESULT SCRIPT_E_REPORTED = static_cast<HRESULT>(0x80020101u);

struct IActiveScriptError : IUnknown {
  VLT_IID("EAE1BA61-A4ED-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT GetExceptionInfo(EXCEPINFO* excep) = 0;
  virtual HRESULT GetSourcePosition(DWORD* sourceContext, ULONG* lineNumber, LONG* charPosition) = 0;
  virtual HRESULT GetSourceLineText(BSTR* line) = 0;
};

struct IActiveScriptSite : IUnknown {
  VLT_IID("DB01A1E3-A42B-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT GetLCID(LCID* lcid) = 0;
  virtual HRESULT GetItemInfo(LPCOLESTR name, DWORD returnMask, IUnknown** item, ITypeInfo** typeInfo) = 0;
  virtual HRESULT GetDocVersionString(BSTR* version) = 0;
  virtual HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* excep) = 0;
  virtual HRESULT OnStateChange(SCRIPTSTATE state) = 0;
  virtual HRESULT OnScriptError(IActiveScriptError* error) = 0;
  virtual HRESULT OnEnterScript() = 0;
  virtual HRESULT OnLeaveScript() = 0;
};

struct IActiveScriptSiteWindow : IUnknown {
  VLT_IID("D10F6761-83E9-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT GetWindow(void** hwnd) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
};

struct IActiveScript : IUnknown {
  VLT_IID("BB1A2AE1-A4F9-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT SetScriptSite(IActiveScriptSite* site) = 0;
  virtual HRESULT GetScriptSite(REFIID riid, void** ppv) = 0;
  virtual HRESULT SetScriptState(SCRIPTSTATE state) = 0;
  virtual HRESULT GetScriptState(SCRIPTSTATE* state) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT AddNamedItem(LPCOLESTR name, DWORD flags) = 0;
  virtual HRESULT AddTypeLib(REFGUID libid, DWORD major, DWORD minor, DWORD flags) = 0;
  virtual HRESULT GetScriptDispatch(LPCOLESTR itemName, IDispatch** out) = 0;
  virtual HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* id) = 0;
  virtual HRESULT GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* id) = 0;
  virtual HRESULT GetScriptThreadState(SCRIPTTHREADID id, SCRIPTTHREADSTATE* state) = 0;
  virtual HRESULT InterruptScriptThread(SCRIPTTHREADID id, const EXCEPINFO* excep, DWORD flags) = 0;
  virtual HRESULT Clone(IActiveScript** out) = 0;
};

struct IActiveScriptParse : IUnknown {
  VLT_IID("BB1A2AE2-A4F9-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT InitNew() = 0;
  virtual HRESULT AddScriptlet(LPCOLESTR defaultName, LPCOLESTR code, LPCOLESTR itemName, LPCOLESTR subItemName,
                               LPCOLESTR eventName, LPCOLESTR delimiter, DWORD_PTR sourceContext, ULONG startingLine,
                               DWORD flags, BSTR* name, EXCEPINFO* excep) = 0;
  virtual HRESULT ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context, LPCOLESTR delimiter,
                                  DWORD_PTR sourceContext, ULONG startingLine, DWORD flags, VARIANT* result,
                                  EXCEPINFO* excep) = 0;
};

#include "jscript/engine.h"

namespace vlt::jscript {
// The engine's class: ProgID "JScript" (versioned "JScript.1").
inline constexpr CLSID CLSID_ScriptEngine = "5B3F9C6E-2A71-4D0B-8E4C-61D9A0F7B2C5"_guid;
// What `new ActiveXObject(...)` may create in engines made through the class (background
// scripts). Process-wide; without one, creation is refused.
void set_class_create_policy(CreatePolicy policy);
}  // namespace vlt::jscript
