#pragma once
// Where each stream of a Matroska or WebM file ends, read from the file's own structure alone:
// its head (the segment's timestamp scale and track list) and its last clusters, found in the
// file's tail, whatever its size and whether or not it has an index or a duration. Keyed as
// ffprobe numbers the streams (the track list's order from 0); values as packet_ends_from gives
// them (seconds in the file's own timestamps, as ffprobe's pts_time). Reads with pread only.
// An error (with a sentence) when the file is not Matroska or no cluster can be read in its tail.
#include <cstdint>

#include "base/result.h"
#include "media/probe.h"

namespace fennlow {

Result<PacketEnds> matroska_packet_ends(int fd);

// What one reading cost, for the tests' bound on the work whatever the file's size.
struct MatroskaReadCost {
  uint64_t bytes = 0;  // read from the file
  uint32_t reads = 0;  // pread calls
};
Result<PacketEnds> matroska_packet_ends(int fd, MatroskaReadCost* cost);

}  // namespace fennlow
