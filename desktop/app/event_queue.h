/*
 * A first-in, first-out queue behind one mutex: events are appended at the back and taken from the
 * front, and the variant's type tells the reader what arrived. Taking never waits; an empty queue
 * gives nullopt.
 */
#pragma once
// What background threads hand to the UI thread. Any thread may post; only
// the UI thread takes.

#include <any>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "core/service_policy.h"
#include "desktop/app/window_services.h"

namespace faehre::ui {

// on_done gets the result as std::any and must cast it to the type the job stored.
struct JobDone {
  std::any result;
  std::function<void(std::any)> on_done;
};
// The pointer keeps the exception alive beyond the thread that caught it.
struct JobFailed {
  std::exception_ptr error;
};
struct ProgressStep {
  CheckProgress progress;
};
struct PolicyArrived {
  PolicyResult policy;
};
using WindowEvent = std::variant<JobDone, JobFailed, ProgressStep, PolicyArrived>;

class EventQueue {
 public:
  void post(WindowEvent event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::optional<WindowEvent> take() {
    const std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    WindowEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // Can be outdated as soon as the lock is released.
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<WindowEvent> events_;
};

}  // namespace faehre::ui
