// Marshal packets (standard: exporter process, apartment and object; custom: the object's own
// unmarshal class and data), the stream calls over them, the global interface table, and the
// standard proxy for dispatch interfaces and class factories.
#include <cstring>
#include <type_traits>

#include "apartment_internal.h"
#include "atl/object.h"
#include "com/internal/activation.h"

namespace vlt::com::detail {

namespace {
constexpr std::uint32_t kMagic = 0x4D544C56;  // "VLTM"
constexpr std::uint8_t kPacketVersion = 1;
constexpr std::uint8_t kStandard = 1;
constexpr std::uint8_t kCustom = 2;
constexpr std::size_t kPacketHeader = 12;
constexpr std::uint32_t kMaxPacket = 32u << 20;
constexpr IID kProxyIid = "5C1C5A4E-8D1B-4E0F-9F4B-6D7A3B2C1E01"_guid;  // finds our proxies behind an IUnknown

// The transport's link (ProcessLink): set once as the library loads, read on every marshal.
std::atomic<const ProcessLink*> g_link{nullptr};

HRESULT peer_channel(const ProcessKey& key, const std::string& endpoint, std::shared_ptr<Channel>& out) {
  const ProcessLink* l = g_link.load();
  return l ? l->channel(key, endpoint, out) : RPC_S_SERVER_UNAVAILABLE_HR;
}
std::string own_endpoint() {
  const ProcessLink* l = g_link.load();
  return l ? l->endpoint() : std::string();
}
void credit_to_peer(std::uint64_t oid) {
  if (const ProcessLink* l = g_link.load()) l->credit_marshalled(oid);
}
// While a call's arguments are written: references in them go out on the call's connection.
class PeerSink {
 public:
  explicit PeerSink(Channel* ch) : link_(g_link.load()), saved_(link_ ? link_->enter_sink(ch) : nullptr) {}
  ~PeerSink() {
    if (link_) link_->leave_sink(saved_);
  }
  PeerSink(const PeerSink&) = delete;
  PeerSink& operator=(const PeerSink&) = delete;

 private:
  const ProcessLink* link_;
  void* saved_;
};

// A stream over bytes in memory (custom marshal data, inter-thread marshal streams).
class MemStream final : public atl::Object<MemStream, IStream> {
 public:
  Bytes data;
  std::size_t pos = 0;
  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::size_t n = pos < data.size() ? std::min<std::size_t>(cb, data.size() - pos) : 0;
    if (n) std::memcpy(pv, data.data() + pos, n);
    pos += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (pos + cb > data.size()) data.resize(pos + cb);
    if (cb) std::memcpy(data.data() + pos, pv, cb);
    pos += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<long long>(pos)
                                                   : static_cast<long long>(data.size());
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    long long to = base + move.QuadPart;
    if (to < 0) return STG_E_SEEKERROR;
    pos = static_cast<std::size_t>(to);
    if (newPos) newPos->QuadPart = pos;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    data.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = data.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

std::atomic<std::uint64_t> g_causality{0};

// Keeps proxies alive that were marshalled for a table (the global interface table).
std::map<std::uint64_t, IUnknown*>& table_pins() {
  static auto* m = new std::map<std::uint64_t, IUnknown*>;
  return *m;
}
std::atomic<std::uint64_t> g_next_token{1};

bool endpoint_ok(const std::string& e) {
  if (e.size() > 100) return false;
  for (char c : e)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return e.empty() || e[0] != '.';
}

struct StdPacket {
  DWORD flags = 0;
  IID iid{};
  ObjectRef ref;
  std::uint32_t refs = 0;
  std::uint64_t token = 0;
  std::string endpoint;
};

void write_header(wire::Writer& w, std::uint8_t kind, DWORD flags) {
  w.u32(kMagic);
  w.u8(kPacketVersion);
  w.u8(kind);
  w.u16(static_cast<std::uint16_t>(flags));
  w.u32(0);  // length, patched
}
void patch_length(wire::Writer& w) {
  std::uint32_t len = static_cast<std::uint32_t>(w.b.size() - kPacketHeader);
  std::memcpy(w.b.data() + 8, &len, 4);
}

Bytes std_packet(const StdPacket& p) {
  wire::Writer w;
  w.b.reserve(kPacketHeader + 62 + p.endpoint.size());  // one allocation, not one per field
  write_header(w, kStandard, p.flags);
  w.guid(p.iid);
  w.raw(p.ref.process.b, 16);
  w.u64(p.ref.apartment);
  w.u64(p.ref.oid);
  w.u32(p.refs);
  w.u64(p.token);
  w.u16(static_cast<std::uint16_t>(p.endpoint.size()));
  w.raw(p.endpoint.data(), p.endpoint.size());
  patch_length(w);
  return std::move(w.b);
}

// Parses the header; kind and the rest of the packet on success.
HRESULT parse_packet(const Bytes& packet, std::uint8_t& kind, DWORD& flags, wire::Reader& body) {
  wire::Reader r(packet);
  std::uint32_t magic = r.u32();
  std::uint8_t version = r.u8();
  kind = r.u8();
  flags = r.u16();
  std::uint32_t len = r.u32();
  if (!r.ok || magic != kMagic || version != kPacketVersion || (kind != kStandard && kind != kCustom) ||
      len != r.left() || flags > MSHLFLAGS_TABLEWEAK)
    return RPC_E_INVALID_DATAPACKET;
  body = r;
  return S_OK;
}

HRESULT parse_std(wire::Reader& r, StdPacket& p) {
  p.iid = r.guid();
  r.take(p.ref.process.b, 16);
  p.ref.apartment = r.u64();
  p.ref.oid = r.u64();
  p.refs = r.u32();
  p.token = r.u64();
  std::uint16_t elen = r.u16();
  if (!r.ok || elen > r.left() || p.refs > 1) return RPC_E_INVALID_DATAPACKET;
  p.endpoint.assign(reinterpret_cast<const char*>(r.p + r.pos), elen);
  r.pos += elen;
  if (r.left() != 0 || !endpoint_ok(p.endpoint)) return RPC_E_INVALID_DATAPACKET;
  return S_OK;
}

Bytes ref_request(std::uint8_t op, std::uint64_t oid, std::uint32_t n) {
  wire::Writer w;
  write_request_header(w, RequestHeader{op, 0, oid, IID_NULL});
  w.u32(n);
  return std::move(w.b);
}

std::uint64_t new_causality() {
  if (auto c = current_causality()) return c;
  std::uint64_t k;
  std::memcpy(&k, self_key().b, 8);
  return (k ^ (++g_causality * 0x9E3779B97F4A7C15ull)) | 1;
}
}  // namespace

// ---------------------------------------------------------------- the proxy
class Proxy final : public IDispatchEx, public IClassFactory {
 public:
  Proxy(ObjectRef ref, std::shared_ptr<Channel> ch, AptPtr owner, long refs)
      : ref_(ref), ch_(std::move(ch)), owner_(std::move(owner)), remote_refs_(refs) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IUnknown::iid || riid == kProxyIid) {
      *ppv = static_cast<IDispatchEx*>(this);
    } else if (riid == IDispatch::iid || riid == IDispatchEx::iid || riid == IClassFactory::iid) {
      HRESULT hr = remote_supports(riid);
      if (FAILED(hr)) return hr;
      if (riid == IClassFactory::iid) *ppv = static_cast<IClassFactory*>(this);
      else *ppv = static_cast<IDispatchEx*>(this);
    } else {
      return E_NOINTERFACE;  // only dispatch interfaces and class factories are proxied
    }
    AddRef();
    return S_OK;
  }
  // The exporter marshalled this interface: asking it again would need its thread, which may be
  // waiting for us (a thread unmarshalling its start-up inputs while the starter waits).
  void known_supported(REFIID riid) {
    if (riid == IDispatch::iid) supported_[0] = 1;
    else if (riid == IDispatchEx::iid) supported_[1] = 1;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) destroy();
    return n;
  }
  // A reference for a finder of the apartment's table (under the runtime lock), unless the last
  // one is already gone: such a proxy is being destroyed on another thread and must not be reused.
  bool add_ref_unless_dying() {
    ULONG n = refs_.load();
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;  // type information stays with the object
    return round_trip(kTypeInfoCount, IID_NULL, no_args, status);
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    auto names_out = [&](wire::Writer& w) {
      w.u32(lcid);
      w.u32(count);
      for (UINT i = 0; i < count; ++i) {
        std::u16string_view s = vlt::view(names[i]);
        w.bstr(s.data(), static_cast<std::uint32_t>(s.size()), false);
      }
    };
    return round_trip(kGetIDs, IID_NULL, names_out, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      std::uint32_t n = r.u32();
      if (!r.ok || n != count) return RPC_E_INVALID_DATAPACKET;
      for (UINT i = 0; i < count; ++i) ids[i] = r.i32();
      return r.ok ? hr : RPC_E_INVALID_DATAPACKET;
    });
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return invoke(kInvoke, id, lcid, flags, params, result, excep, argErr);
  }

  // IDispatchEx
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    return by_name(kGetDispID, name, grfdex, id);
  }
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   IServiceProvider*) override {
    return invoke(kInvokeEx, id, lcid, flags, params, result, excep, nullptr);
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD grfdex) override { return by_name(kDeleteName, name, grfdex, nullptr); }
  HRESULT DeleteMemberByDispID(DISPID id) override { return member(kDeleteId, id, 0, nullptr, nullptr); }
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    if (!props) return E_POINTER;
    return member(kMemberProps, id, fetch, props, nullptr);
  }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    return member(kMemberName, id, 0, nullptr, name);
  }
  HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    DWORD out = static_cast<DWORD>(DISPID_STARTENUM);
    HRESULT hr = member(kNextDispID, id, grfdex, &out, nullptr);
    *next = static_cast<DISPID>(out);
    return hr;
  }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (!parent) return E_POINTER;
    return object_call(kNameSpaceParent, IID_NULL, IUnknown::iid, reinterpret_cast<void**>(parent));
  }

  // IClassFactory
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return object_call(kCreateInstance, riid, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    return round_trip(kLockServer, IID_NULL, [&](wire::Writer& w) { w.u8(lock ? 1 : 0); }, status);
  }

  void add_remote_refs(long n) { remote_refs_ += n; }
  // The apartment ended: let go of the object now; later calls answer "disconnected".
  void disconnect() {
    if (disconnected_.exchange(true)) return;
    long n = remote_refs_.exchange(0);
    if (n > 0) ch_->oneway(ref_request(kRelease, ref_.oid, static_cast<std::uint32_t>(n)));
  }
  const ObjectRef& ref() const { return ref_; }
  const std::shared_ptr<Channel>& channel() const { return ch_; }

 private:
  ~Proxy() = default;

  void destroy() {
    {
      std::lock_guard lk(runtime_lock());
      auto it = owner_->proxies.find(ref_);
      if (it != owner_->proxies.end() && it->second == this) owner_->proxies.erase(it);
    }
    disconnect();
    delete this;
  }

  HRESULT check_caller() {
    if (disconnected_) return RPC_E_DISCONNECTED;
    AptPtr cur = current_apartment();
    if (!owner_->mta && cur != owner_) return RPC_E_WRONG_THREAD;
    return S_OK;
  }

  // One call of op on the object: `args(w)` writes the request's arguments after its header;
  // once the reply came, `answer(r)` reads the op's answer (the transport's status already read)
  // and gives the call's result. A failure to send or to be answered is the result itself.
  template <class Args, class Answer>
  HRESULT round_trip(std::uint8_t op, REFIID iid, Args&& args, Answer&& answer) {
    wire::Writer w;
    write_request_header(w, RequestHeader{op, new_causality(), ref_.oid, iid});
    if constexpr (std::is_void_v<decltype(args(w))>) {
      args(w);
    } else if (HRESULT hr = args(w); FAILED(hr)) {
      return hr;
    }
    if (HRESULT hr = check_caller(); FAILED(hr)) return hr;
    Bytes reply;
    HRESULT st = call_with_retry(*ch_, w.b, reply);
    if (st == RPC_E_DISCONNECTED) disconnected_ = true;
    if (FAILED(st)) return st;
    wire::Reader r(reply);
    r.i32();  // the status
    return answer(r);
  }
  static void no_args(wire::Writer&) {}
  // An answer that is only the op's HRESULT.
  static HRESULT status(wire::Reader& r) {
    HRESULT hr = r.i32();
    return r.ok ? hr : RPC_E_INVALID_DATAPACKET;
  }

  HRESULT remote_supports(REFIID riid) {
    int idx = riid == IDispatch::iid ? 0 : riid == IDispatchEx::iid ? 1 : 2;
    int known = supported_[idx].load();
    if (known == 1) return S_OK;
    if (known == 2) return E_NOINTERFACE;
    return round_trip(kQI, riid, no_args, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      if (!r.ok) return RPC_E_INVALID_DATAPACKET;
      supported_[idx] = SUCCEEDED(hr) ? 1 : 2;
      return SUCCEEDED(hr) ? S_OK : E_NOINTERFACE;
    });
  }

  static void take_error_info(wire::Reader& r, HRESULT hr) {
    std::uint8_t has = r.u8();
    if (!has) return;
    CComBSTR desc, source;
    r.bstr(&desc.m_str);
    r.bstr(&source.m_str);
    if (r.ok) atl::SetErrorInfoText(hr, desc.view(), source.view());
  }

  // A request naming a member: the answer is the HRESULT, then the id when asked for.
  HRESULT by_name(std::uint8_t op, BSTR name, DWORD grfdex, DISPID* id) {
    auto args = [&](wire::Writer& w) {
      w.bstr(name);
      w.u32(grfdex);
    };
    return round_trip(op, IID_NULL, args, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      if (id) *id = r.i32();
      return r.ok ? hr : RPC_E_INVALID_DATAPACKET;
    });
  }
  HRESULT member(std::uint8_t op, DISPID id, DWORD extra, DWORD* out, BSTR* name) {
    auto args = [&](wire::Writer& w) {
      w.i32(id);
      w.u32(extra);
    };
    return round_trip(op, IID_NULL, args, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      DWORD o = r.u32();
      BSTR n = nullptr;
      r.bstr(&n);
      if (!r.ok) {
        SysFreeString(n);
        return RPC_E_INVALID_DATAPACKET;
      }
      if (out) *out = o;
      if (name) *name = n;
      else SysFreeString(n);
      return hr;
    });
  }

  HRESULT object_call(std::uint8_t op, REFIID sendIid, REFIID wantIid, void** ppv) {
    *ppv = nullptr;
    return round_trip(op, sendIid, no_args, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      take_error_info(r, hr);
      VARIANT v;
      HRESULT vr = wire::read_variant(r, &v, codec_for(ch_->dest_context()));
      if (FAILED(vr) || !r.ok) return FAILED(vr) ? vr : RPC_E_INVALID_DATAPACKET;
      if (FAILED(hr)) {
        VariantClear(&v);
        return hr;
      }
      if (v.vt != VT_UNKNOWN || !v.punkVal) {
        VariantClear(&v);
        return SUCCEEDED(hr) ? E_NOINTERFACE : hr;
      }
      hr = v.punkVal->QueryInterface(wantIid, ppv);
      VariantClear(&v);
      return hr;
    });
  }

  HRESULT invoke(std::uint8_t op, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    wire::ItfCodec codec = codec_for(ch_->dest_context());
    PeerSink sink(ch_.get());
    auto args = [&](wire::Writer& w) {
      w.i32(id);
      w.u32(lcid);
      w.u16(flags);
      w.u8(result ? 1 : 0);
      w.u32(params->cArgs);
      for (UINT i = 0; i < params->cArgs; ++i) {
        const VARIANT& a = params->rgvarg[i];
        w.u16((a.vt & VT_BYREF) ? a.vt : 0);
        HRESULT hr = wire::write_variant(w, a, codec);
        if (FAILED(hr)) {
          if (argErr) *argErr = i;
          return hr;
        }
      }
      w.u32(params->cNamedArgs);
      for (UINT i = 0; i < params->cNamedArgs; ++i) w.i32(params->rgdispidNamedArgs[i]);
      return S_OK;
    };
    return round_trip(op, IID_NULL, args, [&](wire::Reader& r) {
      HRESULT hr = r.i32();
      take_error_info(r, hr);
      VARIANT res;
      if (FAILED(wire::read_variant(r, &res, codec))) return RPC_E_INVALID_DATAPACKET;
      std::uint8_t hasExcep = r.u8();
      EXCEPINFO ex{};
      if (hasExcep) {
        ex.wCode = r.u16();
        r.bstr(&ex.bstrSource);
        r.bstr(&ex.bstrDescription);
        r.bstr(&ex.bstrHelpFile);
        ex.dwHelpContext = r.u32();
        ex.scode = r.i32();
      }
      UINT ae = r.u32();
      std::uint32_t nb = r.u32();
      std::vector<std::pair<std::uint32_t, VARIANT>> back;
      for (std::uint32_t k = 0; k < nb && r.ok; ++k) {
        std::uint32_t idx = r.u32();
        VARIANT v;
        if (FAILED(wire::read_variant(r, &v, codec))) break;
        back.emplace_back(idx, v);
      }
      if (!r.ok || r.left() != 0) {
        VariantClear(&res);
        for (auto& b : back) VariantClear(&b.second);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        return RPC_E_INVALID_DATAPACKET;
      }
      for (auto& [idx, v] : back) write_back(params, idx, v);
      if (result) {
        VariantClear(result);
        *result = res;
      } else {
        VariantClear(&res);
      }
      if (excep && hasExcep) {
        *excep = ex;
      } else {
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
      }
      if (argErr) *argErr = ae;
      return hr;
    });
  }

  // Puts a by-reference argument's new value where the caller's reference points.
  static void write_back(DISPPARAMS* params, std::uint32_t idx, VARIANT& v) {
    if (idx >= params->cArgs) {
      VariantClear(&v);
      return;
    }
    VARIANT& a = params->rgvarg[idx];
    if (!(a.vt & VT_BYREF) || !a.byref) {
      VariantClear(&v);
      return;
    }
    VARTYPE base = a.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
      VariantClear(a.pvarVal);
      *a.pvarVal = v;
      return;
    }
    if (v.vt != base) {
      VariantClear(&v);
      return;
    }
    if (base & VT_ARRAY) {
      if (*a.pparray) SafeArrayDestroy(*a.pparray);
      *a.pparray = v.parray;
    } else if (base == VT_BSTR) {
      SysFreeString(*a.pbstrVal);
      *a.pbstrVal = v.bstrVal;
    } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
      if (*a.ppunkVal) (*a.ppunkVal)->Release();
      *a.ppunkVal = v.punkVal;
    } else if (base == VT_DECIMAL) {
      *a.pdecVal = v.decVal;
    } else {
      std::size_t size = base == VT_I1 || base == VT_UI1 ? 1
                         : base == VT_I2 || base == VT_UI2 || base == VT_BOOL ? 2
                         : base == VT_I8 || base == VT_UI8 || base == VT_R8 || base == VT_CY || base == VT_DATE ? 8
                                                                                                                : 4;
      std::memcpy(a.byref, &v.llVal, size);
    }
  }

  ObjectRef ref_;
  std::shared_ptr<Channel> ch_;
  AptPtr owner_;
  std::atomic<long> remote_refs_;
  std::atomic<ULONG> refs_{0};
  std::atomic<bool> disconnected_{false};
  std::atomic<int> supported_[3]{0, 0, 0};
};

Proxy* as_proxy(IUnknown* unk) {
  if (!unk) return nullptr;
  IUnknown* p = nullptr;
  if (FAILED(unk->QueryInterface(kProxyIid, reinterpret_cast<void**>(&p))) || !p) return nullptr;
  p->Release();
  return static_cast<Proxy*>(static_cast<IDispatchEx*>(p));
}

bool proxy_target(Proxy* p, ObjectRef& ref, std::shared_ptr<Channel>& ch) {
  ref = p->ref();
  ch = p->channel();
  return true;
}

HRESULT get_proxy(const ObjectRef& ref, std::shared_ptr<Channel> ch, long refs, REFIID riid, void** ppv,
                  const IID* marshalled) {
  AptPtr apt = calling_apartment();
  Proxy* p = nullptr;
  {
    std::lock_guard lk(runtime_lock());
    auto it = apt->proxies.find(ref);
    if (it != apt->proxies.end() && it->second->add_ref_unless_dying()) {
      p = it->second;
      p->add_remote_refs(refs);
    } else {
      // None, or one whose destruction has begun: that one leaves the table only if it is still
      // its entry, so a new proxy takes its place.
      p = new Proxy(ref, std::move(ch), apt, refs);
      p->AddRef();
      apt->proxies[ref] = p;
    }
    if (marshalled) p->known_supported(*marshalled);
  }
  HRESULT hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

void disconnect_proxies(const AptPtr& apt) {
  std::vector<Proxy*> all;
  {
    std::lock_guard lk(runtime_lock());
    for (auto& [ref, p] : apt->proxies)
      if (p->add_ref_unless_dying()) all.push_back(p);  // a dying one disconnects itself
    apt->proxies.clear();
  }
  for (auto* p : all) {
    p->disconnect();
    p->Release();
  }
}

// ---------------------------------------------------------------- packets
HRESULT marshal_to_bytes(IUnknown* unk, REFIID riid, DWORD ctx, DWORD flags, Bytes& out) {
  if (!unk) return E_INVALIDARG;
  if (flags > MSHLFLAGS_TABLEWEAK) return E_INVALIDARG;
  CComPtr<IUnknown> itf;
  if (FAILED(unk->QueryInterface(riid, reinterpret_cast<void**>(&itf))) || !itf) return E_NOINTERFACE;

  Proxy* p = as_proxy(unk);
  // A proxy marshalled onward names the original object; a remote one going to yet another
  // process is served through a stub of ours instead (that process may not reach its owner).
  if (p && (p->ref().process == self_key() || ctx == MSHCTX_INPROC)) {
    StdPacket pk;
    pk.flags = flags;
    pk.iid = riid;
    pk.ref = p->ref();
    pk.refs = flags == MSHLFLAGS_NORMAL ? 1 : 0;
    if (ctx != MSHCTX_INPROC) {
      pk.endpoint = own_endpoint();
      if (pk.endpoint.empty()) return E_FAIL;
    }
    if (flags == MSHLFLAGS_NORMAL) {
      if (pk.ref.process == self_key()) stub_add_refs(pk.ref.oid, 1);
      if (pk.ref.process == self_key() && ctx != MSHCTX_INPROC) credit_to_peer(pk.ref.oid);
      else p->channel()->oneway(ref_request(kAddRef, pk.ref.oid, 1));
    } else {
      std::lock_guard lk(runtime_lock());
      pk.token = g_next_token++;
      unk->AddRef();
      table_pins()[pk.token] = unk;
    }
    out = std_packet(pk);
    return S_OK;
  }

  CComQIPtr<IMarshal> custom(unk);
  if (custom && !p) {
    CLSID clsid;
    HRESULT hr = custom->GetUnmarshalClass(riid, itf, ctx, nullptr, flags, &clsid);
    if (FAILED(hr)) return hr;
    CComPtr<MemStream> data = atl::make<MemStream>();
    if (!data) return E_OUTOFMEMORY;
    hr = custom->MarshalInterface(data, riid, itf, ctx, nullptr, flags);
    if (FAILED(hr)) return hr;
    if (data->data.size() > kMaxPacket) return E_OUTOFMEMORY;
    wire::Writer w;
    w.b.reserve(kPacketHeader + 32 + data->data.size());
    write_header(w, kCustom, flags);
    w.guid(riid);
    w.guid(clsid);
    w.raw(data->data.data(), data->data.size());
    patch_length(w);
    out = std::move(w.b);
    return S_OK;
  }

  AptPtr apt = calling_apartment();
  StdPacket pk;
  pk.flags = flags;
  pk.iid = riid;
  pk.ref.process = self_key();
  pk.ref.apartment = apt->id;
  pk.refs = flags == MSHLFLAGS_NORMAL ? 1 : 0;
  if (ctx != MSHCTX_INPROC) {
    pk.endpoint = own_endpoint();
    if (pk.endpoint.empty()) return E_FAIL;
  }
  HRESULT hr = export_object(unk, apt, flags, pk.ref.oid);
  if (FAILED(hr)) return hr;
  if (ctx != MSHCTX_INPROC && flags == MSHLFLAGS_NORMAL) credit_to_peer(pk.ref.oid);
  out = std_packet(pk);
  return S_OK;
}

const ProcessLink* set_process_link(const ProcessLink* link) { return g_link.exchange(link); }

HRESULT unmarshal_from_bytes(const Bytes& packet, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::uint8_t kind;
  DWORD flags;
  wire::Reader r(packet);
  HRESULT hr = parse_packet(packet, kind, flags, r);
  if (FAILED(hr)) return hr;
  if (kind == kCustom) {
    IID iid = r.guid();
    CLSID clsid = r.guid();
    if (!r.ok) return RPC_E_INVALID_DATAPACKET;
    (void)iid;
    CComPtr<IMarshal> um;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IMarshal::iid, reinterpret_cast<void**>(&um));
    if (FAILED(hr)) return hr;
    CComPtr<MemStream> data = atl::make<MemStream>();
    data->data.assign(packet.begin() + static_cast<std::ptrdiff_t>(r.pos), packet.end());
    return um->UnmarshalInterface(data, riid, ppv);
  }
  StdPacket pk;
  pk.flags = flags;
  if (FAILED(parse_std(r, pk))) return RPC_E_INVALID_DATAPACKET;
  if ((flags == MSHLFLAGS_NORMAL) != (pk.refs == 1)) return RPC_E_INVALID_DATAPACKET;
  if (pk.ref.process == self_key()) {
    AptPtr cur = calling_apartment();
    if (pk.ref.apartment == cur->id) {
      CComPtr<IUnknown> obj;
      obj.p = stub_object(pk.ref.oid, cur->id);
      if (pk.refs) stub_release_refs(pk.ref.oid, pk.refs);
      if (!obj) return CO_E_OBJNOTCONNECTED;
      return obj->QueryInterface(riid, ppv);
    }
    if (!stub_exists(pk.ref.oid)) return CO_E_OBJNOTCONNECTED;
    if (!pk.refs) stub_add_refs(pk.ref.oid, 1);
    return get_proxy(pk.ref, inproc_channel(pk.ref.apartment), 1, riid, ppv, &pk.iid);
  }
  std::shared_ptr<Channel> ch;
  hr = peer_channel(pk.ref.process, pk.endpoint, ch);
  if (FAILED(hr)) return hr;
  if (!pk.refs) ch->oneway(ref_request(kAddRef, pk.ref.oid, 1));
  return get_proxy(pk.ref, ch, 1, riid, ppv, &pk.iid);
}

HRESULT release_marshal_bytes(const Bytes& packet) {
  std::uint8_t kind;
  DWORD flags;
  wire::Reader r(packet);
  HRESULT hr = parse_packet(packet, kind, flags, r);
  if (FAILED(hr)) return hr;
  if (kind == kCustom) {
    r.guid();
    CLSID clsid = r.guid();
    if (!r.ok) return RPC_E_INVALID_DATAPACKET;
    CComPtr<IMarshal> um;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IMarshal::iid, reinterpret_cast<void**>(&um));
    if (FAILED(hr)) return hr;
    CComPtr<MemStream> data = atl::make<MemStream>();
    data->data.assign(packet.begin() + static_cast<std::ptrdiff_t>(r.pos), packet.end());
    return um->ReleaseMarshalData(data);
  }
  StdPacket pk;
  if (FAILED(parse_std(r, pk))) return RPC_E_INVALID_DATAPACKET;
  if (pk.token) {
    IUnknown* pinned = nullptr;
    {
      std::lock_guard lk(runtime_lock());
      auto it = table_pins().find(pk.token);
      if (it != table_pins().end()) {
        pinned = it->second;
        table_pins().erase(it);
      }
    }
    if (pinned) pinned->Release();
    return S_OK;
  }
  if (pk.ref.process == self_key()) {
    if (pk.refs) stub_release_refs(pk.ref.oid, pk.refs);
    else stub_unpin(pk.ref.oid);
    return S_OK;
  }
  std::shared_ptr<Channel> ch;
  if (pk.refs && SUCCEEDED(peer_channel(pk.ref.process, pk.endpoint, ch)))
    ch->oneway(ref_request(kRelease, pk.ref.oid, pk.refs));
  return S_OK;
}

wire::ItfCodec codec_for(DWORD ctx) {
  wire::ItfCodec c;
  c.destContext = ctx;
  c.marshal = [ctx](IUnknown* unk, REFIID iid, Bytes& out) {
    return marshal_to_bytes(unk, iid, ctx, MSHLFLAGS_NORMAL, out);
  };
  c.unmarshal = [](const Bytes& packet, REFIID iid, void** ppv) { return unmarshal_from_bytes(packet, iid, ppv); };
  return c;
}

namespace {
HRESULT read_packet(IStream* stm, Bytes& out) {
  if (!stm) return E_INVALIDARG;
  out.resize(kPacketHeader);
  ULONG got = 0;
  if (FAILED(stm->Read(out.data(), kPacketHeader, &got)) || got != kPacketHeader) return STG_E_READFAULT;
  std::uint32_t len;
  std::memcpy(&len, out.data() + 8, 4);
  std::uint32_t magic;
  std::memcpy(&magic, out.data(), 4);
  if (magic != kMagic || len > kMaxPacket) return RPC_E_INVALID_DATAPACKET;
  out.resize(kPacketHeader + len);
  if (len && (FAILED(stm->Read(out.data() + kPacketHeader, len, &got)) || got != len)) return STG_E_READFAULT;
  return S_OK;
}

// The process's global interface table: table-marshalled packets by cookie.
class GlobalInterfaceTable final : public atl::Object<GlobalInterfaceTable, IGlobalInterfaceTable> {
 public:
  HRESULT RegisterInterfaceInGlobal(IUnknown* unk, REFIID riid, DWORD* cookie) override {
    if (!unk || !cookie) return E_INVALIDARG;
    *cookie = 0;
    Bytes packet;
    HRESULT hr = marshal_to_bytes(unk, riid, MSHCTX_INPROC, MSHLFLAGS_TABLESTRONG, packet);
    if (FAILED(hr)) return hr;
    std::lock_guard lk(m_);
    *cookie = next_++;
    entries_[*cookie] = {riid, std::move(packet)};
    return S_OK;
  }
  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    Bytes packet;
    {
      std::lock_guard lk(m_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      packet = std::move(it->second.second);
      entries_.erase(it);
    }
    return release_marshal_bytes(packet);
  }
  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    Bytes packet;
    {
      std::lock_guard lk(m_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      packet = it->second.second;
    }
    return unmarshal_from_bytes(packet, riid, ppv);
  }
  // The table lives as long as the process.
  ULONG Release() override { return 1; }

 private:
  std::mutex m_;
  DWORD next_ = 0x100;
  std::map<DWORD, std::pair<IID, Bytes>> entries_;
};
}  // namespace

}  // namespace vlt::com::detail

using namespace vlt::com::detail;

namespace vlt::com {
HRESULT create_global_interface_table(REFIID riid, void** ppv) {
  static GlobalInterfaceTable* git = [] {
    auto* g = new GlobalInterfaceTable;
    g->InternalAddRef();
    return g;
  }();
  return git->QueryInterface(riid, ppv);
}
}  // namespace vlt::com

HRESULT CoMarshalInterface(IStream* stm, REFIID riid, IUnknown* unk, DWORD ctx, void*, DWORD flags) {
  if (!stm || !unk) return E_INVALIDARG;
  Bytes packet;
  HRESULT hr = marshal_to_bytes(unk, riid, ctx, flags, packet);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stm->Write(packet.data(), static_cast<ULONG>(packet.size()), &written);
  if (FAILED(hr) || written != packet.size()) {
    release_marshal_bytes(packet);
    return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
  }
  return S_OK;
}

HRESULT CoUnmarshalInterface(IStream* stm, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  Bytes packet;
  HRESULT hr = read_packet(stm, packet);
  if (FAILED(hr)) return hr;
  return unmarshal_from_bytes(packet, riid, ppv);
}

HRESULT CoReleaseMarshalData(IStream* stm) {
  Bytes packet;
  HRESULT hr = read_packet(stm, packet);
  if (FAILED(hr)) return hr;
  return release_marshal_bytes(packet);
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  CComPtr<MemStream> stm = atl::make<MemStream>();
  if (!stm) return E_OUTOFMEMORY;
  HRESULT hr = CoMarshalInterface(stm, riid, unk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) return hr;
  stm->pos = 0;
  *out = stm.Detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stm, REFIID riid, void** ppv) {
  if (!stm) return E_INVALIDARG;
  HRESULT hr = CoUnmarshalInterface(stm, riid, ppv);
  stm->Release();
  return hr;
}

HRESULT CoGetMarshalSizeMax(ULONG* size, REFIID riid, IUnknown* unk, DWORD ctx, void*, DWORD flags) {
  if (!size || !unk) return E_INVALIDARG;
  *size = 0;
  CComQIPtr<IMarshal> custom(unk);
  if (custom && !as_proxy(unk)) {
    DWORD n = 0;
    HRESULT hr = custom->GetMarshalSizeMax(riid, unk, ctx, nullptr, flags, &n);
    if (FAILED(hr)) return hr;
    *size = static_cast<ULONG>(kPacketHeader + 32 + n);
    return S_OK;
  }
  *size = static_cast<ULONG>(kPacketHeader + 16 + 16 + 8 + 8 + 4 + 8 + 2 + 100);
  return S_OK;
}

HRESULT CoGetStandardMarshal(REFIID, IUnknown*, DWORD, void*, DWORD, IMarshal** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
