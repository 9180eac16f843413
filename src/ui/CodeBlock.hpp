#pragma once
// A block of code: an optional header (the caption upper-cased, and a "Copy" button that puts the
// code on the clipboard and then reads "Copied" until the code changes), over the code in the
// monospaced font on a faint rounded background, scrolling sideways when a line is long. A long code
// shows its leading block (displayText); Copy copies it whole.

#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

namespace lumisk::ui {

class CodeBlock : public QWidget {
    Q_OBJECT

public:
    CodeBlock(const QString& code, const QString& caption = {}, bool showsCopyButton = true,
              QWidget* parent = nullptr);

    void setCode(const QString& code);
    const QString& code() const { return code_; }
    bool didCopy() const { return didCopy_; }
    QToolButton* copyButton() const { return copy_; }  // null without one

private:
    void copy();
    void showCopyState();

    QString code_;
    bool didCopy_ = false;
    QLabel* codeLabel_;
    QScrollArea* scroller_;
    QToolButton* copy_ = nullptr;
};

}  // namespace lumisk::ui
