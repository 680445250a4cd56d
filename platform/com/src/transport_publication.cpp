// Class objects and active objects published by name, for this process and for others.
//
// Owns: the tables of registered class objects and active objects, the socket each one is
// published on, handing one out to an apartment of this process or to a peer that asks by name,
// and fetching one that another process publishes.
// Invariants: a registration holds a reference on its object (a weak active object excepted)
// until it is revoked; a single-use class object is handed out once and then stops listening; a
// suspended one is handed to no one. What an apartment registered is revoked when it ends. An
// object is handed to another apartment only through a marshal written for its own apartment.
// Threading: the tables are under pub_lock(); objects are released outside it.
#include "atl/object.h"
#include "com/internal/activation.h"
#include "transport_internal.h"

namespace vlt::com::detail {

namespace {

struct ClassEntry {
  CLSID clsid;
  IUnknown* factory;
  DWORD clsctx;
  DWORD flags;
  std::uint64_t apt;
  bool suspended;
  bool used = false;
  Listener listener;
};
struct ActiveEntry {
  CLSID clsid;
  IUnknown* obj;
  bool strong;
  std::uint64_t apt;
  Listener listener;
};
std::mutex& pub_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<DWORD, ClassEntry>& classes() {
  static auto* m = new std::map<DWORD, ClassEntry>;
  return *m;
}
std::map<DWORD, ActiveEntry>& actives() {
  static auto* m = new std::map<DWORD, ActiveEntry>;
  return *m;
}
DWORD g_next_cookie = 1;
std::atomic<long> g_server_refs{0};

// Hands out obj (living in apartment apt) to the calling apartment: directly when it is the
// same apartment, else through a marshal.
HRESULT hand_out(IUnknown* obj, std::uint64_t apt, REFIID riid, void** ppv) {
  AptPtr cur = calling_apartment();
  AptPtr owner = find_apartment(apt);
  if (!owner || owner == cur || owner->mta) return obj->QueryInterface(riid, ppv);
  Bytes packet;
  // Marshal on behalf of the owner apartment: the packet names it.
  HRESULT hr;
  {
    std::uint64_t oid;
    hr = export_object(obj, owner, MSHLFLAGS_NORMAL, oid);
    if (FAILED(hr)) return hr;
    hr = get_proxy(ObjectRef{self_key(), apt, oid}, inproc_channel(apt), 1, riid, ppv);
  }
  return hr;
}

Bytes get_object_request(const std::string& name) {
  wire::Writer w;
  write_request_header(w, RequestHeader{kGetObject, 0, 0, IID_NULL});
  std::u16string n = vlt::from_utf8(name);
  w.bstr(n.data(), static_cast<std::uint32_t>(n.size()), false);
  return std::move(w.b);
}

// The reply to a get-object request: transport status, result, the object's packet.
HRESULT read_get_object_reply(const Bytes& body, Bytes& packet) {
  wire::Reader r(body);
  HRESULT st = r.i32();
  HRESULT hr = r.i32();
  if (!r.ok) return RPC_E_INVALID_DATAPACKET;
  if (FAILED(st)) return st;
  if (FAILED(hr)) return hr;
  if (!r.blob(packet) || r.left()) return RPC_E_INVALID_DATAPACKET;
  return S_OK;
}

// Asks a freshly connected peer for the object published under name (before its reader runs).
HRESULT fetch_published(const std::shared_ptr<Connection>& c, const std::string& name, Bytes& packet,
                        Clock::time_point deadline) {
  if (!c->send(wire::kRequest, 1, get_object_request(name))) return RPC_S_SERVER_UNAVAILABLE_HR;
  wire::Frame f;
  bool bad = false;
  if (!read_frame(c->fd(), f, bad, &deadline) || bad || f.type != wire::kReply || f.id != 1)
    return RPC_S_SERVER_UNAVAILABLE_HR;
  return read_get_object_reply(f.body, packet);
}

void revoke_apartment_classes(std::uint64_t apt) {
  std::vector<DWORD> cookies, active;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : classes())
      if (e.apt == apt) cookies.push_back(c);
    for (auto& [c, e] : actives())
      if (e.apt == apt) active.push_back(c);
  }
  for (DWORD c : cookies) CoRevokeClassObject(c);
  for (DWORD c : active) RevokeActiveObject(c, nullptr);
}

// Once something is registered, an apartment's end revokes what it registered.
void revoke_with_apartments() {
  static std::once_flag once;
  std::call_once(once, [] { on_apartment_end(revoke_apartment_classes); });
}

}  // namespace

HRESULT serve_get_object(const std::string& name, Bytes& packet) {
  CComPtr<IUnknown> obj;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    bool found = false;
    for (auto& [cookie, e] : classes()) {
      if (guid_name("c-", e.clsid) == name && !e.suspended && !e.used && (e.clsctx & CLSCTX_LOCAL_SERVER)) {
        obj = e.factory;
        apt = e.apt;
        found = true;
        if (e.flags == REGCLS_SINGLEUSE) {  // one client only; the next one starts a new server
          e.used = true;
          stop_listener(e.listener);
        }
        break;
      }
    }
    if (!found) {
      for (auto& [cookie, e] : actives()) {
        if (guid_name("a-", e.clsid) == name) {
          obj = e.obj;
          apt = e.apt;
          found = true;
          break;
        }
      }
    }
    if (!found) return CO_E_OBJNOTCONNECTED;
  }
  AptPtr owner = find_apartment(apt);
  if (!owner || !owner->alive) return CO_E_OBJNOTCONNECTED;
  // The packet is written for the owner's apartment; its calls run there.
  std::uint64_t oid;
  HRESULT hr = export_object(obj, owner, MSHLFLAGS_NORMAL, oid);
  if (FAILED(hr)) return hr;
  // A local proxy takes that reference; marshalling it onward writes the owner's packet.
  CComPtr<IUnknown> local;
  hr = get_proxy(ObjectRef{self_key(), apt, oid}, inproc_channel(apt), 1, IUnknown::iid,
                 reinterpret_cast<void**>(&local));
  if (FAILED(hr)) return hr;
  return marshal_to_bytes(local, IUnknown::iid, MSHCTX_LOCAL, MSHLFLAGS_NORMAL, packet);
}

// Connects to a published name and unmarshals what it serves. The hello names the process; when
// this process has a connection to it already, the object is asked for over that one and the new
// one ends: the object's reference is then counted on the connection its proxy uses, and each
// activation does not leave a connection and its readers behind.
HRESULT get_published(const std::string& name, REFIID riid, void** ppv, Clock::time_point deadline) {
  std::shared_ptr<Connection> c;
  HRESULT hr = connect_to(name, c, deadline);
  if (FAILED(hr)) return hr;
  std::shared_ptr<Connection> existing;
  // In this very process the other end of c registers under the same key: c is used as it is.
  if (c->peer != self_key()) {
    std::lock_guard lk(conn_lock());
    auto it = connections().find(c->peer);
    if (it != connections().end()) existing = it->second.lock();
  }
  Bytes packet;
  if (existing && !existing->dead()) {
    c.reset();
    Bytes reply;
    // Answered by the peer's reader, never its apartments: waiting serves no call here, as
    // asking over a connection of its own did.
    hr = existing->transact(get_object_request(name), reply, 0, false, &deadline);
    if (SUCCEEDED(hr)) hr = read_get_object_reply(reply, packet);
  } else {
    hr = fetch_published(c, name, packet, deadline);
    if (SUCCEEDED(hr)) {
      register_connection(c);
      c->start();
    }
  }
  if (FAILED(hr)) return hr;
  return unmarshal_from_bytes(packet, riid, ppv);
}

}  // namespace vlt::com::detail

using namespace vlt::com::detail;

namespace vlt::com {

HRESULT find_registered_class_object(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CComPtr<IUnknown> f;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : classes()) {
      if (e.clsid == clsid && (e.clsctx & clsctx) && !e.suspended && !e.used) {
        f = e.factory;
        apt = e.apt;
        if (e.flags == REGCLS_SINGLEUSE) {
          e.used = true;
          stop_listener(e.listener);
        }
        break;
      }
    }
  }
  if (!f) return REGDB_E_CLASSNOTREG;
  return hand_out(f, apt, riid, ppv);
}

}  // namespace vlt::com

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  *cookie = 0;
  AptPtr apt = current_apartment();
  if (!apt) return CO_E_NOTINITIALIZED;
  ClassEntry e{clsid, factory, clsctx, flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE), apt->id,
               (flags & REGCLS_SUSPENDED) != 0};
  if ((clsctx & CLSCTX_LOCAL_SERVER) && !e.suspended) {
    if (!start_listener(guid_name("c-", clsid), e.listener)) return E_ACCESSDENIED;
  }
  revoke_with_apartments();
  factory->AddRef();
  std::lock_guard lk(pub_lock());
  *cookie = g_next_cookie++;
  classes()[*cookie] = e;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* f = nullptr;
  {
    std::lock_guard lk(pub_lock());
    auto it = classes().find(cookie);
    if (it == classes().end()) return E_INVALIDARG;
    stop_listener(it->second.listener);
    f = it->second.factory;
    classes().erase(it);
  }
  f->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::lock_guard lk(pub_lock());
  for (auto& [c, e] : classes()) {
    if (!e.suspended) continue;
    e.suspended = false;
    if ((e.clsctx & CLSCTX_LOCAL_SERVER) && !e.used) start_listener(guid_name("c-", e.clsid), e.listener);
  }
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  std::lock_guard lk(pub_lock());
  for (auto& [c, e] : classes()) {
    e.suspended = true;
    stop_listener(e.listener);
  }
  return S_OK;
}

ULONG CoAddRefServerProcess() { return static_cast<ULONG>(++g_server_refs); }
ULONG CoReleaseServerProcess() {
  long n = --g_server_refs;
  if (n <= 0) {
    g_server_refs = 0;
    CoSuspendClassObjects();  // no new clients once the last object has gone
    return 0;
  }
  return static_cast<ULONG>(n);
}

HRESULT RegisterActiveObject(IUnknown* unk, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  if (!unk || !cookie) return E_INVALIDARG;
  *cookie = 0;
  AptPtr apt = calling_apartment();
  ActiveEntry e{clsid, unk, flags == ACTIVEOBJECT_STRONG, apt->id};
  if (!start_listener(guid_name("a-", clsid), e.listener)) return E_ACCESSDENIED;
  revoke_with_apartments();
  if (e.strong) unk->AddRef();  // a weak entry leaves the object's lifetime to its owner
  std::lock_guard lk(pub_lock());
  *cookie = g_next_cookie++;
  actives()[*cookie] = e;
  return S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, void*) {
  ActiveEntry e;
  {
    std::lock_guard lk(pub_lock());
    auto it = actives().find(cookie);
    if (it == actives().end()) return E_INVALIDARG;
    e = it->second;
    stop_listener(it->second.listener);
    actives().erase(it);
  }
  if (e.strong) e.obj->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IUnknown> obj;
  std::uint64_t apt = 0;
  {
    std::lock_guard lk(pub_lock());
    for (auto& [c, e] : actives()) {
      if (e.clsid == clsid) {
        obj = e.obj;
        apt = e.apt;
        break;
      }
    }
  }
  if (obj) return hand_out(obj, apt, IUnknown::iid, reinterpret_cast<void**>(out));
  HRESULT hr = get_published(guid_name("a-", clsid), IUnknown::iid, reinterpret_cast<void**>(out),
                             Clock::now() + std::chrono::seconds(5));
  return SUCCEEDED(hr) ? hr : MK_E_UNAVAILABLE;
}
