#include "ui/WholeText.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>
#include <algorithm>
#include <variant>

#include "ui/ClampedText.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Labels.hpp"

namespace lumisk::ui {

namespace {

// Past the cut a character may take this many more units to end (displaySlice looks no further).
constexpr qsizetype kSliceReach = 64;
// The lead a tooltip lays out: more than its lines hold of the narrowest glyphs.
constexpr qsizetype kToolTipChars = 2 * kBlockChars;
// Larger texts are made into the clipboard's data off the GUI thread: converting a few hundred KiB
// takes well under a millisecond, megabytes take tens of them.
constexpr std::size_t kLargeBytes = std::size_t{256} << 10;

// The leading `units` UTF-16 units of UTF-8 bytes, converting only what they take: a unit takes at
// most three bytes, so these bytes hold them whole, and a character cut at their end lies past them.
QString utf8Lead(std::string_view utf8, qsizetype units)
{
    const std::size_t enough = static_cast<std::size_t>(std::max<qsizetype>(0, units)) * 3 + 4;
    const std::string_view taken = utf8.substr(0, std::min(utf8.size(), enough));
    return QString::fromUtf8(taken.data(), static_cast<qsizetype>(taken.size())).left(units);
}

// Which Copy is the latest: one made off the GUI thread lands only while none came after it.
quint64 latestCopy = 0;

}  // namespace

struct WholeText::Piece {
    std::variant<QString, std::string, std::string_view> text;
};

WholeText::WholeText(QString text)
    : pieces_(std::make_shared<const std::vector<Piece>>(std::vector<Piece>{Piece{std::move(text)}}))
{
}

WholeText::WholeText(std::string utf8)
    : pieces_(std::make_shared<const std::vector<Piece>>(std::vector<Piece>{Piece{std::move(utf8)}}))
{
}

WholeText WholeText::borrowed(std::string_view utf8)
{
    WholeText text;
    text.pieces_ = std::make_shared<const std::vector<Piece>>(std::vector<Piece>{Piece{utf8}});
    return text;
}

WholeText WholeText::owned() const
{
    if (!pieces_) return {};
    std::vector<Piece> pieces = *pieces_;
    for (Piece& piece : pieces)
        if (const auto* view = std::get_if<std::string_view>(&piece.text)) piece.text = std::string(*view);
    WholeText text;
    text.pieces_ = std::make_shared<const std::vector<Piece>>(std::move(pieces));
    return text;
}

WholeText WholeText::joined(const std::vector<WholeText>& texts, const QString& separator)
{
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0 && !separator.isEmpty()) pieces.push_back(Piece{separator});
        if (texts[i].pieces_) pieces.insert(pieces.end(), texts[i].pieces_->begin(), texts[i].pieces_->end());
    }
    WholeText text;
    text.pieces_ = std::make_shared<const std::vector<Piece>>(std::move(pieces));
    return text;
}

bool WholeText::isEmpty() const
{
    if (!pieces_) return true;
    return std::all_of(pieces_->begin(), pieces_->end(), [](const Piece& piece) {
        return std::visit([](const auto& text) { return text.size() == 0; }, piece.text);
    });
}

namespace {

// A piece held as UTF-8, owned or borrowed.
template <typename Piece>
std::string_view utf8Of(const Piece& piece)
{
    if (const auto* view = std::get_if<std::string_view>(&piece.text)) return *view;
    return std::get<std::string>(piece.text);
}

// The first `units` UTF-16 units of the pieces, or all of them when they hold fewer.
template <typename Pieces>
QString piecesLead(const Pieces& pieces, qsizetype units)
{
    QString lead;
    for (const auto& piece : pieces) {
        const qsizetype room = units - lead.size();
        if (room <= 0) break;
        if (const auto* text = std::get_if<QString>(&piece.text))
            lead += text->left(room);
        else
            lead += utf8Lead(utf8Of(piece), room);
    }
    return lead;
}

}  // namespace

QString WholeText::leading(qsizetype maxChars) const
{
    if (!pieces_) return {};
    return displaySlice(piecesLead(*pieces_, maxChars + kSliceReach), maxChars);
}

bool WholeText::longerThan(qsizetype chars) const
{
    return pieces_ && piecesLead(*pieces_, chars + 1).size() > chars;
}

QString WholeText::whole() const
{
    if (!pieces_) return {};
    if (pieces_->size() == 1) {
        const Piece& piece = pieces_->front();
        if (const auto* text = std::get_if<QString>(&piece.text)) return *text;
        const std::string_view utf8 = utf8Of(piece);
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    }
    QString whole;
    for (const Piece& piece : *pieces_) {
        if (const auto* text = std::get_if<QString>(&piece.text)) {
            whole += *text;
        } else {
            const std::string_view utf8 = utf8Of(piece);
            whole += QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        }
    }
    return whole;
}

bool WholeText::isLarge() const
{
    if (!pieces_) return false;
    std::size_t bytes = 0;
    for (const Piece& piece : *pieces_) {
        if (const auto* text = std::get_if<QString>(&piece.text))
            bytes += static_cast<std::size_t>(text->size()) * 2;
        else
            bytes += utf8Of(piece).size();
    }
    return bytes > kLargeBytes;
}

void copyWholeText(const WholeText& text)
{
    const quint64 copy = ++latestCopy;
    // A single QString is the clipboard's data as it is, shared.
    if (!text.isLarge()) {
        QGuiApplication::clipboard()->setText(text.whole());
        return;
    }
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    // What was borrowed is copied here, a memory copy, while it is still there; the conversion,
    // several times longer, is the worker's.
    QThreadPool::globalInstance()->start([text = text.owned(), copy, app] {
        QString whole = text.whole();
        if (!app) return;
        QMetaObject::invokeMethod(
            app.data(),
            [whole = std::move(whole), copy]() mutable {
                if (copy == latestCopy) QGuiApplication::clipboard()->setText(std::move(whole));
            },
            Qt::QueuedConnection);
    });
}

QMenu* wholeTextMenu(std::function<WholeText()> text, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, menu, [text = std::move(text)] { copyWholeText(text()); });
    return menu;
}

QString cutToolTip(const WholeText& text, const QPoint& globalPos, CutToolTipOptions options)
{
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // About as wide as a tooltip wraps a long line (eighty characters), on any screen; as many lines
    // as half its height holds, two of them kept for the note.
    const int average = std::max(1, metrics.averageCharWidth());
    const int width = std::max(average * 20, std::min(average * 80, area.width() * 9 / 10));
    const int lines = std::max(1, area.height() / 2 / std::max(1, metrics.lineSpacing()) - 2);

    QString lead = text.leading(kToolTipChars);
    const bool sliced = text.longerThan(lead.size());
    if (options.oneLine) lead = singleLine(lead);
    const ClampedText laid(lead, font, width, lines);
    const bool tipCut = sliced || laid.isCut();

    QString tip = lead;
    if (tipCut) {
        // Broken into the lines measured here, so the tooltip wraps nowhere else and is as tall as
        // counted.
        QStringList shown = laid.lines();
        if (!laid.isCut() && !shown.isEmpty()) shown.back() += QStringLiteral("\u2026");
        tip = shown.join(QLatin1Char('\n'));
    }
    QString note;
    if (tipCut)
        note =
            options.offersCopy
                ? QStringLiteral("Cut here: the text goes on. Copy in the right-click menu copies it whole.")
                : QStringLiteral("Cut here: the text goes on.");
    else if (options.shownCut && options.offersCopy)
        note = QStringLiteral("Shown cut. Copy in the right-click menu copies the whole text.");
    if (!note.isEmpty()) tip += QStringLiteral("\n\n") + note;
    return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal) : tip;
}

WholeTextAccess::WholeTextAccess(QWidget* shown) : QObject(shown), shown_(shown)
{
    setObjectName(QStringLiteral("wholeTextAccess"));
    shown->installEventFilter(this);
}

WholeTextAccess* WholeTextAccess::attach(QWidget* shown, std::function<WholeText()> text,
                                         std::function<bool()> isCut, bool oneLine)
{
    return attach(
        shown,
        [text = std::move(text), isCut = std::move(isCut)](const QPoint&) {
            return std::optional(TextAt{text, isCut()});
        },
        oneLine);
}

WholeTextAccess* WholeTextAccess::attach(QWidget* shown, Finder find, bool oneLine)
{
    WholeTextAccess* access = of(shown);
    if (!access) access = new WholeTextAccess(shown);
    access->find_ = std::move(find);
    access->oneLine_ = oneLine;
    return access;
}

WholeTextAccess* WholeTextAccess::of(const QWidget* shown)
{
    return shown ? shown->findChild<WholeTextAccess*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

std::optional<WholeTextAccess::TextAt> WholeTextAccess::textAt(const QPoint& local) const
{
    return find_ ? find_(local) : std::nullopt;
}

std::optional<WholeTextAccess::TextAt> WholeTextAccess::textAt() const
{
    return textAt(shown_->rect().center());
}

bool WholeTextAccess::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != shown_) return false;
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const std::optional<TextAt> found = textAt(help->pos());
        if (!found || !found->isCut) return false;
        QToolTip::showText(help->globalPos(),
                           cutToolTip(found->text(), help->globalPos(), {oneLine_, true, true}), shown_);
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        const auto* asked = static_cast<QContextMenuEvent*>(event);
        std::optional<TextAt> found = textAt(asked->pos());
        if (!found || !found->offersMenu) return false;
        wholeTextMenu(std::move(found->text), shown_)->popup(asked->globalPos());
        return true;
    }
    return false;
}

qsizetype leadChars(int maxLines)
{
    return maxLines > ClampedText::kAllLines ? maxLines * kLineChars : kBlockChars;
}

namespace {

void showLead(ClampedLabel* label, const QString& lead, bool sliced, std::function<WholeText()> whole)
{
    setTextIfChanged(label, lead);
    WholeTextAccess::attach(label, std::move(whole),
                            [label, sliced] { return sliced || label->shown().isCut(); });
}

}  // namespace

void showWholeText(ClampedLabel* label, const WholeText& text)
{
    const QString lead = text.leading(leadChars(label->maxLines()));
    showLead(label, lead, text.longerThan(lead.size()), [text] { return text; });
}

void showWholeText(ClampedLabel* label, std::string_view utf8, std::function<WholeText()> whole)
{
    const qsizetype chars = leadChars(label->maxLines());
    // Only the bytes the lead takes are converted.
    const WholeText part(std::string(
        utf8.substr(0, std::min(utf8.size(), static_cast<std::size_t>(chars + kSliceReach) * 3 + 4))));
    const QString lead = part.leading(chars);
    showLead(label, lead, part.longerThan(lead.size()), std::move(whole));
}

void offerWholeWhenCut(QWidget* shown, std::string_view utf8, std::function<WholeText()> whole,
                       qsizetype shownChars)
{
    if (utf8.size() <= static_cast<std::size_t>(shownChars)) return;  // a unit takes a byte at least
    if (utf8Lead(utf8, shownChars + 1).size() <= shownChars) return;
    WholeTextAccess::attach(shown, std::move(whole), [] { return true; });
}

}  // namespace lumisk::ui
