#pragma once
// The process-wide model client that the studio's operations (enrichment, the build's embeddings, the
// playground, evaluation, agents) talk to the local model server through.
//
// Built on first use from loadModelConfiguration() (environment, then model.conf). Tests point it at
// the scripted stand-in server with ScopedModelClient. Thread-safe: the accessor may be called from any
// thread. An operation takes the client once when it starts and keeps its shared_ptr, so replacing the
// client never disturbs a call in flight.

#include <memory>

#include "lumisk/llm/ModelConfiguration.hpp"
#include "services/AsyncModelClient.hpp"

namespace lumisk::services {

// The current client; never null.
std::shared_ptr<const AsyncModelClient> modelClient();

// Replaces the current client and returns the previous one (null when none had been built yet).
// Null puts back the lazily built default.
std::shared_ptr<const AsyncModelClient> setModelClient(std::shared_ptr<const AsyncModelClient> client);

// A client for the given configuration on the model thread pool.
std::shared_ptr<const AsyncModelClient> makeModelClient(llm::ModelConfiguration configuration);

// Uses a client for `configuration` for as long as it lives, then puts back the previous one.
class ScopedModelClient {
public:
    explicit ScopedModelClient(llm::ModelConfiguration configuration);
    ~ScopedModelClient();
    ScopedModelClient(const ScopedModelClient&) = delete;
    ScopedModelClient& operator=(const ScopedModelClient&) = delete;

private:
    std::shared_ptr<const AsyncModelClient> previous_;
};

}  // namespace lumisk::services
