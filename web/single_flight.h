#pragma once
// One value kept for the key it was made for. When the key changes, one
// caller makes the new value while the others asking for that key wait for
// it and share it, instead of all making it at once.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace faehre::web {

template <class Key, class Value>
class SingleFlight {
 public:
  // The value for key: the kept one, the one being made, or a new one from
  // make() (called without the lock held). keep(value) says whether later
  // callers may have it too; callers already waiting always share it. A make()
  // that throws gives its exception to its own caller; a waiting one makes
  // the value anew.
  template <class Make, class Keep>
  std::shared_ptr<const Value> get(const Key& key, Make&& make, Keep&& keep) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (kept_ && kept_key_ == key) return kept_;
      if (!flight_ || flight_->key != key) break;
      const std::shared_ptr<Flight> flight = flight_;
      ++waiting_;
      made_.wait(lock, [&] { return flight->done; });
      --waiting_;
      if (flight->value) return flight->value;
    }
    // A flight for another key is left to finish: concurrent callers' keys
    // may differ for a moment (a minute turning, a write landing).
    const auto flight = std::make_shared<Flight>(key);
    flight_ = flight;
    lock.unlock();
    std::shared_ptr<const Value> value;
    try {
      value = std::make_shared<const Value>(make());
    } catch (...) {
      land(flight, nullptr, false);
      throw;
    }
    land(flight, value, keep(*value));
    return value;
  }

  template <class Make>
  std::shared_ptr<const Value> get(const Key& key, Make&& make) {
    return get(key, std::forward<Make>(make), [](const Value&) { return true; });
  }

  // Callers waiting for a value being made.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  struct Flight {
    explicit Flight(Key k) : key(std::move(k)) {}
    Key key;
    bool done = false;
    std::shared_ptr<const Value> value;
  };

  void land(const std::shared_ptr<Flight>& flight, std::shared_ptr<const Value> value, bool keep) {
    {
      std::lock_guard lock(mutex_);
      if (value && keep) {
        kept_key_ = flight->key;
        kept_ = value;
      }
      flight->value = std::move(value);
      flight->done = true;
      if (flight_ == flight) flight_ = nullptr;
    }
    made_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable made_;
  std::size_t waiting_ = 0;
  std::optional<Key> kept_key_;
  std::shared_ptr<const Value> kept_;
  std::shared_ptr<Flight> flight_;
};

}  // namespace faehre::web
