#include "ui/DisplayText.hpp"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace lumisk::ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");
// Wider than any character as the reader sees it that is worth keeping whole (an accented letter, a
// flag, a family emoji): the boundary search looks this far around the cut and no further.
constexpr qsizetype kClusterReach = 32;

// The boundary between characters at or nearest before `at` in `text`, looking only near `at`.
qsizetype boundaryAtOrBefore(QStringView text, qsizetype at)
{
    if (at <= 0) return 0;
    if (at >= text.size()) return text.size();
    const qsizetype from = std::max<qsizetype>(0, at - kClusterReach);
    const qsizetype to = std::min(text.size(), at + kClusterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(at - from);
    if (finder.isAtBoundary()) return at;
    const qsizetype before = finder.toPreviousBoundary();
    // The window's start is a boundary only where the text starts.
    if (before > 0 || (before == 0 && from == 0)) return from + before;
    // A cluster longer than the reach: cut it, but never between the halves of a surrogate pair.
    return text[at - 1].isHighSurrogate() ? at - 1 : at;
}

// The trailing counterpart: the boundary at or nearest after `at`.
qsizetype boundaryAtOrAfter(QStringView text, qsizetype at)
{
    if (at <= 0) return 0;
    if (at >= text.size()) return text.size();
    const qsizetype from = std::max<qsizetype>(0, at - kClusterReach);
    const qsizetype to = std::min(text.size(), at + kClusterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(at - from);
    if (finder.isAtBoundary()) return at;
    const qsizetype after = finder.toNextBoundary();
    // The window's end is a boundary only where the text ends.
    if (after > 0 && (from + after < to || to == text.size())) return from + after;
    return text[at].isLowSurrogate() ? at + 1 : at;
}

}  // namespace

QString displaySlice(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) return text;
    return text.left(boundaryAtOrBefore(text, std::max<qsizetype>(0, maxChars)));
}

QString displayText(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) return text;
    return displaySlice(text, maxChars) + kEllipsis;
}

QString displayText(std::string_view utf8, qsizetype maxChars)
{
    // A UTF-16 unit takes at most three bytes: these bytes give more units than are shown, and a
    // character they cut in two lies past the cut.
    const std::size_t enough = static_cast<std::size_t>(std::max<qsizetype>(0, maxChars)) * 3 + 4;
    if (utf8.size() <= enough)
        return displayText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), maxChars);
    const QString lead = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(enough));
    return displaySlice(lead, maxChars) + kEllipsis;
}

QString displayEnds(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) return text;
    const qsizetype half = std::max<qsizetype>(0, maxChars / 2);
    const qsizetype head = boundaryAtOrBefore(text, half);
    const qsizetype tail = boundaryAtOrAfter(text, text.size() - half);
    return text.left(head) + kEllipsis + text.mid(tail);
}

}  // namespace lumisk::ui
