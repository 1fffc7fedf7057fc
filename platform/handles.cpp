#include "platform/handles.h"

#include <deque>
#include <vector>

namespace plat {

namespace {

constexpr uint32_t kMaxSlots = kHandleIndexMask - 1;
// Freed slots wait in line until this many are free, so that a slot comes
// back into use (with the next generation) only after thousands of other
// frees: a stale handle kept by mistake stays stale that much longer.
constexpr size_t kReuseAfter = 4096;

struct Table {
    std::vector<Slot> slots;
    std::deque<uint32_t> freeSlots;  // oldest first
    int counts[16] = {};
};

Table& table() {
    static Table* t = new Table();  // never destroyed: handles may be freed during exit
    return *t;
}

}  // namespace

Slots liveSlots;

std::recursive_mutex& tableLock() {
    static std::recursive_mutex* m = new std::recursive_mutex();
    return *m;
}

uint32_t handleNew(Kind kind, Object* obj) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    return handleGetHeld(handle, kind);
}

Kind handleKind(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    return handleKindHeld(handle);
}

bool handleFree(uint32_t handle, Kind kind) {
    Object* doomed = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock());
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
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    return table().counts[static_cast<int>(kind)];
}

void handleEach(Kind kind, const std::function<void(uint32_t, Object*)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    Table& t = table();
    for (size_t i = 0; i < t.slots.size(); ++i) {
        const Slot& s = t.slots[i];
        if (s.kind == kind)
            fn((static_cast<uint32_t>(s.generation) << kHandleIndexBits) | static_cast<uint32_t>(i + 1), s.object);
    }
}

}  // namespace plat
