/*
 * A map entry lives from the first token() for its key until a cancel erases it; a finished run
 * leaves its entry in place.
 */
#include "model/ModelRequests.hpp"

namespace lumisk::model {

CancelToken ModelRequests::token(ModelOperation operation, Uuid target)
{
    auto [it, inserted] = tokens_.try_emplace({operation, target});
    if (inserted) it->second = CancelToken::make();
    return it->second;
}

void ModelRequests::cancel(ModelOperation operation, Uuid target)
{
    const auto found = tokens_.find({operation, target});
    if (found == tokens_.end()) return;
    found->second.cancel();
    // Without the erase, the next token() would return this cancelled token.
    tokens_.erase(found);
}

void ModelRequests::cancelAll()
{
    for (auto& [key, token] : tokens_) token.cancel();
    tokens_.clear();
}

}  // namespace lumisk::model
