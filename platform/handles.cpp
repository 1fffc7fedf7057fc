#include "platform/handles.h"

#include <vector>

namespace plat {

namespace {

struct Slot {
    Kind kind = Kind::None;
    uint8_t generation = 0;
    Object* object = nullptr;
};

constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxSlots = kIndexMask - 1;

struct Table {
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    int counts[16] = {};
};

Table& table() {
    static Table* t = new Table();  // never destroyed: handles may be freed during exit
    return *t;
}

Slot* live(uint32_t handle) {
    uint32_t index = (handle & kIndexMask);
    uint8_t generation = static_cast<uint8_t>(handle >> kIndexBits);
    if (index == 0 || generation == 0) return nullptr;
    Table& t = table();
    if (index - 1 >= t.slots.size()) return nullptr;
    Slot& s = t.slots[index - 1];
    if (s.kind == Kind::None || s.generation != generation) return nullptr;
    return &s;
}

}  // namespace

std::recursive_mutex& tableLock() {
    static std::recursive_mutex* m = new std::recursive_mutex();
    return *m;
}

uint32_t handleNew(Kind kind, Object* obj) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    Table& t = table();
    uint32_t index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        if (t.slots.size() >= kMaxSlots) {
            delete obj;
            return 0;
        }
        t.slots.emplace_back();
        index = static_cast<uint32_t>(t.slots.size() - 1);
    }
    Slot& s = t.slots[index];
    // Generations run 1..254: 0 would allow a null handle, 255 with the
    // highest index would allow INVALID_HANDLE_VALUE.
    s.generation = static_cast<uint8_t>(s.generation % 254 + 1);
    s.kind = kind;
    s.object = obj;
    t.counts[static_cast<int>(kind)]++;
    return (static_cast<uint32_t>(s.generation) << kIndexBits) | (index + 1);
}

Object* handleGet(uint32_t handle, Kind kind) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    Slot* s = live(handle);
    if (!s || s->kind != kind) return nullptr;
    return s->object;
}

Kind handleKind(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    Slot* s = live(handle);
    return s ? s->kind : Kind::None;
}

bool handleFree(uint32_t handle, Kind kind) {
    Object* doomed = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(tableLock());
        Slot* s = live(handle);
        if (!s || s->kind != kind) return false;
        doomed = s->object;
        table().counts[static_cast<int>(kind)]--;
        s->kind = Kind::None;
        s->object = nullptr;
        table().freeSlots.push_back((handle & kIndexMask) - 1);
    }
    delete doomed;
    return true;
}

int handleCount(Kind kind) {
    std::lock_guard<std::recursive_mutex> guard(tableLock());
    return table().counts[static_cast<int>(kind)];
}

}  // namespace plat
