#pragma once
// Where a media file's streams end as its last packets tell, read by ffprobe: for containers
// that state no lengths, or whose headers promise more than the file holds (a download cut
// short, a header written before its file was finished).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/sidecar.h"

namespace fennlow {

// Whether a video stream's codec is one of a still picture's (a photo, a cover), which lasts no
// time of its own.
bool is_still_codec(std::string_view codec);

// A read of a file's last packets by ffprobe: from `from` seconds in the file's own timestamps
// (the demuxer starts at the key frame before), or from the file's first packet when nothing
// says where its end is.
struct TailRead {
  std::optional<double> from;
  // Where the file's last whole packet ends, where its own structure tells (a FLAC cut inside a
  // frame, whose rest ffprobe lists as a packet that will not decode): no end is later.
  std::optional<double> until = std::nullopt;
};

// ffprobe's arguments for that read, before the file's own: one line a packet.
std::vector<std::string> tail_read_args(const TailRead& read);

// Where each stream's packets end, in seconds of the file's timestamps: the latest time plus
// length among those that give a length, and the latest time among those that do not (whose
// length only the stream's frame rate can tell). A whole file's listing may hold hundreds of
// thousands of packets: only these are kept.
struct StreamEnd {
  std::optional<double> timed;
  std::optional<double> untimed;
  // The packets listed, and the earliest time among them.
  uint64_t packets = 0;
  std::optional<double> first;
};
using PacketEnds = std::map<int64_t, StreamEnd>;

// The ends in ffprobe's listing of packets ("packet|stream_index=0|pts_time=…|…" lines); a
// packet without a time, or a line of anything else, is passed over.
PacketEnds packet_ends_from(std::string_view listing);
// The same for one line of the listing, added to `ends`.
void add_packet_line(PacketEnds& ends, std::string_view line);

// The read that measures a file of `size` bytes whose header (in ffprobe's JSON description,
// -show_format -show_streams) promises more than the file can hold, or nothing for a header that
// can be trusted. Told cheaply, so an ordinary file costs no further run. Where the streams' bit
// rates are their bytes over their lengths (an mp4's sample table, an mp3's LAME or Xing header,
// AIFF's and AU's sample counts), a file with fewer bytes than they add up to is read from a
// little before the share of its length that its bytes hold. An AVI without an index (written to
// a pipe, or cut before its index), whose header's length is a guess or a placeholder, is read
// from its first packet, as it cannot seek. A FLAC counts its samples but not its bytes: the
// file open as `fd` is read where its last frame ends short of that count, from a little before
// that frame (found in the file's last bytes, no run); with no file (-1) a FLAC is trusted.
std::optional<TailRead> overstated_header_read(const Json& ffprobe, uint64_t size, int fd);

// The ends of the packets of the file handed over as `name` (file_input_args follow the read's
// own arguments). A read from a time that cannot seek, or that finds no packet there (it began
// past what the file holds), is made again from the first packet; not after a read that ran out
// of time, which a read of the whole file would too.
Result<PacketEnds> read_packet_ends(const std::filesystem::path& name, const TailRead& read, const RunWatch& watch);

}  // namespace fennlow
