// URL monikers: asynchronous transfers that report to a bind-status callback.
#pragma once

#include "com/com.h"

struct IBindCtx;
struct IMoniker;

inline constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002u);
inline constexpr HRESULT INET_E_NO_SESSION = static_cast<HRESULT>(0x800C0003u);
inline constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);
inline constexpr HRESULT INET_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x800C0006u);
inline constexpr HRESULT INET_E_DATA_NOT_AVAILABLE = static_cast<HRESULT>(0x800C0007u);
inline constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = static_cast<HRESULT>(0x800C000Du);
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
inline constexpr HRESULT INET_E_SECURITY_PROBLEM = static_cast<HRESULT>(0x800C000Eu);
inline constexpr HRESULT MK_S_ASYNCHRONOUS = 0x000401E8;

inline constexpr DWORD BINDF_ASYNCHRONOUS = 0x00000001;
inline constexpr DWORD BINDF_ASYNCSTORAGE = 0x00000002;
inline constexpr DWORD BINDF_NOPROGRESSIVERENDERING = 0x00000004;
inline constexpr DWORD BINDF_OFFLINEOPERATION = 0x00000008;
inline constexpr DWORD BINDF_GETNEWESTVERSION = 0x00000010;
inline constexpr DWORD BINDF_NOWRITECACHE = 0x00000020;
inline constexpr DWORD BINDF_NEEDFILE = 0x00000040;
inline constexpr DWORD BINDF_PULLDATA = 0x00000080;
inline constexpr DWORD BINDF_RESYNCHRONIZE = 0x00000200;
inline constexpr DWORD BINDF_NO_UI = 0x00000800;
inline constexpr DWORD BINDF_SILENTOPERATION = 0x00001000;
inline constexpr DWORD BINDF_PRAGMA_NO_CACHE = 0x00002000;

inline constexpr DWORD BINDVERB_GET = 0;
inline constexpr DWORD BINDVERB_POST = 1;
inline constexpr DWORD BINDVERB_PUT = 2;
inline constexpr DWORD BINDVERB_CUSTOM = 3;

inline constexpr ULONG BINDSTATUS_FINDINGRESOURCE = 1;
inline constexpr ULONG BINDSTATUS_CONNECTING = 2;
inline constexpr ULONG BINDSTATUS_REDIRECTING = 3;
inline constexpr ULONG BINDSTATUS_BEGINDOWNLOADDATA = 4;
inline constexpr ULONG BINDSTATUS_DOWNLOADINGDATA = 5;
inline constexpr ULONG BINDSTATUS_ENDDOWNLOADDATA = 6;
inline constexpr ULONG BINDSTATUS_SENDINGREQUEST = 11;
inline constexpr ULONG BINDSTATUS_MIMETYPEAVAILABLE = 13;
inline constexpr ULONG BINDSTATUS_CACHEFILENAMEAVAILABLE = 14;

inline constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x01;
inline constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x02;
inline constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x04;
inline constexpr DWORD BSCF_DATAFULLYAVAILABLE = 0x08;

inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_FILE = 2;
inline constexpr DWORD TYMED_ISTREAM = 4;

struct FORMATETC {
  WORD cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  union {
    void* hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
  };
  IUnknown* pUnkForRelease;
};
void ReleaseStgMedium(STGMEDIUM* medium);

struct BINDINFO {
  ULONG cbSize;
  LPWSTR szExtraInfo;
  STGMEDIUM stgmedData;
  DWORD grfBindInfoF;
  DWORD dwBindVerb;
  LPWSTR szCustomVerb;
  DWORD cbstgmedData;
  DWORD dwOptions;
  DWORD dwOptionsFlags;
  DWORD dwCodePage;
  // (security attributes, IID and object of the full structure are not used)
};

struct IBinding : IUnknown {
  VLT_IID("79EAC9C0-BAF9-11CE-8C82-00AA004BA90B");
  using base_type = IUnknown;
  virtual HRESULT Abort() = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT Resume() = 0;
  virtual HRESULT SetPriority(LONG priority) = 0;
  virtual HRESULT GetPriority(LONG* priority) = 0;
};

struct IBindStatusCallback : IUnknown {
  VLT_IID("79EAC9C1-BAF9-11CE-8C82-00AA004BA90B");
  using base_type = IUnknown;
  virtual HRESULT OnStartBinding(DWORD reserved, IBinding* binding) = 0;
  virtual HRESULT GetPriority(LONG* priority) = 0;
  virtual HRESULT OnLowResource(DWORD reserved) = 0;
  virtual HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText) = 0;
  virtual HRESULT OnStopBinding(HRESULT hr, LPCWSTR error) = 0;
  virtual HRESULT GetBindInfo(DWORD* bindf, BINDINFO* info) = 0;
  virtual HRESULT OnDataAvailable(DWORD bscf, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT OnObjectAvailable(REFIID riid, IUnknown* obj) = 0;
};

struct IHttpNegotiate : IUnknown {
  VLT_IID("79EAC9D2-BAF9-11CE-8C82-00AA004BA90B");
  using base_type = IUnknown;
  virtual HRESULT BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved, LPWSTR* additionalHeaders) = 0;
  virtual HRESULT OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                             LPWSTR* additionalRequestHeaders) = 0;
};

struct IBindCtx : IUnknown {
  VLT_IID("0000000E-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* obj) = 0;
  virtual HRESULT GetObjectParam(LPOLESTR key, IUnknown** obj) = 0;
  virtual HRESULT RevokeObjectParam(LPOLESTR key) = 0;
};

struct IMoniker : IUnknown {
  VLT_IID("0000000F-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* name) = 0;
};

HRESULT CreateURLMoniker(IMoniker* context, LPCWSTR url, IMoniker** out);
HRESULT CreateURLMonikerEx(IMoniker* context, LPCWSTR url, IMoniker** out, DWORD flags);
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** out);
HRESULT RegisterBindStatusCallback(IBindCtx* bc, IBindStatusCallback* callback, IBindStatusCallback** previous,
                                   DWORD reserved);
HRESULT RevokeBindStatusCallback(IBindCtx* bc, IBindStatusCallback* callback);
// Downloads into the cache folder and writes the file's path (the URL's extension kept).
HRESULT URLDownloadToCacheFileW(IUnknown* caller, LPCWSTR url, LPWSTR fileName, DWORD cchFileName, DWORD reserved,
                                IBindStatusCallback* callback);
HRESULT URLDownloadToFileW(IUnknown* caller, LPCWSTR url, LPCWSTR fileName, DWORD reserved,
                           IBindStatusCallback* callback);
// A stream over the whole answer, read synchronously.
HRESULT URLOpenBlockingStreamW(IUnknown* caller, LPCWSTR url, IStream** out, DWORD reserved,
                               IBindStatusCallback* callback);
// RFC 3986 reference resolution of `relative` against `base` (flags as WinINet's ICU_*).
HRESULT CoInternetCombineUrl(LPCWSTR base, LPCWSTR relative, DWORD flags, LPWSTR result, DWORD cchResult,
                             DWORD* cchWritten, DWORD reserved);
