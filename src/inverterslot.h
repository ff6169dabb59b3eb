#pragma once

#include <array>

// An inverter slot: one of the plant's six inverter positions, numbered 1 to
// 6. Every component, link and value of an inverter bears its slot number.
namespace InverterSlot {
constexpr int First = 1;
constexpr int Count = 6;
constexpr int Last = First + Count - 1;

// True for a slot number 1..6.
constexpr bool isSlot(int n)
{
    return n >= First && n <= Last;
}

// The slot numbers 1..6 in order: `for (int slot : InverterSlot::all())`.
struct Numbers {
    struct Iterator {
        int n;
        constexpr int operator*() const { return n; }
        constexpr Iterator &operator++()
        {
            ++n;
            return *this;
        }
        constexpr bool operator!=(const Iterator &other) const { return n != other.n; }
    };
    constexpr Iterator begin() const { return {First}; }
    constexpr Iterator end() const { return {Last + 1}; }
};
constexpr Numbers all()
{
    return {};
}
} // namespace InverterSlot

// One value per inverter slot, indexed by the slot number itself (1..6);
// index 0 is unused.
template <typename T>
using PerSlot = std::array<T, InverterSlot::Last + 1>;
