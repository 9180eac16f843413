#pragma once
// The part of a text a screen lays out. A model's reply or a file's text can run to megabytes, while a
// window shows a few thousand characters of it; laying out the rest only stalls the GUI thread. Every
// label, cell, tooltip and block that can hold such a text shows a leading part bounded by these.

#include <QString>
#include <string_view>

namespace lumisk::ui {

// More characters than one line shows at any window size: the widest screens hold a few thousand of
// the narrowest glyphs.
inline constexpr qsizetype kLineChars = 4096;
// More than a block that grows with its text (an output, a message, a tooltip) shows before its reader
// copies the text to read it elsewhere: a few screens of prose.
inline constexpr qsizetype kBlockChars = 2 * kLineChars;

// The leading part of `text`, at most `maxChars` UTF-16 units, cut between two characters as the
// reader sees them (never inside a surrogate pair or before a combining mark); `text` itself when it
// is no longer. Costs the part's length, not the text's.
QString displaySlice(const QString& text, qsizetype maxChars);

// displaySlice, ending in "…" when text was left out.
QString displayText(const QString& text, qsizetype maxChars = kBlockChars);

// displayText of a UTF-8 text, converting only the part shown.
QString displayText(std::string_view utf8, qsizetype maxChars = kBlockChars);

// The leading and trailing parts of `text`, each at most `maxChars` / 2, joined by "…" when text was
// left out between them: for what is cut in the middle (a path, a breadcrumb).
QString displayEnds(const QString& text, qsizetype maxChars);

}  // namespace lumisk::ui
