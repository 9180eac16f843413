#pragma once
// The nine retrieval concepts the glossary explains where the user sets them. Each topic has a
// title, a one-line summary, an explanation and a worked example, shown as they stand.

#include <QString>
#include <array>
#include <optional>

namespace lumisk::ui {

enum class GlossaryTopic {
    chunkingStrategy,
    chunkSize,
    overlap,
    index,
    enrichment,
    queryTransform,
    rerank,
    topK,
    contextBudget,
};

const std::array<GlossaryTopic, 9>& allGlossaryTopics();

// The case name ("contextBudget"); also the topic's identity.
QString rawValue(GlossaryTopic topic);
// The topic whose case name is exactly `text` (case included), or nothing.
std::optional<GlossaryTopic> glossaryTopic(const QString& text);

QString title(GlossaryTopic topic);
QString summary(GlossaryTopic topic);
QString explanation(GlossaryTopic topic);
QString example(GlossaryTopic topic);

// "What is " + the title lower-cased + "?": the help button's tooltip.
QString helpTooltip(GlossaryTopic topic);

}  // namespace lumisk::ui
