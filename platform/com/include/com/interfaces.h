// The standard COM and OLE Automation interfaces the system's code is written against.
// Interfaces are abstract classes; each names its IID as `static constexpr IID iid`.
#pragma once

#include "com/types.h"
#include "com/variant.h"

#define VLT_IID(text) static constexpr IID iid = text##_guid

struct IUnknown {
  VLT_IID("00000000-0000-0000-C000-000000000046");
  using base_type = void;
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  template <class Q>
  HRESULT QueryInterface(Q** pp) { return QueryInterface(Q::iid, reinterpret_cast<void**>(pp)); }

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IServiceProvider;

struct IClassFactory : IUnknown {
  VLT_IID("00000001-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// ---- type information (the part of it the system uses)
enum TYPEKIND { TKIND_ENUM, TKIND_RECORD, TKIND_MODULE, TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS, TKIND_ALIAS, TKIND_UNION, TKIND_MAX };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

struct ELEMDESC {
  VARTYPE vt;       // the parameter's type (VT_BYREF|x for out parameters)
  WORD wParamFlags;  // PARAMFLAG_*
};
inline constexpr WORD PARAMFLAG_FIN = 0x1;
inline constexpr WORD PARAMFLAG_FOUT = 0x2;
inline constexpr WORD PARAMFLAG_FRETVAL = 0x8;
inline constexpr WORD PARAMFLAG_FOPT = 0x10;
inline constexpr WORD PARAMFLAG_FHASDEFAULT = 0x20;

struct FUNCDESC {
  MEMBERID memid;
  INVOKEKIND invkind;
  SHORT cParams;
  SHORT cParamsOpt;
  ELEMDESC* lprgelemdescParam;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct ITypeLib;
struct ITypeInfo : IUnknown {
  VLT_IID("00020401-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* p) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* p) = 0;
};

struct ITypeLib : IUnknown {
  VLT_IID("00020402-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** out) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) = 0;
};

struct IDispatch : IUnknown {
  VLT_IID("00020400-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;
};
using LPDISPATCH = IDispatch*;

inline constexpr DWORD fdexNameCaseSensitive = 0x00000001;
inline constexpr DWORD fdexNameEnsure = 0x00000002;
inline constexpr DWORD fdexNameImplicit = 0x00000004;
inline constexpr DWORD fdexNameCaseInsensitive = 0x00000008;
inline constexpr DWORD fdexNameInternal = 0x00000010;
inline constexpr DWORD fdexNameNoDynamicProperties = 0x00000020;
inline constexpr DWORD fdexEnumDefault = 0x00000001;
inline constexpr DWORD fdexEnumAll = 0x00000002;
inline constexpr DWORD grfdexPropCanAll = 0x0000FFFF;
// GetMemberProperties answers: what a member can do.
inline constexpr DWORD fdexPropCanGet = 0x00000001;
inline constexpr DWORD fdexPropCannotGet = 0x00000002;
inline constexpr DWORD fdexPropCanPut = 0x00000004;
inline constexpr DWORD fdexPropCannotPut = 0x00000008;
inline constexpr DWORD fdexPropCanPutRef = 0x00000010;
inline constexpr DWORD fdexPropCannotPutRef = 0x00000020;
inline constexpr DWORD fdexPropNoSideEffects = 0x00000040;
inline constexpr DWORD fdexPropDynamicType = 0x00000080;
inline constexpr DWORD fdexPropCanCall = 0x00000100;
inline constexpr DWORD fdexPropCannotCall = 0x00000200;
inline constexpr DWORD fdexPropCanConstruct = 0x00000400;
inline constexpr DWORD fdexPropCannotConstruct = 0x00000800;
inline constexpr DWORD fdexPropCanSourceEvents = 0x00001000;
inline constexpr DWORD fdexPropCannotSourceEvents = 0x00002000;
// Ours: the name that gave this id gives it for the object's life, whatever members come or go
// (the script bridge may keep it). Asked for only when named in `fetch`.
inline constexpr DWORD fdexPropFixedId = 0x00010000;

struct IDispatchEx : IDispatch {
  VLT_IID("A6EF9860-C720-11D0-9337-00A0C90DCAA9");
  using base_type = IDispatch;
  virtual HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) = 0;
  virtual HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, IServiceProvider* caller) = 0;
  virtual HRESULT DeleteMemberByName(BSTR name, DWORD grfdex) = 0;
  virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
  virtual HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) = 0;
  virtual HRESULT GetMemberName(DISPID id, BSTR* name) = 0;
  virtual HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) = 0;
  virtual HRESULT GetNameSpaceParent(IUnknown** parent) = 0;
};

struct IEnumVARIANT : IUnknown {
  VLT_IID("00020404-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;
};

struct IEnumUnknown : IUnknown {
  VLT_IID("00000100-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown** out) = 0;
};

// ---- error information
struct IErrorInfo : IUnknown {
  VLT_IID("1CF2B120-547D-101B-8E65-08002B2BD119");
  using base_type = IUnknown;
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
  VLT_IID("22F03340-547D-101B-8E65-08002B2BD119");
  using base_type = IUnknown;
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
  VLT_IID("DF0B3D60-548F-101B-8E65-08002B2BD119");
  using base_type = IUnknown;
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// ---- streams and persistence
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_CREATE = 0x1000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x0;

struct ISequentialStream : IUnknown {
  VLT_IID("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
  using base_type = IUnknown;
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  VLT_IID("0000000C-0000-0000-C000-000000000046");
  using base_type = ISequentialStream;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
  VLT_IID("0000010C-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IPersistStream : IPersist {
  VLT_IID("00000109-0000-0000-C000-000000000046");
  using base_type = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stm) = 0;
  virtual HRESULT Save(IStream* stm, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IPersistStreamInit : IPersist {
  VLT_IID("7FD52380-4E07-101B-AE2D-08002B2EC713");
  using base_type = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stm) = 0;
  virtual HRESULT Save(IStream* stm, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;
};

// ---- marshalling
inline constexpr DWORD MSHCTX_LOCAL = 0;
inline constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
inline constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
inline constexpr DWORD MSHCTX_INPROC = 3;
inline constexpr DWORD MSHLFLAGS_NORMAL = 0;
inline constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;
inline constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;

struct IMarshal : IUnknown {
  VLT_IID("00000003-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD destContext, void* reserved, DWORD flags, CLSID* clsid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD destContext, void* reserved, DWORD flags, DWORD* size) = 0;
  virtual HRESULT MarshalInterface(IStream* stm, REFIID riid, void* pv, DWORD destContext, void* reserved, DWORD flags) = 0;
  virtual HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) = 0;
  virtual HRESULT ReleaseMarshalData(IStream* stm) = 0;
  virtual HRESULT DisconnectObject(DWORD reserved) = 0;
};

struct IGlobalInterfaceTable : IUnknown {
  VLT_IID("00000146-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) = 0;
};

struct INTERFACEINFO {
  IUnknown* pUnk;
  IID iid;
  WORD wMethod;
};
inline constexpr DWORD SERVERCALL_ISHANDLED = 0;
inline constexpr DWORD SERVERCALL_REJECTED = 1;
inline constexpr DWORD SERVERCALL_RETRYLATER = 2;
inline constexpr DWORD PENDINGMSG_CANCELCALL = 0;
inline constexpr DWORD PENDINGMSG_WAITNOPROCESS = 1;
inline constexpr DWORD PENDINGMSG_WAITDEFPROCESS = 2;
inline constexpr DWORD CALLTYPE_TOPLEVEL = 1;
inline constexpr DWORD CALLTYPE_NESTED = 2;
inline constexpr DWORD CALLTYPE_ASYNC = 3;
inline constexpr DWORD CALLTYPE_TOPLEVEL_CALLPENDING = 4;
inline constexpr DWORD CALLTYPE_ASYNC_CALLPENDING = 5;

struct IMessageFilter : IUnknown {
  VLT_IID("00000016-0000-0000-C000-000000000046");
  using base_type = IUnknown;
  virtual DWORD HandleInComingCall(DWORD callType, void* htaskCaller, DWORD tickCount, INTERFACEINFO* info) = 0;
  virtual DWORD RetryRejectedCall(void* htaskCallee, DWORD tickCount, DWORD rejectType) = 0;
  virtual DWORD MessagePending(void* htaskCallee, DWORD tickCount, DWORD pendingType) = 0;
};

// ---- class information, services, safety, sites
struct IProvideClassInfo : IUnknown {
  VLT_IID("B196B283-BAB4-101A-B69C-00AA00341D07");
  using base_type = IUnknown;
  virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;
};

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
struct IProvideClassInfo2 : IProvideClassInfo {
  VLT_IID("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851");
  using base_type = IProvideClassInfo;
  virtual HRESULT GetGUID(DWORD kind, GUID* out) = 0;
};

struct IServiceProvider : IUnknown {
  VLT_IID("6D5140C1-7436-11CE-8034-00AA006009FA");
  using base_type = IUnknown;
  virtual HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) = 0;
};

inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;
struct IObjectSafety : IUnknown {
  VLT_IID("CB5BDC81-93C1-11CF-8F20-00805F2CD064");
  using base_type = IUnknown;
  virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) = 0;
};

struct IObjectWithSite : IUnknown {
  VLT_IID("FC4801A3-2BA9-11CF-A229-00AA003D7352");
  using base_type = IUnknown;
  virtual HRESULT SetSite(IUnknown* site) = 0;
  virtual HRESULT GetSite(REFIID riid, void** ppv) = 0;
};

// ---- connection points
struct IConnectionPointContainer;
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  VLT_IID("B196B287-BAB4-101A-B69C-00AA00341D07");
  using base_type = IUnknown;
  virtual HRESULT Next(ULONG n, CONNECTDATA* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** out) = 0;
};

struct IConnectionPoint : IUnknown {
  VLT_IID("B196B286-BAB4-101A-B69C-00AA00341D07");
  using base_type = IUnknown;
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;
};

struct IEnumConnectionPoints : IUnknown {
  VLT_IID("B196B285-BAB4-101A-B69C-00AA00341D07");
  using base_type = IUnknown;
  virtual HRESULT Next(ULONG n, IConnectionPoint** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG n) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;
};

struct IConnectionPointContainer : IUnknown {
  VLT_IID("B196B284-BAB4-101A-B69C-00AA00341D07");
  using base_type = IUnknown;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;
inline constexpr IID IID_IDispatch = IDispatch::iid;
inline constexpr IID IID_IDispatchEx = IDispatchEx::iid;
inline constexpr IID IID_IClassFactory = IClassFactory::iid;
inline constexpr IID IID_IEnumVARIANT = IEnumVARIANT::iid;
inline constexpr IID IID_IStream = IStream::iid;
inline constexpr IID IID_IMarshal = IMarshal::iid;
inline constexpr IID IID_IPersistStream = IPersistStream::iid;
inline constexpr IID IID_IPersistStreamInit = IPersistStreamInit::iid;
inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;
inline constexpr IID IID_IServiceProvider = IServiceProvider::iid;
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::iid;
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::iid;
inline constexpr IID IID_IProvideClassInfo = IProvideClassInfo::iid;
inline constexpr IID IID_IProvideClassInfo2 = IProvideClassInfo2::iid;
