/*
 * Builds two coloured pills whose constructors start Pill empty and then call setStatus, so a new
 * badge and a later update take the same path.
 */
#include "screens/knowledge/StatusBadges.hpp"

#include "lumisk/wire/EnumText.hpp"
#include "ui/Colors.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

StatusBadge::StatusBadge(const model::SourceStatus& status, QWidget* parent) : Pill({}, {}, {}, parent)
{
    setStatus(status);
}

void StatusBadge::setStatus(const model::SourceStatus& status)
{
    setText(qs(status.label()));
    // Every kind other than ready shares orange; the label text alone tells those apart.
    setTint(status.kind == model::SourceStatus::Case::ready ? Colors::green() : Colors::orange());
}

QuestionStatusBadge::QuestionStatusBadge(model::QuestionStatus status, QWidget* parent)
    : Pill({}, {}, {}, parent)
{
    setStatus(status);
}

void QuestionStatusBadge::setStatus(model::QuestionStatus status)
{
    setText(qs(wire::textOf(status)));
    // There is no default: a status without a case would change the text but keep the previous
    // tint.
    switch (status) {
        case model::QuestionStatus::notEvaluated:
            setTint(Colors::secondary());
            break;
        case model::QuestionStatus::passing:
            setTint(Colors::green());
            break;
        case model::QuestionStatus::failing:
            setTint(Colors::red());
            break;
    }
}

}  // namespace lumisk::screens
