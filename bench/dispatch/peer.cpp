// The fair peer of a dispatch call: a virtual call the compiler cannot see through.
#include "peer.h"

namespace {
class Adder final : public PeerAdder {
 public:
  HRESULT Add(LONG a, LONG b, LONG* result) override {
    *result = a + b;
    return S_OK;
  }
};
}  // namespace

PeerAdder* make_peer_adder() { return new Adder; }
