// The layer's handle table: every handle is a 32-bit value naming a slot.
// Value = generation (bits 24..31, never 0) | slot index + 1 (bits 0..23), so
// a freed handle's value is stale once its slot is reused, and no live handle
// is 0 or INVALID_HANDLE_VALUE.
#ifndef PLATFORM_HANDLES_H
#define PLATFORM_HANDLES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace plat {

enum class Kind : uint8_t {
    None = 0,
    Global,    // global memory block (GlobalAlloc)
    Local,     // local memory block (LocalAlloc)
    File,      // open file (CreateFileA)
    Find,      // folder search (FindFirstFileA)
    Module,    // module (PlatRegisterModule / host)
    Resource,  // found resource (FindResourceA)
    ResData,   // loaded resource data (LoadResource)
    Cursor,    // system cursor
    Window,    // window or dialog
    DC,        // device context (screen or memory)
    Bitmap,    // device-dependent bitmap
    Palette,   // logical palette
    Brush,     // brush or other stock object
    Mapping,   // file mapping (CreateFileMappingA)
};

struct Object {
    virtual ~Object() = default;
};

// The table's slots as the held lookups read them; changed under tableLock() only.
struct Slot {
    Kind kind = Kind::None;
    uint8_t generation = 0;
    Object* object = nullptr;
};
struct Slots {
    Slot* first = nullptr;
    uint32_t count = 0;
};
extern Slots liveSlots;

constexpr uint32_t kHandleIndexBits = 24;
constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;

// The slot of a live handle, for a caller that holds tableLock(); else null.
inline Slot* liveSlot(uint32_t handle) {
    const uint32_t index = handle & kHandleIndexMask;
    const uint8_t generation = static_cast<uint8_t>(handle >> kHandleIndexBits);
    if (index == 0 || generation == 0 || index > liveSlots.count) return nullptr;
    Slot* s = liveSlots.first + (index - 1);
    if (s->kind == Kind::None || s->generation != generation) return nullptr;
    return s;
}

// The one lock of the layer's tables; held for the length of each call that
// touches them. Recursive, since calls use one another. Taking and letting go
// of it free costs one atomic exchange each; a thread that finds it held
// spins briefly, then sleeps until it is let go.
class TableLock {
public:
    constexpr TableLock() = default;
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    void lock() {
        const uintptr_t self = threadSelf();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t expected = 0;
        if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            lockContended();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2) wakeOne();
    }

private:
    // Distinct for every live thread: the address of its thread control block.
    static uintptr_t threadSelf() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    void lockContended();
    void wakeOne();
    std::atomic<uint32_t> state_{0};  // 0 free, 1 held, 2 held and maybe awaited
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;  // changed by the holder only
};

extern TableLock theTableLock;
inline TableLock& tableLock() { return theTableLock; }
using TableGuard = std::lock_guard<TableLock>;

// Registers obj (owned by the table from now on) and gives its new handle;
// 0 when the table is full.
uint32_t handleNew(Kind kind, Object* obj);
// handleNew for a caller that holds tableLock().
uint32_t handleNewHeld(Kind kind, Object* obj);
// The object of a live handle of that kind, else null.
Object* handleGet(uint32_t handle, Kind kind);
// handleGet for a caller that holds tableLock(): no second locking.
inline Object* handleGetHeld(uint32_t handle, Kind kind) {
    const Slot* s = liveSlot(handle);
    return s && s->kind == kind ? s->object : nullptr;
}
// The kind of a live handle, None when it is not live.
Kind handleKind(uint32_t handle);
// handleKind for a caller that holds tableLock().
inline Kind handleKindHeld(uint32_t handle) {
    const Slot* s = liveSlot(handle);
    return s ? s->kind : Kind::None;
}
// Deletes the object and frees the slot; false when the handle is not live or
// not of that kind.
bool handleFree(uint32_t handle, Kind kind);
// Frees the slot, for a caller that holds tableLock(), and gives its object
// in *object, which the caller now owns (to delete once it has let go of the
// lock); false, nothing freed, when the handle is not live or not of that kind.
bool handleReleaseHeld(uint32_t handle, Kind kind, Object** object);
// The number of live handles of a kind.
int handleCount(Kind kind);
// Calls fn with every live handle of a kind and its object, under the lock.
void handleEach(Kind kind, const std::function<void(uint32_t, Object*)>& fn);

template <class T>
T* handleAs(uint32_t handle, Kind kind) {
    return static_cast<T*>(handleGet(handle, kind));
}
template <class T>
T* handleAsHeld(uint32_t handle, Kind kind) {
    return static_cast<T*>(handleGetHeld(handle, kind));
}

}  // namespace plat

#endif  // PLATFORM_HANDLES_H
