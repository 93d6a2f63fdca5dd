// The handle table: CloseHandle, DuplicateHandle, GetCurrentProcess.
//
// A handle encodes a slot index and the slot's generation, which changes every time the slot is freed,
// so a closed or made-up handle never reaches the object that reuses its slot.
#include "internal.h"
#include "kernel_objects.h"

#include <new>
#include <vector>

namespace winplat {
namespace kernel {
namespace {

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Bounds the index so that it fits the handle encoding with room to spare.
constexpr uint32_t kMaxSlots = 1u << 24;

struct Slot {
    Object* object = nullptr;
    uint32_t generation = 1;
    uint32_t nextFree = kNoSlot;
};

struct Table {
    std::vector<Slot> slots;
    uint32_t freeHead = kNoSlot;
};

// Never destroyed: detached threads may still close handles while the process exits.
Table& GetTable() {
    static Table* table = new Table;
    return *table;
}

// Low two bits clear like Windows handles; the index is biased by one so no handle is null, and the
// clear low bits keep every handle distinct from the pseudo handle (HANDLE)-1.
HANDLE Encode(uint32_t index, uint32_t generation) {
    const uint64_t value =
        (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(index + 1) << 2);
    // A handle is a number in a pointer's clothes, as on Windows; it is never dereferenced.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); // NOLINT(performance-no-int-to-ptr)
}

Slot* Decode(HANDLE handle) {
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((value & 3u) != 0)
        return nullptr;
    const auto biased = static_cast<uint32_t>((value & 0xFFFFFFFFu) >> 2);
    const auto generation = static_cast<uint32_t>(value >> 32);
    Table& table = GetTable();
    if (biased == 0 || biased > table.slots.size())
        return nullptr;
    Slot& slot = table.slots[biased - 1];
    if (slot.object == nullptr || slot.generation != generation)
        return nullptr;
    return &slot;
}

} // namespace

std::mutex& Lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

HANDLE Insert(Object* object) {
    Table& table = GetTable();
    uint32_t index = table.freeHead;
    if (index == kNoSlot) {
        if (table.slots.size() >= kMaxSlots)
            return nullptr;
        try {
            table.slots.emplace_back();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        index = static_cast<uint32_t>(table.slots.size() - 1);
    } else {
        table.freeHead = table.slots[index].nextFree;
    }
    Slot& slot = table.slots[index];
    slot.object = object;
    slot.nextFree = kNoSlot;
    ++object->refs;
    AddLive(LiveCount::Handles, 1);
    return Encode(index, slot.generation);
}

Object* Find(HANDLE handle) {
    Slot* slot = Decode(handle);
    return slot == nullptr ? nullptr : slot->object;
}

Object* Reference(HANDLE handle) {
    Object* object = Find(handle);
    if (object != nullptr)
        ++object->refs;
    return object;
}

bool Remove(HANDLE handle) {
    Slot* slot = Decode(handle);
    if (slot == nullptr)
        return false;
    Object* object = slot->object;
    Table& table = GetTable();
    slot->object = nullptr;
    // Generation 0 is skipped so that a wrapped counter never recreates a value from the slot's first use.
    if (++slot->generation == 0)
        slot->generation = 1;
    const auto index = static_cast<uint32_t>(slot - table.slots.data());
    slot->nextFree = table.freeHead;
    table.freeHead = index;
    AddLive(LiveCount::Handles, -1);
    Release(object);
    return true;
}

void Release(Object* object) {
    if (--object->refs == 0)
        delete object;
}

} // namespace kernel
} // namespace winplat

namespace kernel = winplat::kernel;

namespace {

const HANDLE kCurrentProcess =
    reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); // NOLINT(performance-no-int-to-ptr)

} // namespace

extern "C" {

HANDLE WINAPI GetCurrentProcess(void) {
    return kCurrentProcess;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (handle == kCurrentProcess)
        return TRUE; // closing the pseudo handle is a no-op, as on Windows
    std::lock_guard<std::mutex> guard(kernel::Lock());
    if (!kernel::Remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// As on Windows: DUPLICATE_CLOSE_SOURCE closes the source even when the duplication fails, the target
// is nulled on failure, and a null target pointer succeeds without making a duplicate.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD access, BOOL inherit, DWORD options) {
    if (target != nullptr)
        *target = nullptr;
    if (sourceProcess != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(kernel::Lock());
    kernel::Object* object = kernel::Find(source);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    HRESULT fault = S_OK;
    bool faulted = false;
    DWORD error = ERROR_SUCCESS;
    HANDLE duplicate = nullptr;
    if (targetProcess != kCurrentProcess) {
        error = ERROR_INVALID_HANDLE;
    } else if (winplat::FaultHit(winplat::FaultPoint::DuplicateHandle, &fault)) {
        faulted = true;
    } else if (target != nullptr) {
        duplicate = kernel::Insert(object);
        if (duplicate == nullptr)
            error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0)
        kernel::Remove(source);
    if (faulted) {
        winplat::SetLastErrorFromFault(fault);
        return FALSE;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (target != nullptr)
        *target = duplicate;
    return TRUE;
}
}
