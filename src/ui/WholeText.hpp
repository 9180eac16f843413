#pragma once
// A text shown cut (a cell's two lines, a card's three, a label's one line, a block's lead) keeps its
// whole within reach. Its tooltip shows as much as fits a tooltip on the screen and says that the text
// is cut; Copy in its context menu puts the whole text on the clipboard. Every view that cuts a model's
// reply or a file's text goes through these. The whole is held as given, a QString or UTF-8 bytes
// (a reply of megabytes is converted only in part to be shown), and the clipboard's data for a large
// one is made off the GUI thread. GUI thread, save where said.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/DisplayText.hpp"

class QMenu;
class QPoint;
class QWidget;

namespace lumisk::ui {

class ClampedLabel;

// The whole of a text, shared by copies; cheap to copy. Any thread, once it borrows nothing.
class WholeText {
public:
    WholeText() = default;
    explicit WholeText(QString text);
    explicit WholeText(std::string utf8);
    // UTF-8 bytes held elsewhere, not copied: for a text the document or a view holds, asked for when
    // it is wanted. Valid only while they are (on the GUI thread, within the call that asked); Copy
    // takes its own copy before it hands the text to a worker.
    static WholeText borrowed(std::string_view utf8);
    // The texts one after another, `separator` between two of them (cells copied together).
    static WholeText joined(const std::vector<WholeText>& texts, const QString& separator);

    bool isEmpty() const;
    // The leading part, at most `maxChars` UTF-16 units, cut between two characters (displaySlice).
    // Costs the part, not the text.
    QString leading(qsizetype maxChars) const;
    // Whether the text holds more than `chars` UTF-16 units. Costs `chars`, not the text.
    bool longerThan(qsizetype chars) const;
    // The whole text. Costs the text: for a large one, call it off the GUI thread (copyWholeText does).
    QString whole() const;
    // More than the GUI thread converts while the user waits.
    bool isLarge() const;
    // The same text holding its own copy of what it borrowed: safe to hand to another thread.
    WholeText owned() const;

private:
    struct Piece;
    std::shared_ptr<const std::vector<Piece>> pieces_;
};

// Puts the whole text on the clipboard: at once when it is small, else when a worker has made the
// clipboard's data. A later Copy wins over one still being made.
void copyWholeText(const WholeText& text);

// A context menu holding Copy, which copies the text `text` gives whole (asked for when chosen). It
// deletes itself when closed.
QMenu* wholeTextMenu(std::function<WholeText()> text, QWidget* parent);

struct CutToolTipOptions {
    bool oneLine = false;    // line breaks shown as spaces, as a one-line label draws them
    bool shownCut = true;    // the view shows the text cut: the tooltip says so even when it holds it all
    bool offersCopy = true;  // the view's context menu has Copy, which the tooltip names
};

// The tooltip for `text` shown near `globalPos`: as many lines as fit half the screen's height, at
// most about 80 characters wide, laid out from a bounded lead of the text; then, when the tooltip or
// the view leaves text out, a line that says the text is cut and that Copy takes the whole. A text
// that fits and isn't shown cut comes back as given. Plain text, escaped where a tooltip would take it
// for markup.
QString cutToolTip(const WholeText& text, const QPoint& globalPos, CutToolTipOptions options = {});

// Gives a widget that shows a text cut the tooltip and the Copy above. It filters the widget's own
// tooltip and context-menu events: `text` gives the whole text when it is wanted (so a view need not
// hold a copy of a long one), `isCut` whether the widget shows it cut now. A widget not cut shows the
// tooltip it was given, or none. A view of several texts (a list's rows) says which is where.
class WholeTextAccess : public QObject {
    Q_OBJECT

public:
    // The text at a point of the view, and whether it is shown cut.
    struct TextAt {
        std::function<WholeText()> text;
        bool isCut = false;
        bool offersMenu = true;  // false: the view's own menu has Copy (of its selection)
    };
    using Finder = std::function<std::optional<TextAt>(const QPoint& local)>;

    // Attached to `shown`; a second call replaces what the first gave.
    static WholeTextAccess* attach(QWidget* shown, std::function<WholeText()> text,
                                   std::function<bool()> isCut, bool oneLine = false);
    // For a view of several texts: where `find` finds none, the view's own tooltip and menu stand.
    static WholeTextAccess* attach(QWidget* shown, Finder find, bool oneLine = false);
    static WholeTextAccess* of(const QWidget* shown);

    // The text at `local` (the widget's middle when not given).
    std::optional<TextAt> textAt(const QPoint& local) const;
    std::optional<TextAt> textAt() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WholeTextAccess(QWidget* shown);

    QWidget* shown_;
    Finder find_;
    bool oneLine_ = false;
};

// Shows a text within a clamped label's lines: the label lays out only the lead its lines can show
// and gets the tooltip and Copy of the whole. The text as UTF-8 is converted only in part; `whole`
// gives the whole when the user asks for it.
void showWholeText(ClampedLabel* label, const WholeText& text);
void showWholeText(ClampedLabel* label, std::string_view utf8, std::function<WholeText()> whole);

// A label that shows the lead of a text whole (displayText: a block's worth, then "…") gets the
// tooltip and Copy of the whole when the text is longer; a whole one keeps its own menu.
void offerWholeWhenCut(QWidget* shown, std::string_view utf8, std::function<WholeText()> whole,
                       qsizetype shownChars = kBlockChars);

// How much of a text a label of `maxLines` lines (ClampedText::kAllLines: all) lays out at most.
qsizetype leadChars(int maxLines);

}  // namespace lumisk::ui
