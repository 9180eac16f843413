#pragma once
// The small static picture of a glossary topic, drawn from fixed sample data: three chunking
// columns, two chunk sizes, an overlap strip, keyword against vector search, a parent section,
// the query transforms, a rerank, top-k and a context budget. It reads nothing and changes nothing.

#include <QWidget>

#include "ui/GlossaryTopic.hpp"

namespace lumisk::ui {

class TopicDiagram : public QWidget {
    Q_OBJECT

public:
    explicit TopicDiagram(GlossaryTopic topic, QWidget* parent = nullptr);

    GlossaryTopic topic() const { return topic_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The context-budget segment widths: max(4, tokens × 260 ÷ total), in the sample's order.
    static std::vector<double> contextBudgetWidths();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GlossaryTopic topic_;
};

}  // namespace lumisk::ui
