// First-in-first-out channels between threads, unbounded or with a fixed capacity, with one
// sending and one receiving end. The receiver learns that the sender is gone (recv gives nullopt
// once the queue is drained) and the sender learns that the receiver is gone (send gives false).
// Thread-safety: the two ends may live on different threads; each end is used by one at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vuqra::ffi {

namespace channel_detail {

template <typename T>
struct State {
  explicit State(size_t cap) : capacity(cap) {}

  const size_t capacity;  // 0: unbounded
  std::mutex mu;
  std::condition_variable readable;  // an item arrived, or the sender left
  std::condition_variable writable;  // a slot freed up, or the receiver left
  std::deque<T> queue;               // guarded by mu
  bool sender_alive = true;          // guarded by mu
  bool receiver_alive = true;        // guarded by mu
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  Sender() = default;  // a sender of no channel: every send fails
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { release(); }

  // Queues `value`, waiting while a bounded channel is full. False when the receiver is gone;
  // the value is then released here, on the sending thread.
  [[nodiscard]] bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mu);
    state_->writable.wait(lock, [&] {
      return !state_->receiver_alive || state_->capacity == 0 ||
             state_->queue.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_alive = false;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Releases the items still queued here, so that whatever they own (a reply sender, say) goes
  // now and not with the sender's last reference to the channel.
  ~Receiver() {
    if (!state_) return;
    std::deque<T> unread;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_alive = false;
      unread.swap(state_->queue);
    }
    state_->writable.notify_all();
  }

  // The next item in arrival order, waiting for one; nullopt once the sender is gone and every
  // item it sent has been taken.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mu);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
struct Channel {
  Sender<T> tx;
  Receiver<T> rx;
};

inline constexpr size_t kUnbounded = 0;
inline constexpr size_t kOneSlot = 1;

// A channel that holds at most `capacity` unread items (kUnbounded: no limit).
template <typename T>
Channel<T> make_channel(size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vuqra::ffi
