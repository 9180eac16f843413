#pragma once
// The most heap memory this test program held at once while a piece of work ran: every allocation
// through operator new is counted (HeapPeak.cpp replaces it), from any thread.

#include <cstddef>
#include <functional>

namespace lumisk::test {

// The peak of the bytes allocated through operator new while `work` ran, above what was held when it
// started; what `work` keeps counts too.
std::size_t heapPeakDuring(const std::function<void()>& work);

}  // namespace lumisk::test
