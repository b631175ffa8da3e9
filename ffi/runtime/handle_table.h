// The process-wide table of exported objects behind the u64 handles a host holds. A handle is
// (generation << 32) | slot index; the slot keeps the object's reference count beside its
// generation in one atomic word, with the object's address and exported type. Releasing the last
// reference bumps the generation, so a stale, double-freed, made-up or wrong-type handle is
// refused instead of followed, also after its slot or the object's memory is reused.
// Thread-safety: find, add_ref and drop_ref are lock-free; insert and the retiring of a slot take
// a mutex. Slots are never freed, so a lookup never touches released memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vuqra::ffi {

// What the table knows of an exported type: its interface name (for messages) and how to destroy
// an object of it. One constant per type; its address is the type's tag.
struct ExportedType {
  std::string_view name;
  void (*destroy)(void* object) noexcept;
};

class HandleTable {
 public:
  constexpr HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A new handle holding one reference to `object`, which the table owns from then on. Throws
  // std::length_error when every slot is in use (the object then stays the caller's).
  uint64_t insert(void* object, const ExportedType& type);

  // The object `handle` names when it is live and of `type`; nullptr otherwise.
  void* find(uint64_t handle, const ExportedType& type) const noexcept {
    const Slot* slot = slot_of(handle);
    if (slot == nullptr) return nullptr;
    const uint64_t state = slot->state.load(std::memory_order_acquire);
    if (!live_in(state, handle) || slot->type.load(std::memory_order_relaxed) != &type) {
      return nullptr;
    }
    return slot->object.load(std::memory_order_relaxed);
  }

  // add_ref and drop_ref check the handle, then count with one atomic add (no compare-and-swap
  // loop, which would retry under contention between host threads sharing an object). The count
  // cannot reach zero in between while the caller holds the reference it passes; a host that
  // races the release of that very reference against its use is beyond any check, and the
  // previous state seen by the add merely undoes the change then.

  // One more reference (clone); false when find would not find the object, or when the count
  // is at its maximum.
  bool add_ref(uint64_t handle, const ExportedType& type) noexcept {
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return false;
    const uint64_t state = slot->state.load(std::memory_order_acquire);
    if (!live_in(state, handle) || (state & kRefMask) == kRefMask ||
        slot->type.load(std::memory_order_relaxed) != &type) {
      return false;
    }
    if (!live_in(slot->state.fetch_add(1, std::memory_order_relaxed), handle)) {
      slot->state.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }

  // One reference less; the last one destroys the object and retires the handle. False (and
  // nothing changed) when find would not find the object.
  bool drop_ref(uint64_t handle, const ExportedType& type) noexcept {
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return false;
    const uint64_t state = slot->state.load(std::memory_order_acquire);
    if (!live_in(state, handle) || slot->type.load(std::memory_order_relaxed) != &type) {
      return false;
    }
    const uint64_t before = slot->state.fetch_sub(1, std::memory_order_acq_rel);
    if (!live_in(before, handle)) {
      slot->state.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // The last reference: the state now reads "not live", so no lookup reaches the object.
    if ((before & kRefMask) == 1) release_last(handle, type, before);
    return true;
  }

  // Why find refuses `handle`: the text of the call's status 2.
  std::string describe_refusal(uint64_t handle, const ExportedType& expected) const;

 private:
  static constexpr unsigned kGenerationShift = 32;
  static constexpr uint64_t kRefMask = (uint64_t{1} << kGenerationShift) - 1;
  static constexpr unsigned kChunkBits = 12;
  static constexpr uint32_t kChunkSize = uint32_t{1} << kChunkBits;
  static constexpr uint32_t kChunkCount = uint32_t{1} << 14;
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  struct Slot {
    std::atomic<uint64_t> state{0};  // generation << 32 | references; no references: not live
    std::atomic<void*> object{nullptr};
    std::atomic<const ExportedType*> type{nullptr};
    uint32_t next_free = kNoSlot;  // guarded by mu_
  };
  using Chunk = std::array<Slot, kChunkSize>;

  static bool live_in(uint64_t state, uint64_t handle) noexcept {
    return (state >> kGenerationShift) == (handle >> kGenerationShift) && (state & kRefMask) != 0;
  }

  Slot* slot_of(uint64_t handle) const noexcept {
    const uint32_t index = static_cast<uint32_t>(handle);
    if ((index >> kChunkBits) >= kChunkCount) return nullptr;
    Chunk* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk == nullptr ? nullptr : &(*chunk)[index & (kChunkSize - 1)];
  }

  // Destroys the object whose last reference went (state: the slot's state before) and retires
  // its slot.
  void release_last(uint64_t handle, const ExportedType& type, uint64_t state) noexcept;

  // Back on the free list with the next generation, after the object went. A slot whose
  // generation would wrap is never used again, so no handle value ever names two objects.
  void retire(uint32_t index, Slot& slot, uint64_t generation) noexcept;

  // Chunks are allocated on demand and kept for the life of the process (a host thread may
  // still look a handle up while the process exits).
  std::array<std::atomic<Chunk*>, kChunkCount> chunks_{};
  std::mutex mu_;
  uint32_t free_head_ = kNoSlot;  // guarded by mu_
  uint32_t next_unused_ = 0;      // guarded by mu_
};

namespace detail {
extern HandleTable g_handle_table;
}  // namespace detail

// The one table of this library.
inline HandleTable& handle_table() noexcept { return detail::g_handle_table; }

}  // namespace vuqra::ffi
