// Marshalling reaches other processes through the link the transport registers, and through
// nothing else: a recording link in its place sees every call a marshal for another process
// makes, and with no link such a marshal fails while one within the process still works.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../src/apartment_internal.h"
#include "apartment_testobjects.h"

namespace {
using namespace vlt::com::detail;

struct Recorded {
  int endpoints = 0;
  std::vector<std::uint64_t> credits;
  std::vector<std::string> channels;  // endpoints asked for
};
Recorded g_rec;

const ProcessLink kRecording{
    [](const ProcessKey&, const std::string& endpoint, std::shared_ptr<Channel>&) -> HRESULT {
      g_rec.channels.push_back(endpoint);
      return E_ACCESSDENIED;
    },
    [] { return ++g_rec.endpoints, std::string("test-endpoint"); },
    [](std::uint64_t oid) { g_rec.credits.push_back(oid); },
    [](Channel*) -> void* { return nullptr; },
    [](void*) {},
};

struct ProcessLinkTest : ::testing::Test {
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g_rec = {};
  }
  void TearDown() override {
    set_process_link(saved_);
    CoUninitialize();
  }
  const ProcessLink* saved_ = set_process_link(&kRecording);
};

// The packet with the exporter's process key replaced: a packet from another process.
Bytes FromAnotherProcess(Bytes packet) {
  const ProcessKey& self = self_key();
  auto at = std::search(packet.begin(), packet.end(), std::begin(self.b), std::end(self.b));
  EXPECT_NE(at, packet.end());
  if (at != packet.end()) std::fill(at, at + sizeof self.b, std::uint8_t{0xA5});
  return packet;
}

TEST_F(ProcessLinkTest, AMarshalForAnotherProcessGoesThroughTheRegisteredLink) {
  CComPtr<IDispatch> object(vlt::test::scripted());
  struct Row {
    DWORD context, flags;
    std::size_t credits;  // a normal marshal for a peer counts its reference against the connection
  } rows[] = {
      {MSHCTX_LOCAL, MSHLFLAGS_NORMAL, 1},
      {MSHCTX_LOCAL, MSHLFLAGS_TABLESTRONG, 0},
      {MSHCTX_INPROC, MSHLFLAGS_NORMAL, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.context) + "/" + std::to_string(r.flags));
    g_rec = {};
    Bytes packet;
    ASSERT_EQ(marshal_to_bytes(object, IID_IDispatch, r.context, r.flags, packet), S_OK);
    EXPECT_EQ(g_rec.endpoints, r.context == MSHCTX_INPROC ? 0 : 1);
    EXPECT_EQ(g_rec.credits.size(), r.credits);
    if (r.context != MSHCTX_INPROC) {
      // Read back as another process's packet: the link is asked for a channel to the endpoint
      // written in it, and its failure is the unmarshal's.
      void* out = nullptr;
      EXPECT_EQ(unmarshal_from_bytes(FromAnotherProcess(packet), IID_IDispatch, &out), E_ACCESSDENIED);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(g_rec.channels, std::vector<std::string>{"test-endpoint"});
    }
    EXPECT_EQ(release_marshal_bytes(packet), S_OK);
  }
}

TEST_F(ProcessLinkTest, WithoutALinkNothingIsMarshalledForAnotherProcess) {
  set_process_link(nullptr);
  CComPtr<IDispatch> object(vlt::test::scripted());
  Bytes packet;
  EXPECT_TRUE(FAILED(marshal_to_bytes(object, IID_IDispatch, MSHCTX_LOCAL, MSHLFLAGS_NORMAL, packet)));
  // Within the process nothing needs the transport.
  ASSERT_EQ(marshal_to_bytes(object, IID_IDispatch, MSHCTX_INPROC, MSHLFLAGS_NORMAL, packet), S_OK);
  CComPtr<IDispatch> back;
  EXPECT_EQ(unmarshal_from_bytes(packet, IID_IDispatch, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_TRUE(back);
  // A packet naming another process cannot be read.
  set_process_link(&kRecording);
  Bytes remote;
  ASSERT_EQ(marshal_to_bytes(object, IID_IDispatch, MSHCTX_LOCAL, MSHLFLAGS_NORMAL, remote), S_OK);
  set_process_link(nullptr);
  void* out = nullptr;
  EXPECT_EQ(unmarshal_from_bytes(FromAnotherProcess(remote), IID_IDispatch, &out), RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(release_marshal_bytes(remote), S_OK);
}

}  // namespace
