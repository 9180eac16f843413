#pragma once
// The pass/fail rule of an agent's evaluation case. Pure; any thread.

#include <optional>
#include <string>

#include "model/AgentRecords.hpp"

namespace lumisk::screens {

// The verdict of a run whose output text is `outputText`, by the agent's output:
//   text → none;
//   enumeration → none when expectedEnumCase is exactly empty, else whether the output contains it
//     (case-insensitive; accents count);
//   object → the expected values that aren't blank after trimming (names play no part, values are
//     searched as stored); none when none remains, else whether the output contains every one.
// A failed run never passes: with an expectation its verdict is false, whatever its message says.
std::optional<bool> caseVerdict(const model::Agent& agent, const model::AgentEvaluationCase& evaluationCase,
                                const std::string& outputText, bool runFailed);

}  // namespace lumisk::screens
