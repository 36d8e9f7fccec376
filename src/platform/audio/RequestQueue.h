#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace platform {

// A fixed-size queue with one producer (the user-interface thread) and one consumer (the audio
// thread) that never blocks either side. Only a device that stopped calling back lets it fill; an
// item that finds it full is dropped, which is what a missing device would do with it anyway.
template <typename T, std::uint32_t Capacity>
class RequestQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

public:
    // Producer only. Copies `item` in; false when the queue is full and it was dropped.
    bool Push(const T& item) noexcept
    {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) {
            return false;
        }
        slots_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Any thread: whether the queue holds nothing.
    bool Empty() const noexcept
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

    // Consumer only. Copies the oldest item out into `item`; false when there was nothing to take.
    bool Pop(T& item) noexcept
    {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        item = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, Capacity> slots_{};
    alignas(64) std::atomic<std::uint32_t> head_{0};
    alignas(64) std::atomic<std::uint32_t> tail_{0};
};

}  // namespace platform
