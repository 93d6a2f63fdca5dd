// What the two allocation counters (POSIX: the C allocator replaced; Windows: the heap functions'
// import entries) keep alike: the counts, and the map of code ranges that charges an allocation to the
// innermost frame of its stack that lies in a known owner's code. Only the hooks and the way the
// ranges are found differ.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/alloc_counter.h"

namespace bench {

class AllocTally {
  public:
    // constexpr: the allocator is called before any constructor runs, so the tally must need none.
    constexpr AllocTally() = default;

    void CountCall() { m_Calls.fetch_add(1, std::memory_order_relaxed); }
    void CountFree() { m_Frees.fetch_add(1, std::memory_order_relaxed); }
    bool Attributing() const { return m_Attributing.load(std::memory_order_acquire); }

    // Ranges are matched in the order they were added: a range owned by -1 added first passes over
    // code that another range contains.
    void ClearRanges() { m_RangeCount = 0; }
    void AddRange(uintptr_t start, uintptr_t end, int owner) {
        if (m_RangeCount < kMaxRanges)
            m_Ranges[m_RangeCount++] = {start, end, owner};
    }
    void StartAttribution() { m_Attributing.store(true); }
    void StopAttribution() { m_Attributing.store(false); }

    // Charges one allocation to the owner of the innermost frame that has one, else to Other.
    template <typename Depth> void Charge(void* const* frames, Depth depth) {
        int owner = static_cast<int>(AllocOwner::Other);
        for (Depth i = 0; i < depth; ++i) {
            // A return address points just past its call: look one byte back.
            const int found = Classify(reinterpret_cast<uintptr_t>(frames[i]) - 1);
            if (found >= 0) {
                owner = found;
                break;
            }
        }
        m_Owner[owner].fetch_add(1, std::memory_order_relaxed);
    }

    AllocCounts Read() const {
        AllocCounts counts;
        counts.calls = m_Calls.load(std::memory_order_relaxed);
        counts.frees = m_Frees.load(std::memory_order_relaxed);
        for (int i = 0; i < static_cast<int>(AllocOwner::Count); ++i)
            counts.owner[i] = m_Owner[i].load(std::memory_order_relaxed);
        return counts;
    }

  private:
    struct Range {
        uintptr_t start;
        uintptr_t end;
        int owner; // an AllocOwner, or -1: pass over
    };
    static constexpr int kMaxRanges = 256;

    int Classify(uintptr_t address) const {
        for (int i = 0; i < m_RangeCount; ++i) {
            if (address >= m_Ranges[i].start && address < m_Ranges[i].end)
                return m_Ranges[i].owner;
        }
        return -1;
    }

    std::atomic<uint64_t> m_Calls{0};
    std::atomic<uint64_t> m_Frees{0};
    std::atomic<uint64_t> m_Owner[static_cast<int>(AllocOwner::Count)] = {};
    std::atomic<bool> m_Attributing{false};
    Range m_Ranges[kMaxRanges] = {};
    int m_RangeCount = 0;
};

} // namespace bench
