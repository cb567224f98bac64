#include "media/matroska_tail.h"

namespace fennlow {

Result<PacketEnds> matroska_packet_ends(int fd) { return matroska_packet_ends(fd, nullptr); }

Result<PacketEnds> matroska_packet_ends(int, MatroskaReadCost*) {
  return AppError::invalid("Fennlow can't yet read where this Matroska file's streams end.");
}

}  // namespace fennlow
