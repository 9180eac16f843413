#pragma once
// A one-line text field for a name in a header. A line edit scrolls its text to the cursor, which
// setText puts at the end, so a long name showed its tail with nothing to say that the start was
// cut. While the field isn't being edited, this one shows the name's start, ending in "…" where it is
// cut; while it has the focus it edits as a line edit does.

#include <QLineEdit>

namespace lumisk::ui {

class NameField : public QLineEdit {
    Q_OBJECT

public:
    explicit NameField(QWidget* parent = nullptr);

    // What the field shows while not being edited: the text, or its start and "…".
    QString shownText() const;
    bool isElided() const;
    // Where the text is drawn.
    QRect textArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace lumisk::ui
