#pragma once
// Runs work whose recursion follows a document's nesting (decoding and encoding a compiled flow, whose
// chain of steps may be thousands long) on a thread with a stack sized for that nesting, so that the
// depth a valid flow reaches never overflows the caller's stack, whatever thread that is.
//
// The system may refuse that thread (a per-user limit on threads and processes, reached by the
// process's own work pool or the user's other programs): the work then runs on the calling thread
// when the room left on its stack holds the nesting, and is refused with the real cause otherwise.

#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumisk {

// Stack bytes per level of nesting reserved for a thread of its own: generous, as sanitizers make
// frames several times larger, and only the pages the work reaches cost memory.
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

// Stack bytes per level the work is allowed when it runs on the calling thread instead, checked
// against the room left on that thread's stack: decoding a request, the deepest of the work, takes
// about 160 bytes a level in an optimised build, so this is over ten times that, and scales with the
// sanitizers' frames as the reservation does.
inline constexpr std::size_t kCallerStackBytesPerLevel = kStackBytesPerLevel / 4;

// Nesting up to this runs on the caller's own stack, as it always has; deeper work gets a thread of its
// own (a new thread also means a new malloc arena, whose fresh pages cost a fault each: not for every
// ordinary flow).
inline constexpr std::size_t kShallowLevels = 1024;

// What follows "the system refused the thread …" wherever a thread of ours is refused: the cause, as
// pthread_create's EAGAIN gives it, and the remedy.
inline constexpr std::string_view kThreadLimitReached =
    "(the limit on the threads and processes a user may run is reached; `ulimit -u` shows it): raise that "
    "limit or end other programs, then try again";

// Calls `work` for a document nesting `levels` deep: on the calling thread when that is shallow, else
// on a thread of its own with a stack of about `levels` × kStackBytesPerLevel, waiting for it. When
// that thread can't be had, on the calling thread if the room left on its stack holds `levels` ×
// kCallerStackBytesPerLevel. Exceptions from `work` reach the caller. Throws std::system_error when
// the work can run nowhere: EAGAIN when the system refused the thread (a limit on threads), another
// code (ENOMEM) when there was no memory for its stack; stackRefusal() says which in words.
void withStackFor(std::size_t levels, const std::function<void()>& work);

// Why withStackFor refused `failure`'s work, as the end of a sentence about `doing` ("reading it"):
// "the system refused the thread with the stack reading it needs (…): …" or "there isn't the memory
// for the stack reading it needs".
std::string stackRefusal(const std::system_error& failure, std::string_view doing);

// The bytes of stack left on the calling thread below the caller's frame; 0 when unknown.
std::size_t stackRoomHere();

// A test seam: while one is alive, every thread withStackFor would start is refused with `error`,
// as a system at its limit refuses it. Not for use from several threads at once.
class RefuseStackThreads {
public:
    explicit RefuseStackThreads(int error = EAGAIN);
    ~RefuseStackThreads();
    RefuseStackThreads(const RefuseStackThreads&) = delete;
    RefuseStackThreads& operator=(const RefuseStackThreads&) = delete;

private:
    int previous_;
};

}  // namespace lumisk
