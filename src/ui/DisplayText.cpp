#include "ui/DisplayText.hpp"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace lumisk::ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");
// Wider than any character as the reader sees it that is worth keeping whole (an accented letter, a
// flag, a family emoji): the boundary search looks this far around the cut and no further.
constexpr qsizetype kClusterReach = 32;

// The boundary between characters at `at` in `text`, or the nearest one before it (`before`) or
// after it, looking only near `at`.
qsizetype boundaryNear(QStringView text, qsizetype at, bool before)
{
    if (at <= 0) return 0;
    if (at >= text.size()) return text.size();
    const qsizetype from = std::max<qsizetype>(0, at - kClusterReach);
    const qsizetype to = std::min(text.size(), at + kClusterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    finder.setPosition(at - from);
    if (finder.isAtBoundary()) return at;
    const qsizetype found = before ? finder.toPreviousBoundary() : finder.toNextBoundary();
    // The window's ends are boundaries only where the text starts or ends.
    if (found > 0 && from + found < to) return from + found;
    if (found == 0 && from == 0) return 0;
    if (found > 0 && to == text.size()) return from + found;
    // A cluster longer than the reach: cut it, but never between the halves of a surrogate pair.
    if (before) return text[at - 1].isHighSurrogate() ? at - 1 : at;
    return text[at].isLowSurrogate() ? at + 1 : at;
}

}  // namespace

QString displaySlice(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) return text;
    return text.left(boundaryNear(text, std::max<qsizetype>(0, maxChars), true));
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
    const qsizetype head = boundaryNear(text, half, true);
    const qsizetype tail = boundaryNear(text, text.size() - half, false);
    return text.left(head) + kEllipsis + text.mid(tail);
}

}  // namespace lumisk::ui
