#pragma once
// A block of code: an optional header (the caption upper-cased, and a "Copy" button that puts the
// code on the clipboard and then reads "Copied" until the code changes), over the code in the
// monospaced font on a faint rounded background, shown whole and selectable in a LongTextView.

#include <QWidget>

class QToolButton;

namespace lumisk::ui {

class LongTextView;

class CodeBlock : public QWidget {
    Q_OBJECT

public:
    CodeBlock(const QString& code, const QString& caption = {}, bool showsCopyButton = true,
              QWidget* parent = nullptr);

    void setCode(const QString& code);
    const QString& code() const { return code_; }
    bool didCopy() const { return didCopy_; }
    QToolButton* copyButton() const { return copy_; }  // null without one
    LongTextView* codeView() const { return codeText_; }

private:
    void copy();
    void showCopyState();

    QString code_;
    bool didCopy_ = false;
    LongTextView* codeText_;
    QToolButton* copy_ = nullptr;
};

}  // namespace lumisk::ui
