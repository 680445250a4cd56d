#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "../../win32/tests/kernel_wait_helpers.h"
#include "../src/apartment_internal.h"
#include "../src/transport.h"
#include "../src/wire_codec.h"
#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "testsupport/home.h"

namespace {
using namespace vlt::com;
using vlt::test::call;
using vlt::test::long_of;
constexpr CLSID kClass = "0B7E4C1A-55D2-4F3B-8A96-C1D2E3F4A5B6"_guid;

// A raw peer that speaks frames by hand.
struct RawPeer {
  int fd = -1;
  RawPeer() {
    std::string path = vlt::test::home() + "/com/c-0b7e4c1a-55d2-4f3b-8a96-c1d2e3f4a5b6.sock";
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    wire::Writer hello;
    hello.u8(wire::kVersion);
    std::uint8_t key[16] = {1, 2, 3};
    hello.raw(key, 16);
    hello.u32(1);
    hello.u16(0);
    send_raw(wire::encode_frame(wire::kHello, 0, hello.b));
    wire::Frame f;
    EXPECT_TRUE(next(f));
    EXPECT_EQ(f.type, wire::kHello);
  }
  ~RawPeer() { close(fd); }
  void send_raw(const wire::Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
  bool read_n(std::uint8_t* p, std::size_t n) {
    while (n) {
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) return false;
      ssize_t k = recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= k;
    }
    return true;
  }
  bool next(wire::Frame& f) {
    std::uint8_t len[4];
    if (!read_n(len, 4)) return false;
    std::uint32_t n;
    std::memcpy(&n, len, 4);
    wire::Bytes b(4 + n);
    std::memcpy(b.data(), len, 4);
    if (!read_n(b.data() + 4, n)) return false;
    return SUCCEEDED(wire::decode_frame(b.data(), b.size(), f));
  }
  HRESULT status_of_reply(std::uint64_t id) {
    wire::Frame f;
    if (!next(f)) return E_ABORT;
    if (f.type != wire::kReply || f.id != id) return E_UNEXPECTED;
    wire::Reader r(f.body);
    return r.i32();
  }
};

wire::Bytes request(std::uint8_t op, std::uint64_t oid, const std::function<void(wire::Writer&)>& payload) {
  wire::Writer w;
  detail::write_request_header(w, detail::RequestHeader{op, 7, oid, IID_NULL});
  payload(w);
  return std::move(w.b);
}

struct WireServer : ::testing::Test {
  ApartmentThread server;
  CComPtr<IDispatch> obj;  // our proxy over the socket, from the normal activation path
  std::uint64_t oid = 0;
  std::unique_ptr<RawPeer> peer;  // holds the reference the server handed it
  // Set when the server's class object is gone: the peers' references are let go by the server's
  // readers when they see the sockets close, which a busy machine may do after the test's end.
  std::shared_ptr<std::atomic<bool>> factory_gone = std::make_shared<std::atomic<bool>>(false);
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    server.run([gone = factory_gone] {
      auto s = vlt::test::scripted();
      auto count = std::make_shared<LONG>(0);
      s->add(u"Increment", [count](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = ++*count; return S_OK; });
      class F final : public atl::Object<F, IClassFactory> {
       public:
        CComPtr<IDispatch> one;
        std::shared_ptr<std::atomic<bool>> gone;
        ~F() { *gone = true; }
        HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return one->QueryInterface(riid, ppv); }
        HRESULT LockServer(BOOL) override { return S_OK; }
      };
      auto f = atl::make<F>();
      f->one = static_cast<IDispatch*>(s.p);
      f->gone = gone;
      DWORD cookie;
      return CoRegisterClassObject(kClass, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie);
    });
    CComPtr<IClassFactory> f;
    ASSERT_EQ(get_local_server_class_object(kClass, u"/nonexistent", IClassFactory::iid, reinterpret_cast<void**>(&f)), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&obj)), S_OK);
    CComVariant v;
    ASSERT_EQ(call(obj, u"Increment", {}, &v), S_OK);
    ASSERT_EQ(long_of(v), 1);
    // The object's id as the server published it.
    peer = std::make_unique<RawPeer>();
    RawPeer& p = *peer;
    wire::Writer w;
    detail::write_request_header(w, detail::RequestHeader{detail::kGetObject, 0, 0, IID_NULL});
    std::u16string name = u"c-0b7e4c1a-55d2-4f3b-8a96-c1d2e3f4a5b6";
    w.bstr(name.data(), static_cast<std::uint32_t>(name.size()), false);
    p.send_raw(wire::encode_frame(wire::kRequest, 5, w.b));
    wire::Frame f2;
    ASSERT_TRUE(p.next(f2));
    wire::Reader r(f2.body);
    r.i32();
    r.i32();
    wire::Bytes packet;
    ASSERT_TRUE(r.blob(packet));
    std::memcpy(&oid, packet.data() + 12 + 16 + 16 + 8, 8);  // header, IID, process, apartment
    // (the factory's id; calls on it are as good as any for the decoder)
  }
  void TearDown() override {
    peer.reset();
    obj.Release();
    server.stop();  // revokes the class object
    for (int i = 0; i < 1000 && !*factory_gone; ++i) Sleep(10);
    EXPECT_TRUE(*factory_gone) << "the server kept its class object after its clients went";
    CoUninitialize();
  }
};

TEST_F(WireServer, BadFramesGetErrorAnswersAndTheServerKeepsItsState) {
  struct Case {
    const char* name;
    wire::Bytes frame;
    std::uint64_t id;
    HRESULT expected;
  };
  auto invoke_with = [&](const std::function<void(wire::Writer&)>& args) {
    return request(detail::kInvoke, oid, [&](wire::Writer& w) {
      w.i32(1);
      w.u32(0);
      w.u16(DISPATCH_METHOD);
      w.u8(1);
      args(w);
    });
  };
  wire::Bytes bad_version = wire::encode_frame(wire::kRequest, 11, request(detail::kQI, oid, [](auto&) {}));
  bad_version[4] = 9;
  std::vector<Case> cases = {
      {"unknown version", bad_version, 11, RPC_E_INVALID_DATAPACKET},
      {"unknown frame type", [] { auto b = wire::encode_frame(wire::kRequest, 12, {}); b[5] = 77; return b; }(), 12,
       RPC_E_INVALID_DATAPACKET},
      {"truncated request header", wire::encode_frame(wire::kRequest, 13, {detail::kInvoke, 1, 2}), 13,
       RPC_E_INVALID_DATAPACKET},
      {"unknown object", wire::encode_frame(wire::kRequest, 14, request(detail::kQI, 0xDEADBEEF, [](auto&) {})), 14,
       RPC_E_DISCONNECTED},
      {"unknown VARIANT type",
       wire::encode_frame(wire::kRequest, 15, invoke_with([](wire::Writer& w) { w.u32(1); w.u16(0); w.u16(0x7777); w.u32(0); })),
       15, RPC_E_INVALID_DATAPACKET},
      {"BSTR longer than the frame",
       wire::encode_frame(wire::kRequest, 16, invoke_with([](wire::Writer& w) {
         w.u32(1); w.u16(0); w.u16(VT_BSTR); w.u8(0); w.u32(0x10000000); w.u32(0);
       })),
       16, RPC_E_INVALID_DATAPACKET},
      {"array bigger than the frame",
       wire::encode_frame(wire::kRequest, 17, invoke_with([](wire::Writer& w) {
         w.u32(1); w.u16(0); w.u16(VT_ARRAY | VT_I4); w.u8(1); w.u16(2); w.u32(0xFFFFFFFF); w.i32(0); w.u32(0xFFFFFFFF); w.i32(0); w.u32(0);
       })),
       17, RPC_E_INVALID_DATAPACKET},
      {"argument count past the end",
       wire::encode_frame(wire::kRequest, 18, invoke_with([](wire::Writer& w) { w.u32(4000); })), 18,
       RPC_E_INVALID_DATAPACKET},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->send_raw(c.frame);
    EXPECT_EQ(peer->status_of_reply(c.id), c.expected);
  }
  // Oversized: the stream cannot be followed any further, so that connection ends.
  {
    RawPeer big;
    wire::Bytes b = wire::encode_frame(wire::kRequest, 20, {});
    std::uint32_t huge = 0x7FFFFFFF;
    std::memcpy(b.data(), &huge, 4);
    big.send_raw(b);
    wire::Frame f;
    EXPECT_FALSE(big.next(f));
  }
  // A frame cut short by a peer that goes away.
  {
    RawPeer cut;
    wire::Bytes b = wire::encode_frame(wire::kRequest, 21, request(detail::kQI, oid, [](auto&) {}));
    b.resize(b.size() - 5);
    cut.send_raw(b);
  }
  CComVariant v;
  ASSERT_EQ(call(obj, u"Increment", {}, &v), S_OK);
  EXPECT_EQ(long_of(v), 2);  // still serving, nothing lost
}

// A frame's length is only the peer's claim: the server's memory follows the bytes that arrive, what
// unfinished frames hold stays bounded, and the other peers are served meanwhile.
TEST_F(WireServer, UnfinishedFramesHoldBoundedMemory) {
  constexpr std::size_t kPiece = 64u << 10;
  constexpr std::size_t kLimit = 4u << 20;
  ASSERT_TRUE(vlt::test::eventually([] { return detail::unfinished_frame_bytes() == 0; }));
  struct Case {
    const char* name;
    int peers;
    std::size_t each;   // bytes of the frame body each peer sends
    std::size_t limit;  // bound beyond first pieces
    bool overflow;      // the peers together pass the bound
  } cases[] = {
      {"idle peers that claim the largest frame", 8, 0, 256u << 20, false},
      {"slow senders within the bound", 3, 300u << 10, kLimit, false},
      {"slow senders past the bound", 4, 1536u << 10, kLimit, true},
  };
  auto resident = [] {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
      std::fclose(f);
    }
    return static_cast<std::size_t>(rss) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  };
  auto ended = [](int fd) {
    pollfd pf{fd, POLLIN, 0};
    char c;
    return poll(&pf, 1, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::set_unfinished_frame_limit(c.limit);
    const std::size_t rssBefore = resident();
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < c.peers; ++i) {
      peers.push_back(std::make_unique<RawPeer>());
      std::uint32_t len = wire::kMaxFrame;
      ::send(peers.back()->fd, &len, 4, MSG_NOSIGNAL);
    }
    // The bound: each peer's first piece, plus the limit.
    const std::size_t bound = c.limit + c.peers * (4 + kPiece);
    ASSERT_TRUE(vlt::test::eventually([&] { return detail::unfinished_frame_bytes() == c.peers * (4 + kPiece); }))
        << detail::unfinished_frame_bytes();
    // Claimed, not sent: the process does not grow by the claims (8 x 64 MiB here).
    if (c.each == 0) {
      EXPECT_LT(resident(), rssBefore + (32u << 20));
    }
    std::vector<std::uint8_t> chunk(16u << 10, 0x5A);
    for (std::size_t sent = 0; sent < c.each; sent += chunk.size()) {
      for (auto& p : peers) ::send(p->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      EXPECT_LE(detail::unfinished_frame_bytes(), bound);
    }
    if (c.overflow) {
      // The frames that would pass the bound end their connections; the rest stay.
      ASSERT_TRUE(vlt::test::eventually([&] {
        return std::count_if(peers.begin(), peers.end(), [&](auto& p) { return ended(p->fd); }) > 0;
      }));
      EXPECT_LE(detail::unfinished_frame_bytes(), bound);
    } else {
      // Memory follows what arrived: at most twice it plus the first piece, per peer.
      ASSERT_TRUE(vlt::test::eventually([&] { return detail::unfinished_frame_bytes() >= c.peers * (4 + c.each); }));
      EXPECT_LE(detail::unfinished_frame_bytes(), c.peers * (4 + kPiece + 2 * c.each));
      for (auto& p : peers) EXPECT_FALSE(ended(p->fd));
    }
    // Other peers are still served: calls through the proxy, and a new connection.
    CComVariant v;
    ASSERT_EQ(call(obj, u"Increment", {}, &v), S_OK);
    RawPeer fresh;
    peers.clear();
    EXPECT_TRUE(vlt::test::eventually([] { return detail::unfinished_frame_bytes() == 0; }))
        << detail::unfinished_frame_bytes();
  }
  detail::set_unfinished_frame_limit(256u << 20);
  // A large frame that fits is read whole, and gives its memory back.
  std::u16string text(1u << 20, u'x');
  CComVariant v;
  ASSERT_EQ(call(obj, u"Increment", {CComVariant(text.c_str())}, &v), S_OK);
  EXPECT_EQ(long_of(v), 5);
  EXPECT_EQ(detail::unfinished_frame_bytes(), 0u);
}

// The apartment that serves a connection reads it itself while it waits: a peer's unfinished frame
// on that connection holds neither the apartment nor the callers on other connections.
TEST_F(WireServer, AnUnfinishedFrameHoldsNeitherTheServingApartmentNorOtherCallers) {
  wire::Bytes qi = wire::encode_frame(wire::kRequest, 31, request(detail::kQI, oid, [](auto&) {}));
  peer->send_raw(qi);  // served by the apartment: from now on it reads this connection as it waits
  ASSERT_EQ(peer->status_of_reply(31), S_OK);
  wire::Bytes next = wire::encode_frame(wire::kRequest, 32, request(detail::kQI, oid, [](auto&) {}));
  const std::size_t half = next.size() / 2;
  peer->send_raw(wire::Bytes(next.begin(), next.begin() + half));
  for (int i = 0; i < 3; ++i) {
    CComVariant v;
    ASSERT_EQ(call(obj, u"Increment", {}, &v), S_OK);
    EXPECT_EQ(long_of(v), 2 + i);
  }
  peer->send_raw(wire::Bytes(next.begin() + half, next.end()));
  EXPECT_EQ(peer->status_of_reply(32), S_OK);  // the frame, once whole, is served as sent
  // Frames that come in one piece are each answered (an unknown object's at once, so in any order).
  wire::Bytes both = wire::encode_frame(wire::kRequest, 33, request(detail::kQI, oid, [](auto&) {}));
  wire::Bytes second = wire::encode_frame(wire::kRequest, 34, request(detail::kQI, 0xDEADBEEF, [](auto&) {}));
  both.insert(both.end(), second.begin(), second.end());
  peer->send_raw(both);
  std::map<std::uint64_t, HRESULT> got;
  for (int i = 0; i < 2; ++i) {
    wire::Frame f;
    ASSERT_TRUE(peer->next(f));
    wire::Reader r(f.body);
    got[f.id] = r.i32();
  }
  EXPECT_EQ(got, (std::map<std::uint64_t, HRESULT>{{33, S_OK}, {34, RPC_E_DISCONNECTED}}));
}

// Frames are handled however their bytes arrive: several in one read, a length apart from its
// body, a frame and the start of the next, frames larger than one read, and the frames that
// follow them in the same read (answered without more bytes from the peer).
TEST_F(WireServer, FramesAreHandledHoweverTheirBytesArrive) {
  auto qi = [&](std::uint64_t id, std::uint64_t on, std::size_t padding = 0) {
    return wire::encode_frame(wire::kRequest, id, request(detail::kQI, on, [&](wire::Writer& w) {
      if (padding) w.raw(std::string(padding, 'p').data(), padding);
    }));
  };
  constexpr std::uint64_t kUnknown = 0xDEADBEEF;  // answered at once, so replies come in any order
  auto cat = [](std::initializer_list<wire::Bytes> parts) {
    wire::Bytes b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  auto cut = [](const wire::Bytes& b, std::initializer_list<std::size_t> at) {
    std::vector<wire::Bytes> out;
    std::size_t from = 0;
    for (std::size_t to : at) {
      out.emplace_back(b.begin() + from, b.begin() + to);
      from = to;
    }
    out.emplace_back(b.begin() + from, b.end());
    return out;
  };
  const wire::Bytes big = qi(63, kUnknown, 40u << 10), bigger = qi(66, kUnknown, 150u << 10);
  struct Case {
    const char* name;
    std::vector<wire::Bytes> sends;  // each one send, with a pause between them
    std::map<std::uint64_t, HRESULT> replies;
  } cases[] = {
      {"two frames in one read", {cat({qi(50, oid), qi(51, kUnknown)})}, {{50, S_OK}, {51, RPC_E_DISCONNECTED}}},
      {"a length apart from its body", cut(cat({qi(52, oid), qi(53, oid)}), {2, 9}), {{52, S_OK}, {53, S_OK}}},
      {"a frame and the start of the next", cut(cat({qi(54, kUnknown), qi(55, oid)}), {60}),
       {{54, RPC_E_DISCONNECTED}, {55, S_OK}}},
      {"a frame larger than a read, then a small one in the same read",
       cut(cat({big, qi(64, oid)}), {3, 20000}), {{63, RPC_E_DISCONNECTED}, {64, S_OK}}},
      {"frames larger than a read, back to back", cut(cat({bigger, big, qi(67, kUnknown)}), {100000}),
       {{66, RPC_E_DISCONNECTED}, {63, RPC_E_DISCONNECTED}, {67, RPC_E_DISCONNECTED}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      if (i) Sleep(20);  // each piece read on its own
      peer->send_raw(c.sends[i]);
    }
    std::map<std::uint64_t, HRESULT> got;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      wire::Frame f;
      ASSERT_TRUE(peer->next(f)) << "replies so far: " << got.size();
      wire::Reader r(f.body);
      got[f.id] = r.i32();
    }
    EXPECT_EQ(got, c.replies);
  }
  EXPECT_EQ(detail::unfinished_frame_bytes(), 0u);  // the large frames gave their memory back
  CComVariant v;
  ASSERT_EQ(call(obj, u"Increment", {}, &v), S_OK);
  EXPECT_EQ(long_of(v), 2);
}

// The serving apartment reads its connections inside every wait, also one that runs no calls: a
// request read there is served once the apartment pumps again (or inside a wait that runs calls),
// and the wait itself ends as it would have without it.
TEST_F(WireServer, ARequestReadInsideAWaitIsServedAndTheWaitEndsAsItWould) {
  auto qi = [&](std::uint64_t id) { return wire::encode_frame(wire::kRequest, id, request(detail::kQI, oid, [](auto&) {})); };
  peer->send_raw(qi(40));  // served by the apartment: from now on it reads this connection as it waits
  ASSERT_EQ(peer->status_of_reply(40), S_OK);
  struct Case {
    const char* wait;
    DWORD (*run)(HANDLE never);
    DWORD result;
    bool servedInside;  // the wait runs calls: the request is answered before it ends
  } cases[] = {
      {"WaitForSingleObject", [](HANDLE never) { return WaitForSingleObject(never, 200); }, WAIT_TIMEOUT, false},
      {"Sleep", [](HANDLE) { Sleep(200); return DWORD{0}; }, 0, false},
      {"MsgWaitForMultipleObjects for posted messages",
       [](HANDLE never) { return MsgWaitForMultipleObjects(1, &never, FALSE, 200, QS_POSTMESSAGE); }, WAIT_TIMEOUT, false},
      {"CoWaitForMultipleHandles",
       [](HANDLE never) {
         DWORD index = 0;
         return static_cast<DWORD>(CoWaitForMultipleHandles(0, 200, 1, &never, &index));
       },
       static_cast<DWORD>(RPC_E_TIMEOUT), true},
  };
  std::uint64_t id = 41;
  for (const Case& c : cases) {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr), never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto result = std::make_shared<std::atomic<DWORD>>(0xFFFFFFFFu);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(server.post([run = c.run, entered, never, result, ended] {
      SetEvent(entered);
      result->store(run(never));
      ended->store(true);
    }));
    ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0) << c.wait;
    peer->send_raw(qi(id));
    ASSERT_EQ(peer->status_of_reply(id), S_OK) << c.wait;
    EXPECT_EQ(ended->load(), !c.servedInside) << c.wait;
    for (int i = 0; i < 500 && !ended->load(); ++i) Sleep(10);
    EXPECT_EQ(result->load(), c.result) << c.wait;
    CloseHandle(entered);
    CloseHandle(never);
    ++id;
  }
}

TEST_F(WireServer, AnotherUserCannotConnect) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string path = vlt::test::home() + "/com/c-0b7e4c1a-55d2-4f3b-8a96-c1d2e3f4a5b6.sock";
  struct stat st {};
  ASSERT_EQ(stat((vlt::test::home() + "/com").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the folder is the user's alone
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // refused
}

TEST(WireCodec, VariantsRoundTripAndByReferenceTravelsByValue) {
  wire::ItfCodec none;
  struct Case {
    const char* name;
    CComVariant v;
  } cases[] = {
      {"empty", CComVariant()},
      {"I4", CComVariant(-5)},
      {"I8", CComVariant(static_cast<LONGLONG>(1) << 40)},
      {"R8", CComVariant(2.5)},
      {"BSTR", CComVariant(u"t\u00e9xt")},
      {"BOOL", CComVariant(true)},
      {"ERROR", CComVariant(static_cast<LONG>(DISP_E_PARAMNOTFOUND), VT_ERROR)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Writer w;
    ASSERT_EQ(wire::write_variant(w, c.v, none), S_OK);
    wire::Reader r(w.b);
    CComVariant back;
    ASSERT_EQ(wire::read_variant(r, &back, none), S_OK);
    EXPECT_EQ(r.left(), 0u);
    EXPECT_EQ(back.vt, c.v.vt);
    if (c.v.vt == VT_ERROR) EXPECT_EQ(back.scode, c.v.scode);
    else EXPECT_EQ(VarCmp(&back, &c.v, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  }
  VARIANT inner;
  inner.vt = VT_I4;
  inner.lVal = 9;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  wire::Writer w;
  ASSERT_EQ(wire::write_variant(w, ref, none), S_OK);
  wire::Reader r(w.b);
  CComVariant back;
  ASSERT_EQ(wire::read_variant(r, &back, none), S_OK);
  EXPECT_EQ(back.vt, VT_I4);
  EXPECT_EQ(back.lVal, 9);

  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i0 = 0, i1 = 1;
  CComVariant a(u"x"), b(3);
  SafeArrayPutElement(sa, &i0, &a);
  SafeArrayPutElement(sa, &i1, &b);
  VARIANT arr;
  arr.vt = VT_ARRAY | VT_VARIANT;
  arr.parray = sa;
  wire::Writer wa;
  ASSERT_EQ(wire::write_variant(wa, arr, none), S_OK);
  wire::Reader ra(wa.b);
  CComVariant aback;
  ASSERT_EQ(wire::read_variant(ra, &aback, none), S_OK);
  ASSERT_EQ(aback.vt, VT_ARRAY | VT_VARIANT);
  CComVariant e1;
  SafeArrayGetElement(aback.parray, &i1, &e1);
  EXPECT_EQ(e1.vt, VT_I4);
  EXPECT_EQ(e1.lVal, 3);
  SafeArrayDestroy(sa);
}

}  // namespace
