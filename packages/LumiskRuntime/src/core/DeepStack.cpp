#include "lumisk/core/DeepStack.hpp"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace lumisk {

namespace {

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

}  // namespace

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
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::generic_category());
    int error = pthread_attr_setstacksize(&attributes, bytes);
    Call call{&work, nullptr};
    pthread_t thread;
    if (!error) error = pthread_create(&thread, &attributes, runCall, &call);
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category());
    pthread_join(thread, nullptr);
    if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace lumisk
