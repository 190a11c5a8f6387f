#pragma once
// A site's pause (Upstream::pause) taken in a test: recorded, not slept, so a suite asserts
// "asked again after 1000 ms" instead of waiting for it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

class PauseLog {
 public:
  // What the service's outbound side calls instead of sleeping; shares this log.
  std::function<void(std::chrono::milliseconds)> recorder() const {
    return [state = state_](std::chrono::milliseconds interval) {
      std::lock_guard lock(state->mutex);
      state->taken.push_back(interval);
    };
  }
  void record(std::chrono::milliseconds interval) const { recorder()(interval); }
  std::vector<std::chrono::milliseconds> taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }
  void clear() const {
    std::lock_guard lock(state_->mutex);
    state_->taken.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> taken;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support
