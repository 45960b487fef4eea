#include "support/single_instance.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/named_mutex.h"

namespace faehre {
namespace {

// Held on purpose for the process's life; the kernel frees them at its end.
std::mutex held_mutex;
std::vector<std::unique_ptr<platform::NamedMutex>>* held = nullptr;

}  // namespace

std::optional<std::intptr_t> acquire_single_instance(std::string_view name) {
  std::unique_ptr<platform::NamedMutex> mutex;
  try {
    mutex = platform::NamedMutex::try_acquire(name);
  } catch (...) {
    return std::nullopt;  // no handle means: do not start a second instance
  }
  if (!mutex) return std::nullopt;
  const std::intptr_t handle = mutex->handle();
  std::lock_guard lock(held_mutex);
  // Never destroyed, so not even static destruction releases the name early.
  if (held == nullptr) held = new std::vector<std::unique_ptr<platform::NamedMutex>>();
  held->push_back(std::move(mutex));
  return handle;
}

}  // namespace faehre
