#pragma once
// Runs work whose recursion follows a document's nesting (decoding and encoding a compiled flow, whose
// chain of steps may be thousands long) on a thread with a stack sized for that nesting, so that the
// depth a valid flow reaches never overflows the caller's stack, whatever thread that is.

#include <cstddef>
#include <exception>
#include <functional>

namespace lumisk {

// Stack bytes per level of nesting: generous, as sanitizers make frames several times larger.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackBytesPerLevel = 32 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kStackBytesPerLevel = 32 * 1024;
#else
inline constexpr std::size_t kStackBytesPerLevel = 8 * 1024;
#endif
#else
inline constexpr std::size_t kStackBytesPerLevel = 8 * 1024;
#endif

// Nesting up to this runs on the caller's own stack, as it always has; deeper work gets a thread of its
// own (a new thread also means a new malloc arena, whose fresh pages cost a fault each: not for every
// ordinary flow).
inline constexpr std::size_t kShallowLevels = 1024;

// Calls `work` for a document nesting `levels` deep: on the calling thread when that is shallow, else
// on a thread of its own with a stack of about `levels` × kStackBytesPerLevel, waiting for it.
// Exceptions from `work` reach the caller. Throws std::system_error when no such thread can be made.
void withStackFor(std::size_t levels, const std::function<void()>& work);

}  // namespace lumisk
