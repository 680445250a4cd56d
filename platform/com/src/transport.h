// The local-server transport's own calls (its sources are transport_*.cpp). Marshalling reaches
// it only through the ProcessLink it registers (apartment_internal.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apartment_internal.h"

namespace vlt::com::detail {

// Channel to another process (connecting to its endpoint when there is no connection yet).
HRESULT remote_channel(const ProcessKey& key, const std::string& endpoint, std::shared_ptr<Channel>& out);
// This process's endpoint name (a listening socket is started on first use); empty on failure.
std::string local_endpoint();
// Memory held by frames still arriving from peers, and the bound on it beyond each frame's first
// piece (256 MiB unless set).
std::size_t unfinished_frame_bytes();
void set_unfinished_frame_limit(std::size_t bytes);

// ---- the connection a marshal goes out on: references handed to a peer are counted against it
void credit_marshalled(std::uint64_t oid);

}  // namespace vlt::com::detail
