#include "media/slots.h"

#include <algorithm>
#include <thread>

namespace fennlow {

size_t media_slot_count(unsigned processors) {
  if (processors == 0) return 2;
  return std::clamp<size_t>(processors / 3, 2, 4);
}

MediaSlot::~MediaSlot() {
  if (owner_ != nullptr) owner_->release();
}

MediaSlot MediaSlots::acquire() {
  std::unique_lock lock(m_);
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  cv_.wait(lock, [&] { return free_ > 0 && waiting_.front() == ticket; });
  waiting_.pop_front();
  --free_;
  // The next in line may find a permit too.
  if (free_ > 0 && !waiting_.empty()) cv_.notify_all();
  return MediaSlot(this);
}

void MediaSlots::release() {
  {
    std::lock_guard lock(m_);
    ++free_;
  }
  cv_.notify_all();
}

MediaSlot acquire_media_slot() {
  // Made once, by whichever caller comes first; never closed (nor destroyed at exit under a waiter).
  static MediaSlots* slots = new MediaSlots(media_slot_count(std::thread::hardware_concurrency()));
  return slots->acquire();
}

}  // namespace fennlow
