#pragma once
// The Evaluation page's variant comparison: every variant of the selected index in stored order with
// its Recall@5, MRR and median playground latency, the current one marked. A list model over the
// index's variants and a view that paints each row in four columns under a painted header; a click
// anywhere on a row makes that variant current (and is one undo step). GUI thread.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "screens/knowledge/EvaluationPageParts.hpp"

namespace lumisk::screens {

class VariantTableModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        labelRole = Qt::DisplayRole,
        recallRole = Qt::UserRole + 1,
        mrrRole,
        latencyRole,
        currentRole,
        idRole
    };

    explicit VariantTableModel(model::AppState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Catches up with the selected index: rows in place when the variants kept their ids.
    void sync();
    const std::vector<Uuid>& ids() const { return ids_; }

private:
    const model::Variant* variant(int row) const;

    QPointer<model::AppState> state_;
    std::vector<Uuid> ids_;
};

// The four columns of a row of `width`: the label (leading, taking the free width), then Recall@5
// (80), MRR (60) and latency (90), trailing-aligned, with 10 of inset on either side.
struct VariantColumns {
    QRect label, recall, mrr, latency;
    static VariantColumns of(const QRect& row);
};

class VariantTable : public RoundedPanel {
    Q_OBJECT

public:
    explicit VariantTable(model::AppState* state, QWidget* parent = nullptr);

    void sync();
    QListView* view() const { return view_; }
    VariantTableModel* model() const { return model_; }
    // The row's rectangle in the view's viewport.
    QRect rowRect(int row) const;

signals:
    void variantClicked(lumisk::Uuid id);

private:
    void fitHeight();

    VariantTableModel* model_;
    QListView* view_;
};

}  // namespace lumisk::screens
