/*
 * Shares out a fixed number of permits in ticket order. acquire() queues a ticket under the lock,
 * sleeps until that ticket is at the front and a permit is free, and returns a MediaSlot whose
 * destructor calls release() to wake the waiters.
 */
#include "media/slots.h"

#include <algorithm>
#include <thread>

namespace fennlow {

size_t media_slot_count(unsigned processors) {
  if (processors == 0) return 2;
  // Whole division: 8 processors give 2, 10 give 3, and 12 or more give 4.
  return std::clamp<size_t>(processors / 3, 2, 4);
}

MediaSlot::~MediaSlot() {
  if (owner_ != nullptr) owner_->release();
}

MediaSlot MediaSlots::acquire() { return std::move(*acquire(nullptr)); }

std::optional<MediaSlot> MediaSlots::acquire(CancelSignal* cancel) {
  std::function<void()> stop_watching;
  if (cancel != nullptr) {
    // The callback takes the lock so that a cancel can't fall between a waiter's check and its
    // sleep, where the wake-up would be lost.
    stop_watching = cancel->on_cancel([this] {
      std::lock_guard lock(m_);
      cv_.notify_all();
    });
  }
  std::optional<MediaSlot> slot;
  {
    std::unique_lock lock(m_);
    const uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const auto gone = [&] { return cancel != nullptr && cancel->is_cancelled(); };
    cv_.wait(lock, [&] { return (free_ > 0 && waiting_.front() == ticket) || gone(); });
    // A permit wins over a cancel that arrives together with it.
    if (free_ > 0 && waiting_.front() == ticket) {
      waiting_.pop_front();
      --free_;
      slot.emplace(this);
    } else {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    }
    // The next in line may find a permit too.
    if (free_ > 0 && !waiting_.empty()) cv_.notify_all();
  }
  if (stop_watching) stop_watching();
  return slot;
}

size_t MediaSlots::waiting() {
  std::lock_guard lock(m_);
  return waiting_.size();
}

void MediaSlots::release() {
  {
    std::lock_guard lock(m_);
    ++free_;
  }
  // Waking a single waiter could rouse one that isn't at the front, leaving the permit idle.
  cv_.notify_all();
}

namespace {

MediaSlots& media_slots() {
  // Made once, by whichever caller comes first; never closed (nor destroyed at exit under a waiter).
  static MediaSlots* slots = new MediaSlots(media_slot_count(std::thread::hardware_concurrency()));
  return *slots;
}

}  // namespace

MediaSlot acquire_media_slot() { return media_slots().acquire(); }

std::optional<MediaSlot> acquire_media_slot(CancelSignal* cancel) { return media_slots().acquire(cancel); }

}  // namespace fennlow
