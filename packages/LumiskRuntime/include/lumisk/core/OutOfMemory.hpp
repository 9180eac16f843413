#pragma once
// A reader that allocates by what its input says (a project file, a request, a model's reply) can need
// more memory than the process may have. The failed allocation (std::bad_alloc, or std::length_error
// where a size taken from the input passes what a container holds) ends the reading at its boundary in
// an Error that says so, never in std::terminate: by the time the Error is made, unwinding has given
// back what the reading held. Each boundary names what needed the memory and the remedy.

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lumisk/core/Error.hpp"

namespace lumisk {

// The words every such error holds, so that a caller tells it from damage in the input.
inline constexpr std::string_view kMoreMemoryThanAllowed = "more memory than this program may use";

// "<subject> needs more memory than this program may use — <remedy>", as a badInput error: the
// input is sound, but too large for the memory at hand.
inline Error outOfMemoryError(std::string_view subject, std::string_view remedy)
{
    return Error::badInput(std::string(subject) + " needs " + std::string(kMoreMemoryThanAllowed) +
                           " \u2014 " + std::string(remedy));
}

inline bool isOutOfMemory(const Error& error)
{
    return error.message().find(kMoreMemoryThanAllowed) != std::string::npos;
}

// Holds back a little address space (once a new-handler of ours is in place, which gives it up when an
// allocation fails, just before std::bad_alloc is thrown): destructors that allocate while a failed
// reading unwinds (the JSON library's) then find room. Taken again after each failure.
void keepMemoryReserve();

// work(), or failure() when an allocation in it failed.
template <class Work, class Failure>
auto unlessOutOfMemory(Work&& work, Failure&& failure) -> decltype(work())
{
    keepMemoryReserve();
    try {
        return work();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    auto failed = failure();
    keepMemoryReserve();
    return failed;
}

}  // namespace lumisk
