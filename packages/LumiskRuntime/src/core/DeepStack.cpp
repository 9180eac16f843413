#include "lumisk/core/DeepStack.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace lumisk {

namespace {

// The error every stack thread is refused with while a RefuseStackThreads lives; 0 otherwise.
std::atomic<int> refusedWith{0};

struct Call {
    const std::function<void()>* work;
    std::exception_ptr failure;
};

void* runCall(void* argument)
{
    auto* call = static_cast<Call*>(argument);
    try {
        (*call->work)();
    } catch (...) {
        call->failure = std::current_exception();
    }
    return nullptr;
}

// Runs the work on a thread with a stack of `bytes`; the error number when no such thread started.
int runOnThread(std::size_t bytes, const std::function<void()>& work)
{
    if (const int refused = refusedWith.load(std::memory_order_relaxed)) return refused;
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) return error;
    int error = pthread_attr_setstacksize(&attributes, bytes);
    Call call{&work, nullptr};
    pthread_t thread;
    if (!error) error = pthread_create(&thread, &attributes, runCall, &call);
    pthread_attr_destroy(&attributes);
    if (error) return error;
    pthread_join(thread, nullptr);
    if (call.failure) std::rethrow_exception(call.failure);
    return 0;
}

}  // namespace

std::size_t stackRoomHere()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* lowest = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0 &&
                       pthread_attr_getguardsize(&attributes, &guard) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) return 0;
    // The stack grows down: what is left lies between this frame and the guard at its lowest end.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto bottom = reinterpret_cast<std::uintptr_t>(lowest) + guard;
    return here > bottom && here <= reinterpret_cast<std::uintptr_t>(lowest) + size ? here - bottom : 0;
}

void withStackFor(std::size_t levels, const std::function<void()>& work)
{
    if (levels <= kShallowLevels) {
        work();
        return;
    }
    // The stack's pages are only reserved: those the work never reaches cost no memory.
    constexpr std::size_t base = std::size_t{8} << 20;
    const std::size_t bytes = base + levels * kStackBytesPerLevel;
    if (bytes / kStackBytesPerLevel < levels) throw std::system_error(ENOMEM, std::generic_category());
    const int error = runOnThread(bytes, work);
    if (error == 0) return;
    // No thread to be had: this thread's own stack serves when it is deep enough, with room to spare
    // for the frames around the work.
    constexpr std::size_t spare = std::size_t{256} << 10;
    const std::size_t room = stackRoomHere();
    if (room > spare && (room - spare) / kCallerStackBytesPerLevel >= levels) {
        work();
        return;
    }
    throw std::system_error(error, std::generic_category());
}

std::string stackRefusal(const std::system_error& failure, std::string_view doing)
{
    const std::string need = "the stack " + std::string(doing) + " needs";
    if (failure.code() == std::errc::resource_unavailable_try_again)
        return "the system refused the thread with " + need + " " + std::string(kThreadLimitReached);
    return "there isn't the memory for " + need;
}

RefuseStackThreads::RefuseStackThreads(int error) : previous_(refusedWith.exchange(error)) {}

RefuseStackThreads::~RefuseStackThreads()
{
    refusedWith.store(previous_);
}

}  // namespace lumisk
