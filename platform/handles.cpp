#include "platform/handles.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <vector>

#include "platform/heapallocator.h"

namespace plat {

namespace {

constexpr uint32_t kMaxSlots = kHandleIndexMask - 1;
// Freed slots wait in line until this many are free, so that a slot comes
// back into use (with the next generation) only after thousands of other
// frees: a stale handle kept by mistake stays stale that much longer.
constexpr size_t kReuseAfter = 4096;

// The table's own memory comes from malloc, as the address map's nodes do.
struct Table {
    std::vector<Slot, HeapAllocator<Slot>> slots;
    std::deque<uint32_t, HeapAllocator<uint32_t>> freeSlots;  // oldest first
    int counts[16] = {};
};

Table& table() {
    static Table* t = new Table();  // never destroyed: handles may be freed during exit
    return *t;
}

// Tells the processor that this thread spins on a lock: the core's sibling
// thread gets its resources meanwhile. Without such a hint, a compiler barrier.
inline void spinHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
    __asm__ __volatile__("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace

Slots liveSlots;

// Constant-initialized and never torn down: calls made during exit still take it.
TableLock theTableLock;

void TableLock::lockContended() {
    for (int spin = 0; spin < 64; ++spin) {
        uint32_t expected = 0;
        if (state_.load(std::memory_order_relaxed) == 0 &&
            state_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        spinHint();
    }
    // Held as awaited from here on, so that its holder wakes a sleeper.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
}

void TableLock::wakeOne() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

uint32_t handleNew(Kind kind, Object* obj) {
    plat::TableGuard guard(tableLock());
    return handleNewHeld(kind, obj);
}

uint32_t handleNewHeld(Kind kind, Object* obj) {
    Table& t = table();
    uint32_t index;
    bool tableFull = t.slots.size() >= kMaxSlots;
    if (!t.freeSlots.empty() && (t.freeSlots.size() >= kReuseAfter || tableFull)) {
        index = t.freeSlots.front();
        t.freeSlots.pop_front();
    } else {
        if (tableFull) {
            delete obj;
            return 0;
        }
        t.slots.emplace_back();
        liveSlots.first = t.slots.data();
        liveSlots.count = static_cast<uint32_t>(t.slots.size());
        index = static_cast<uint32_t>(t.slots.size() - 1);
    }
    Slot& s = t.slots[index];
    // Generations run 1..254: 0 would allow a null handle, 255 with the
    // highest index would allow INVALID_HANDLE_VALUE.
    s.generation = static_cast<uint8_t>(s.generation % 254 + 1);
    s.kind = kind;
    s.object = obj;
    t.counts[static_cast<int>(kind)]++;
    return (static_cast<uint32_t>(s.generation) << kHandleIndexBits) | (index + 1);
}

Object* handleGet(uint32_t handle, Kind kind) {
    plat::TableGuard guard(tableLock());
    return handleGetHeld(handle, kind);
}

Kind handleKind(uint32_t handle) {
    plat::TableGuard guard(tableLock());
    return handleKindHeld(handle);
}

bool handleFree(uint32_t handle, Kind kind) {
    Object* doomed = nullptr;
    {
        plat::TableGuard guard(tableLock());
        if (!handleReleaseHeld(handle, kind, &doomed)) return false;
    }
    delete doomed;
    return true;
}

bool handleReleaseHeld(uint32_t handle, Kind kind, Object** object) {
    Slot* s = liveSlot(handle);
    if (!s || s->kind != kind) return false;
    *object = s->object;
    table().counts[static_cast<int>(kind)]--;
    s->kind = Kind::None;
    s->object = nullptr;
    try {
        table().freeSlots.push_back((handle & kHandleIndexMask) - 1);
    } catch (...) {
        // No memory to queue the slot: it is never used again, and the
        // handle is freed all the same.
    }
    return true;
}

int handleCount(Kind kind) {
    plat::TableGuard guard(tableLock());
    return table().counts[static_cast<int>(kind)];
}

void handleEach(Kind kind, const std::function<void(uint32_t, Object*)>& fn) {
    plat::TableGuard guard(tableLock());
    Table& t = table();
    for (size_t i = 0; i < t.slots.size(); ++i) {
        const Slot& s = t.slots[i];
        if (s.kind == kind)
            fn((static_cast<uint32_t>(s.generation) << kHandleIndexBits) | static_cast<uint32_t>(i + 1), s.object);
    }
}

}  // namespace plat
