#pragma once
// The Settings page's own controls: the selectable option tile (index kinds, query transforms), the
// segmented control of the chunking strategies, the two-line check box of an enrichment or of
// reranking, and the stale-build banner. Each reports the user's clicks only; the page sets their
// state from the document without a signal. GUI thread.

#include <QAbstractButton>
#include <QFrame>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QToolButton;

namespace lumisk::screens {

// Two lines (title 13 medium, subtitle in the caption font) inset 10 on a rounded rectangle of
// radius 8: the accent at 12 % with a 1.5 accent border when selected, else the text colour at 3 %
// with a faint border. A disabled tile is drawn at 0.45 opacity, keeps its selected look and
// ignores clicks. A full-width tile takes the width it is offered; another one grows to its grid
// column (its subtitle wraps where the column is narrow).
class OptionTile : public QAbstractButton {
    Q_OBJECT

public:
    OptionTile(const QString& title, const QString& subtitle, bool fullWidth, QWidget* parent = nullptr);

    void setSubtitle(const QString& subtitle);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setDisabledLook(bool disabled);  // disables the button and dims it
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    bool selected_ = false;
};

// A row of joined segments, one checked; segmentClicked comes from the user's clicks only.
class SegmentedControl : public QFrame {
    Q_OBJECT

public:
    SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    void setCurrent(int index);
    int current() const;
    QToolButton* segment(int index) const { return segments_.at(static_cast<std::size_t>(index)); }

signals:
    void segmentClicked(int index);

private:
    QButtonGroup* group_;
    std::vector<QToolButton*> segments_;
};

// A check box whose label is a title (13 medium) over a subtitle in the caption font, secondary.
class TwoLineCheckBox : public QWidget {
    Q_OBJECT

public:
    TwoLineCheckBox(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QCheckBox* checkBox() const { return box_; }
    void setChecked(bool checked);  // no signal
    bool isChecked() const;

signals:
    void clicked(bool checked);

private:
    QCheckBox* box_;
};

// The orange note that the current settings haven't been built.
class StaleBuildBanner : public QFrame {
    Q_OBJECT

public:
    explicit StaleBuildBanner(QWidget* parent = nullptr);
    QLabel* textLabel() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
};

}  // namespace lumisk::screens
