#pragma once
// Long texts without spaces (a path, a URL, a type name) in word-wrapped text. Word wrap breaks only
// at spaces and punctuation, so such a run is drawn past the right edge and cut. Here a run longer
// than any word gets an invisible break chance (a zero-width space) after each of its characters:
// ordinary words still wrap whole, and the long run wraps where the line is full. The label keeps
// the text as given, and copies it without the break chances. A long text shows its leading block
// (displayText).

#include <QLabel>

namespace lumisk::ui {

// `text` with a zero-width space between the characters of every run longer than a word.
QString breakableText(const QString& text);

// Appends `run` with a break chance between each two of its characters.
void appendBreakingAnywhere(QString& out, QStringView run);

// `text` without the zero-width spaces breakableText put in.
QString withoutBreakChances(const QString& text);

// A word-wrapped plain-text label whose long runs wrap anywhere.
class BreakAnywhereLabel : public QLabel {
    Q_OBJECT

public:
    explicit BreakAnywhereLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The text as given (QLabel::text() holds the break chances).
    const QString& plainText() const { return plain_; }
    void setPlainText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copySelection() const;

    QString plain_;
};

}  // namespace lumisk::ui
