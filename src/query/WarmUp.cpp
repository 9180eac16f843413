/*
 * Loads the model ahead of the next question and times how long one small request then takes.
 * startWarmUp marks the selected index as busy and starts runWarmUp, which awaits prewarmModel and
 * writes the resulting text back under the same index id. The isWarmingUp flag ties the two ends
 * together: it is set before the task starts and cleared in the final write.
 */
#include "query/WarmUp.hpp"

#include <QPointer>
#include <charconv>
#include <chrono>
#include <utility>

#include "model/AppState.hpp"
#include "query/ContextPacking.hpp"
#include "services/AsyncModelClient.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {

using model::AppState;
using model::RAGIndex;

namespace {

// The warm-up task; parameters by value, since the caller's state may go away.
QCoro::Task<> runWarmUp(QPointer<AppState> state, Uuid indexID, CancelToken cancel)
{
    std::string status = co_await prewarmModel(cancel);
    if (!state) co_return;
    state->updateRAGIndex(indexID, [&](RAGIndex& index) {
        // A cancelled warm-up leaves the status empty, as startWarmUp reset it. The flag is
        // cleared either way, or startWarmUp would keep returning early for this index.
        if (!cancel.isCancelled()) index.warmUpStatus = std::move(status);
        index.isWarmingUp = false;
    });
}

}  // namespace

std::string warmedUpStatus(double seconds)
{
    char digits[64];
    // 3.27 gives "3.3". A value whose digits don't fit the buffer sets ec, and "?" is shown
    // instead.
    const auto written = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 1);
    const std::string formatted =
        written.ec == std::errc() ? std::string(digits, written.ptr) : std::string("?");
    return "Model warmed up in " + formatted + "s — the next question should start answering sooner.";
}

std::string warmUpFailedStatus(std::string_view description)
{
    return "Warm-up failed: " + std::string(description);
}

QCoro::Task<std::string> prewarmModel(CancelToken cancel)
{
    const auto client = services::modelClient();
    const llm::Availability availability = co_await client->availability();
    if (!availability.isAvailable()) co_return std::string(kWarmUpUnavailableStatus);

    // Started after the availability check, so the reported time covers the pre-warming and the
    // probe only.
    const auto start = std::chrono::steady_clock::now();
    // Pre-warming only loads the model; like the framework's, its failure is not reported (the probe
    // that follows reports a server that fails).
    [[maybe_unused]] const Status prewarmed =
        co_await client->prewarm(std::string(answerInstructions), cancel);
    auto reply =
        co_await client->respond(std::string(answerInstructions), std::string(kWarmUpProbePrompt), cancel);
    if (!reply) co_return warmUpFailedStatus(reply.error().message());
    co_return warmedUpStatus(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void warmUpModel(AppState& state)
{
    startWarmUp(state);
}

QCoro::Task<> startWarmUp(AppState& state)
{
    if (state.selectedIndex().isWarmingUp) return services::nothingStarted();
    const Uuid indexID = state.selectedIndex().id;
    state.updateRAGIndex(indexID, [](RAGIndex& index) {
        index.isWarmingUp = true;
        index.warmUpStatus.reset();
    });
    return runWarmUp(QPointer<AppState>(&state), indexID,
                     state.modelRequests().token(model::ModelOperation::warmUp, indexID));
}

}  // namespace lumisk::query
