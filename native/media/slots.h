#pragma once
// The media slots: one process-wide count of the ffmpeg runs that sound
// decoding, waveforms and filmstrips may have going at once, so that work
// started by scrolling or playback cannot flood the processor.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "core/jobs.h"

namespace fennlow {

// clamp(processors / 3, 2, 4); 2 when the count is unknown (0).
size_t media_slot_count(unsigned processors);

class MediaSlots;

// One permit; dropping it gives the permit back.
class MediaSlot {
 public:
  explicit MediaSlot(MediaSlots* owner) : owner_(owner) {}
  MediaSlot(MediaSlot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
  MediaSlot& operator=(MediaSlot&&) = delete;
  MediaSlot(const MediaSlot&) = delete;
  ~MediaSlot();

 private:
  MediaSlots* owner_;
};

// A counting semaphore whose waiters are served in the order they asked.
class MediaSlots {
 public:
  explicit MediaSlots(size_t permits) : free_(permits) {}
  MediaSlot acquire();
  // Waits for a permit, or gives up with nothing once `cancel` is set (its
  // caller went away): an abandoned request never holds up the next in line.
  std::optional<MediaSlot> acquire(CancelSignal* cancel);
  // Callers waiting for a permit now.
  size_t waiting();

 private:
  friend class MediaSlot;
  void release();

  std::mutex m_;  // "slots lock"
  std::condition_variable cv_;
  size_t free_;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiting_;
};

// Waits for a permit of the process-wide slots, made on first use.
MediaSlot acquire_media_slot();
std::optional<MediaSlot> acquire_media_slot(CancelSignal* cancel);

}  // namespace fennlow
