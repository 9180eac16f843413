#pragma once
// The status pills of sources and test questions: fixed texts in fixed tints.

#include "model/RagRecords.hpp"
#include "ui/Pill.hpp"

namespace lumisk::screens {

// "Ready" in green; "3 oversized", "1 empty page", "2 empty pages" in orange.
class StatusBadge : public ui::Pill {
    Q_OBJECT
public:
    explicit StatusBadge(const model::SourceStatus& status, QWidget* parent = nullptr);
    void setStatus(const model::SourceStatus& status);
};

// "Not evaluated" in the secondary colour, "Passing" in green, "Failing" in red.
class QuestionStatusBadge : public ui::Pill {
    Q_OBJECT
public:
    explicit QuestionStatusBadge(model::QuestionStatus status, QWidget* parent = nullptr);
    void setStatus(model::QuestionStatus status);
};

}  // namespace lumisk::screens
