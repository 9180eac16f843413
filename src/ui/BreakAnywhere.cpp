#include "ui/BreakAnywhere.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTextBoundaryFinder>

#include "ui/DisplayText.hpp"

namespace lumisk::ui {

namespace {

constexpr QChar kBreakChance(0x200B);
// Longer than nearly every word of prose; shorter than a path or a URL.
constexpr qsizetype kLongestWord = 16;

// Appends `segment`, the text between two break chances of the line breaker, with a break chance
// after each of its characters when it is longer than a word.
void appendSegment(QString& out, QStringView segment)
{
    qsizetype end = segment.size();
    while (end > 0 && segment[end - 1].isSpace()) --end;  // the spaces after a word
    const QStringView word = segment.left(end);
    if (word.size() <= kLongestWord) {
        out += segment;
        return;
    }
    appendBreakingAnywhere(out, word);
    out += segment.mid(end);
}

}  // namespace

void appendBreakingAnywhere(QString& out, QStringView run)
{
    // Between characters as the reader sees them, never inside one (a surrogate pair or an accent).
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run.data(), run.size());
    qsizetype from = 0;
    for (qsizetype to = characters.toNextBoundary(); to != -1; to = characters.toNextBoundary()) {
        out += run.mid(from, to - from);
        if (to < run.size()) out += kBreakChance;
        from = to;
    }
}

QString breakableText(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 2);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype to = lines.toNextBoundary(); to != -1; to = lines.toNextBoundary()) {
        appendSegment(out, QStringView(text).mid(from, to - from));
        from = to;
    }
    return out;
}

QString withoutBreakChances(const QString& text)
{
    QString plain = text;
    plain.remove(kBreakChance);
    return plain;
}

BreakAnywhereLabel::BreakAnywhereLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setPlainText(text);
}

void BreakAnywhereLabel::setPlainText(const QString& text)
{
    plain_ = text;
    setText(breakableText(displayText(text)));
}

void BreakAnywhereLabel::copySelection() const
{
    if (hasSelectedText()) QGuiApplication::clipboard()->setText(withoutBreakChances(selectedText()));
}

void BreakAnywhereLabel::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy && hasSelectedText()) {
        copySelection();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void BreakAnywhereLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        QLabel::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"), this, &BreakAnywhereLabel::copySelection);
    copy->setEnabled(hasSelectedText());
    menu.addAction(tr("Select All"), this, [this] { setSelection(0, static_cast<int>(text().size())); });
    menu.exec(event->globalPos());
}

}  // namespace lumisk::ui
