// Text transfers (TYPE A) carry network ASCII: lines end in CR LF on the wire. On Linux a local
// text file ends its lines in LF alone.
#pragma once

#include <cstddef>
#include <string>

namespace palomir {

// Appends `data` (received in network ASCII) to `out` with every CR LF turned into LF. A CR at
// the end of a block is held in `pendingCR` until the next block shows what follows it; pass
// nothing (size 0) with `atEnd` to flush it.
void NetworkToLocalText(const char* data, size_t size, bool& pendingCR, std::string& out, bool atEnd = false);

// Appends `data` (local text) to `out` with every LF that does not already follow a CR sent as
// CR LF. `lastWasCR` carries the last byte of the previous block.
void LocalToNetworkText(const char* data, size_t size, bool& lastWasCR, std::string& out);

}  // namespace palomir
