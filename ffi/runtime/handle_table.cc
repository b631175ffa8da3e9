/*
 * Holds the slower parts of the handle table: handing out a slot, destroying an object whose last
 * reference went, and explaining a refusal. A slot goes from insert through release_last to
 * retire, which puts it on the free list for a later insert. The mutex guards the free list and
 * the unused index, while lock-free lookups rely on the order in which the slot's fields are
 * written.
 */
#include "ffi/runtime/handle_table.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

namespace vuqra::ffi {

namespace detail {
// Initialized at compile time, so static initializers elsewhere can already use the table.
constinit HandleTable g_handle_table;
}  // namespace detail

uint64_t HandleTable::insert(void* object, const ExportedType& type) {
  std::lock_guard lock(mu_);
  uint32_t index = free_head_;
  Slot* slot = nullptr;
  if (index != kNoSlot) {
    slot = slot_of(index);
    free_head_ = slot->next_free;
  } else {
    index = next_unused_;
    // 16384 chunks of 4096 slots allow 67,108,864 slots. The throw comes before anything has
    // changed.
    if ((index >> kChunkBits) >= kChunkCount) {
      throw std::length_error("too many live objects: every handle is in use");
    }
    std::atomic<Chunk*>& chunk = chunks_[index >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      // Kept for the life of the process: see chunks_.
      chunk.store(std::make_unique<Chunk>().release(), std::memory_order_release);
    }
    // Advanced only once the chunk exists: if its allocation throws, the next insert tries the
    // same index again.
    ++next_unused_;
    slot = slot_of(index);
  }
  slot->next_free = kNoSlot;
  slot->object.store(object, std::memory_order_relaxed);
  slot->type.store(&type, std::memory_order_relaxed);
  // A fresh slot starts at generation 1, so that no handle is 0.
  uint64_t generation = slot->state.load(std::memory_order_relaxed) >> kGenerationShift;
  if (generation == 0) generation = 1;
  // Published last with release order, so a lookup that sees the slot live also sees its object
  // and type. Generation 1 at index 5 gives handle 0x100000005.
  slot->state.store((generation << kGenerationShift) | 1, std::memory_order_release);
  return (generation << kGenerationShift) | index;
}

void HandleTable::release_last(uint64_t handle, const ExportedType& type, uint64_t state) noexcept {
  Slot* slot = slot_of(handle);
  // Runs outside the mutex, so the destructor may itself use the table. The slot cannot be reused
  // meanwhile, as it is not yet on the free list.
  type.destroy(slot->object.load(std::memory_order_relaxed));
  retire(static_cast<uint32_t>(handle), *slot, state >> kGenerationShift);
}

void HandleTable::retire(uint32_t index, Slot& slot, uint64_t generation) noexcept {
  std::lock_guard lock(mu_);
  slot.object.store(nullptr, std::memory_order_relaxed);
  slot.type.store(nullptr, std::memory_order_relaxed);
  if (generation == kRefMask) return;  // the next generation would wrap to 0
  slot.state.store((generation + 1) << kGenerationShift, std::memory_order_release);
  slot.next_free = free_head_;
  free_head_ = index;
}

// Reads the slot afresh, so if it has changed since the refusal, the general text at the end may
// be the one given.
std::string HandleTable::describe_refusal(uint64_t handle, const ExportedType& expected) const {
  if (const Slot* slot = slot_of(handle); slot != nullptr) {
    const uint64_t state = slot->state.load(std::memory_order_acquire);
    const ExportedType* type = slot->type.load(std::memory_order_relaxed);
    if (live_in(state, handle) && type != nullptr && type != &expected) {
      return fmt::format("handle {} names a {}, not a {}", handle, type->name, expected.name);
    }
    if (live_in(state, handle) && (state & kRefMask) == kRefMask) {
      return fmt::format("handle {} has too many references", handle);
    }
  }
  return fmt::format("handle {} names no live {}: it was released, or never handed out", handle,
                     expected.name);
}

}  // namespace vuqra::ffi
