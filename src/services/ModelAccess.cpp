/*
 * Keeps one shared model client behind a mutex, builds it on first request and lets it be swapped,
 * for good or for a scope.
 */
#include "services/ModelAccess.hpp"

#include <mutex>

namespace lumisk::services {
namespace {

std::mutex& clientMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guarded by clientMutex().
std::shared_ptr<const AsyncModelClient>& currentClient()
{
    static std::shared_ptr<const AsyncModelClient> client;
    return client;
}

}  // namespace

std::shared_ptr<const AsyncModelClient> makeModelClient(llm::ModelConfiguration configuration)
{
    return std::make_shared<const AsyncModelClient>(
        std::make_shared<const llm::ModelClient>(std::move(configuration)));
}

std::shared_ptr<const AsyncModelClient> modelClient()
{
    std::lock_guard lock(clientMutex());
    auto& client = currentClient();
    // Built while the lock is held, so threads that arrive together get the same client instead of
    // building one each.
    if (!client) client = makeModelClient(llm::loadModelConfiguration());
    return client;
}

std::shared_ptr<const AsyncModelClient> setModelClient(std::shared_ptr<const AsyncModelClient> client)
{
    std::lock_guard lock(clientMutex());
    auto previous = std::move(currentClient());
    currentClient() = std::move(client);
    return previous;
}

ScopedModelClient::ScopedModelClient(llm::ModelConfiguration configuration)
    : previous_(setModelClient(makeModelClient(std::move(configuration))))
{
}

// Scopes must end in reverse order of their creation, or an outer client is put back too early. A
// null previous_ makes the next modelClient() call build the default.
ScopedModelClient::~ScopedModelClient()
{
    setModelClient(std::move(previous_));
}

}  // namespace lumisk::services
