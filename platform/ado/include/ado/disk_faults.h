// Fault injection for tests: the engine's file writes fail as they do on a full file system.
#pragma once

#include <string>

namespace vlt::ado {

// From now on every write the engine makes to a file it opens under `folder` (a path prefix)
// fails with ENOSPC, through SQLite's own system-call table, so that each layer above meets the
// codes a full disk gives; files opened before are not affected. An empty folder ends it.
void simulate_full_disk(const std::string& folder);

}  // namespace vlt::ado
