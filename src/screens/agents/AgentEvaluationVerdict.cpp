/*
 * Turns an agent's output kind and a case's expectations into a list of texts, then passes the run
 * only if its output contains each of them. Every exit for a case without an expectation comes
 * before the failure check, so a failed run gets no verdict there instead of false.
 */
#include "screens/agents/AgentEvaluationVerdict.hpp"

#include <QString>
#include <vector>

#include "ui/Text.hpp"

namespace lumisk::screens {

std::optional<bool> caseVerdict(const model::Agent& agent, const model::AgentEvaluationCase& evaluationCase,
                                const std::string& outputText, bool runFailed)
{
    std::vector<QString> expected;
    switch (agent.output.kind()) {
        case wire::AgentOutputKind::Kind::text:
            return std::nullopt;
        case wire::AgentOutputKind::Kind::enumeration:
            if (evaluationCase.expectedEnumCase.empty()) return std::nullopt;
            expected.push_back(ui::qs(evaluationCase.expectedEnumCase));
            break;
        case wire::AgentOutputKind::Kind::object:
            for (const auto& [name, value] : evaluationCase.expectedObjectFields) {
                QString text = ui::qs(value);
                // Trimming only decides whether the value counts. With {city: "Paris", note: "  "}
                // just "Paris" is kept, and the output "in paris" passes.
                if (!text.trimmed().isEmpty()) expected.push_back(std::move(text));
            }
            if (expected.empty()) return std::nullopt;
            break;
    }
    // The message of a failed run may well contain an expected word; it still failed.
    if (runFailed) return false;
    const QString output = ui::qs(outputText);
    for (const QString& value : expected)
        if (!output.contains(value, Qt::CaseInsensitive)) return false;
    return true;
}

}  // namespace lumisk::screens
