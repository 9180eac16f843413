#pragma once
// Warm-up of the answering model: a session with the answering instructions is pre-warmed and sent
// one tiny probe, so that the next playground answer starts sooner; one status line reports how long
// that took. Nothing else is stored and no later question depends on it.
//
// A warm-up keeps the id of the index it started on and writes its status and cleared isWarmingUp
// there (a write whose index is gone is dropped; nothing is written once the AppState is destroyed).
// It never schedules a checkpoint. GUI thread; model requests run on the model thread pool.

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>

#include "lumisk/core/CancelToken.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

inline constexpr std::string_view kWarmUpProbePrompt = "Reply with only the word OK.";
inline constexpr std::string_view kWarmUpUnavailableStatus =
    "The local model server isn't available — nothing to warm up.";

// "Model warmed up in <seconds, one decimal>s — the next question should start answering sooner."
// The decimal point is always ".", whatever the locale.
std::string warmedUpStatus(double seconds);
// "Warm-up failed: <description>"
std::string warmUpFailedStatus(std::string_view description);

// Pre-warms a session with the answering instructions and sends the probe; the status text. Never
// fails.
QCoro::Task<std::string> prewarmModel(CancelToken cancel = {});

// Starts a warm-up of the selected index unless one is running there; returns at once. A warm-up
// cancelled through modelRequests() (warmUp, the index's id) or by closing the window writes no status.
void warmUpModel(model::AppState& state);

// warmUpModel, returning a task that ends when the warm-up's writes are done (a ready task when
// nothing started). Awaiting it is optional.
QCoro::Task<> startWarmUp(model::AppState& state);

}  // namespace lumisk::query
