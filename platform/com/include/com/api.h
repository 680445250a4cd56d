// COM library calls: GUID text, activation, error information, streams, apartments, marshalling.
#pragma once

#include "com/interfaces.h"

// ---- GUIDs. Text forms are braced; parsing takes either case and fails with CO_E_CLASSSTRING.
HRESULT CoCreateGuid(GUID* out);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out);         // CoTaskMemAlloc'd, upper case, braced
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);  // chars written incl. zero, 0 if too small
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);             // braced GUID, or a ProgID
HRESULT IIDFromString(LPCOLESTR text, IID* out);                 // braced GUID only
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out);
inline constexpr DWORD RPC_S_OK_UUID = 0;
long UuidFromStringW(const OLECHAR* text, GUID* out);            // unbraced; 0 on success, 1705 on bad text
#define RPC_S_INVALID_STRING_UUID 1705L

// ---- activation
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_NO_CODE_DOWNLOAD = 0x400,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
HRESULT CoFreeUnusedLibraries();

// A shared library's exports, as each in-process server provides them (extern "C").
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
using PFN_DllInstall = HRESULT (*)(BOOL install, LPCWSTR cmdLine);

// ---- error information (per thread)
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** out);  // S_FALSE and null when none; clears it
HRESULT CreateErrorInfo(ICreateErrorInfo** out);

// ---- memory and streams
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
using HGLOBAL = void*;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalFree(HGLOBAL h);
void* GlobalLock(HGLOBAL h);
int GlobalUnlock(HGLOBAL h);
SIZE_T GlobalSize(HGLOBAL h);
HRESULT CreateStreamOnHGlobal(HGLOBAL h, BOOL deleteOnRelease, IStream** out);
HRESULT GetHGlobalFromStream(IStream* stm, HGLOBAL* out);
HRESULT SHCreateStreamOnFileEx(LPCWSTR path, DWORD mode, DWORD attributes, BOOL create, IStream* templ, IStream** out);
HRESULT SHCreateStreamOnFile(LPCWSTR path, DWORD mode, IStream** out);
HRESULT WriteClassStm(IStream* stm, REFCLSID clsid);
HRESULT ReadClassStm(IStream* stm, CLSID* out);
HRESULT OleSaveToStream(IPersistStream* obj, IStream* stm);
HRESULT OleLoadFromStream(IStream* stm, REFIID riid, void** ppv);

// ---- apartments
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// ---- marshalling
HRESULT CoMarshalInterface(IStream* stm, REFIID riid, IUnknown* unk, DWORD destContext, void* reserved, DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stm, REFIID riid, void** ppv);
HRESULT CoReleaseMarshalData(IStream* stm);
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** out);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stm, REFIID riid, void** ppv);
HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* unk, DWORD destContext, void* reserved, DWORD flags);
HRESULT CoDisconnectObject(IUnknown* unk, DWORD reserved);
HRESULT CoRegisterMessageFilter(IMessageFilter* filter, IMessageFilter** previous);
HRESULT CoGetStandardMarshal(REFIID riid, IUnknown* unk, DWORD destContext, void* reserved, DWORD flags, IMarshal** out);
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = "00000323-0000-0000-C000-000000000046"_guid;

// ---- monikers
struct HWND__;
struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};
struct BIND_OPTS2 : BIND_OPTS {
  DWORD dwTrackFlags;
  DWORD dwClassContext;
  DWORD locale;
  void* pServerInfo;
};
struct BIND_OPTS3 : BIND_OPTS2 {
  HWND__* hwnd;
};
// Binds a display name. The one form known is the elevation moniker
// "Elevation:Administrator!new:{CLSID}": there is no elevation here, so the class is created in a
// process of its own for the same user (its LocalServer32, or the surrogate host running its
// library when its AppID allows a surrogate). Other names: MK_E_SYNTAX.
HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* opts, REFIID riid, void** ppv);

// ---- local servers
enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
};
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();
inline constexpr DWORD ACTIVEOBJECT_STRONG = 0;
inline constexpr DWORD ACTIVEOBJECT_WEAK = 1;
HRESULT RegisterActiveObject(IUnknown* unk, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** out);
