#pragma once

#include "com/types.h"

struct PeerAdder {
  virtual ~PeerAdder() = default;
  virtual HRESULT Add(LONG a, LONG b, LONG* result) = 0;
};

// Defined in another translation unit, so that calls through it stay virtual.
PeerAdder* make_peer_adder();
