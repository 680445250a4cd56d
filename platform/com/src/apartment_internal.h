// Apartments, the export table, call channels and proxies: the parts of the COM runtime that
// carry calls between threads and processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "com/com.h"
#include "wire_codec.h"

namespace vlt::com::detail {

using wire::Bytes;

struct ProcessKey {
  std::uint8_t b[16]{};
  auto operator<=>(const ProcessKey&) const = default;
};
const ProcessKey& self_key();
std::string key_text(const ProcessKey& k);

// Where an exported object lives: process, apartment, object id.
struct ObjectRef {
  ProcessKey process;
  std::uint64_t apartment = 0;
  std::uint64_t oid = 0;
  auto operator<=>(const ObjectRef&) const = default;
};

class Proxy;

struct Apartment {
  std::uint64_t id = 0;
  bool mta = false;
  DWORD thread = 0;  // owner thread of a single-threaded apartment
  std::atomic<bool> alive{true};
  IMessageFilter* filter = nullptr;  // counted
  int outgoing = 0;                  // depth of outgoing calls in progress on the owner thread
  // Of each outgoing call still waiting, outermost first: a call back on behalf of any of them
  // is nested. A call made while an earlier one waits (from a timer, or a task the wait ran)
  // cannot return before the later one does, so its callbacks must get through too.
  std::vector<std::uint64_t> waiting;
  std::map<ObjectRef, Proxy*> proxies;  // weak; under the runtime lock
};
using AptPtr = std::shared_ptr<Apartment>;

std::recursive_mutex& runtime_lock();
AptPtr current_apartment();  // null when the thread has not joined one
AptPtr find_apartment(std::uint64_t id);
AptPtr process_mta();        // created on first use
// The apartment calls made on this thread count as coming from (the MTA for threads outside any).
AptPtr calling_apartment();
std::uint64_t current_causality();  // of the incoming call this thread is serving, else 0

// ---- the export table
// Exports unk (its identity) from apt; NORMAL marshals add one reference for the packet, table
// marshals pin the entry until CoReleaseMarshalData.
HRESULT export_object(IUnknown* unk, const AptPtr& apt, DWORD mshlflags, std::uint64_t& oid);
void stub_add_refs(std::uint64_t oid, long n);
void stub_release_refs(std::uint64_t oid, long n);
void stub_unpin(std::uint64_t oid);
bool stub_exists(std::uint64_t oid);
// Object of oid if it lives in apartment apt (counted), else null.
IUnknown* stub_object(std::uint64_t oid, std::uint64_t apt);
void disconnect_apartment(const AptPtr& apt);

// ---- requests
enum Op : std::uint8_t {
  kInvoke = 1, kGetIDs, kGetDispID, kInvokeEx, kQI, kDeleteName, kDeleteId, kMemberProps, kMemberName,
  kNextDispID, kNameSpaceParent, kTypeInfoCount, kCreateInstance, kLockServer, kAddRef, kRelease, kGetObject,
};
struct RequestHeader {
  std::uint8_t op = 0;
  std::uint64_t causality = 0;
  std::uint64_t oid = 0;
  IID iid{};
};
void write_request_header(wire::Writer& w, const RequestHeader& h);
bool read_request_header(wire::Reader& r, RequestHeader& h);

// Runs a request on the thread that owns its object; the reply starts with the transport status
// (S_OK, RPC_E_DISCONNECTED, RPC_E_CALL_REJECTED, RPC_E_SERVERCALL_RETRYLATER, RPC_E_INVALID_DATAPACKET).
void execute_request(const Bytes& body, Bytes& reply, DWORD destContext);
// Where a request for oid runs: the owner's thread, or the MTA's workers. False when gone.
bool dispatch_to_owner(std::uint64_t oid, std::function<void()> task);

// ---- channels: how a proxy reaches its object
class Channel {
 public:
  virtual ~Channel() = default;
  // Sends a request and waits for its reply (serving incoming calls meanwhile on an apartment
  // thread); returns the transport status.
  virtual HRESULT transact(const Bytes& request, Bytes& reply) = 0;
  virtual void oneway(const Bytes& request) = 0;
  virtual HRESULT status() = 0;  // S_OK while the peer can be reached
  virtual DWORD dest_context() const = 0;
  virtual void* connection() { return nullptr; }
};
std::shared_ptr<Channel> inproc_channel(std::uint64_t apartment);

// ---- the way to other processes
// Marshalling reaches other processes only through the link the transport registers when its
// code loads (transport.h is the transport's own): it calls no transport function by name, so
// the two are no circle. Without a link, no packet for another process is made or read.
struct ProcessLink {
  // Channel to another process (connecting to its endpoint when there is no connection yet).
  HRESULT (*channel)(const ProcessKey& key, const std::string& endpoint, std::shared_ptr<Channel>& out);
  // This process's endpoint name; empty on failure.
  std::string (*endpoint)();
  // A reference written for a peer, counted against the connection it goes out on.
  void (*credit_marshalled)(std::uint64_t oid);
  // The connection of `ch` (none for an in-process channel) is where references written from
  // now on go out; returns what `leave_sink` puts back.
  void* (*enter_sink)(Channel* ch);
  void (*leave_sink)(void* saved);
};
// Registers the link; returns the one before (a test puts it back).
const ProcessLink* set_process_link(const ProcessLink* link);

// Runs a call with COM's retry rules: asks the calling apartment's message filter what to do
// when the callee rejects it or asks to retry later.
HRESULT call_with_retry(Channel& ch, const Bytes& request, Bytes& reply);
// Waits for done (a manual-reset event) the way the calling thread must: pumping in an apartment.
void wait_for_reply(HANDLE done, std::uint64_t causality);

// ---- marshal packets
HRESULT marshal_to_bytes(IUnknown* unk, REFIID riid, DWORD destContext, DWORD flags, Bytes& out);
HRESULT unmarshal_from_bytes(const Bytes& packet, REFIID riid, void** ppv);
HRESULT release_marshal_bytes(const Bytes& packet);
wire::ItfCodec codec_for(DWORD destContext);

// ---- proxies
// The proxy for ref in the calling apartment (existing or new); takes over `refs` references.
// marshalled: the interface the exporter marshalled (known to be supported without asking).
HRESULT get_proxy(const ObjectRef& ref, std::shared_ptr<Channel> ch, long refs, REFIID riid, void** ppv,
                  const IID* marshalled = nullptr);
Proxy* as_proxy(IUnknown* unk);  // not counted
// What a proxy points at, for marshalling it onward.
bool proxy_target(Proxy* p, ObjectRef& ref, std::shared_ptr<Channel>& ch);
void disconnect_proxies(const AptPtr& apt);

// Set while a thread reads a connection from inside one of its own waits: what that input
// releases is released through the owner's loop (or the MTA's workers), never inline in the
// middle of whatever the thread was waiting in.
struct WaiterInput {
  WaiterInput();
  ~WaiterInput();
  WaiterInput(const WaiterInput&) = delete;
  WaiterInput& operator=(const WaiterInput&) = delete;
  bool saved;
};

// Runs `hook` whenever an apartment ends, after its objects and proxies are disconnected: what a
// layer above keeps for the apartment (the class and active objects it published) goes with it.
// The apartment core calls no layer above it by name; a layer registers when it first keeps some.
void on_apartment_end(void (*hook)(std::uint64_t apartment));

}  // namespace vlt::com::detail
