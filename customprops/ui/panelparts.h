#pragma once
// Pieces the property editor panel is built from: control tags, the scroll
// box that holds editor rows, the generated pages of page controls, and the
// small measures every row and records panel shares.
//
// A scroll box's client widget is the container the panel builds into; its
// height follows the rows docked at its top, so the box scrolls once they
// are taller than the box. Main thread only.

#include <QScrollArea>

class QTabWidget;

namespace dunel {

// Generated pages carry this tag, so clearing removes them and leaves a
// host's own pages alone.
constexpr int kGeneratedPageTag = 10000;
// The group boxes of group properties carry this tag: rows inside them line
// up with the rows around them.
constexpr int kGroupBoxTag = 10001;

// The tag of a control (0 when none was given).
int ControlTag(const QWidget* aControl);
void SetControlTag(QWidget* aControl, int aTag);

// A borderless scroll box whose client widget holds rows docked at its top.
class TScrollBox : public QScrollArea {
    Q_OBJECT

public:
    explicit TScrollBox(QWidget* aParent);

    QWidget* Client() const { return fClient; }
    // The client as wide as the view and as high as its rows (at least the
    // view's height).
    void Adjust();

protected:
    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    QWidget* fClient;
    bool fAdjusting = false;
};

// The scroll box whose client aWidget is, or null.
TScrollBox* ScrollBoxOfClient(const QWidget* aWidget);
// The widget that holds aContainer as the panel sees it: for a scroll box's
// client, the scroll box's parent; otherwise the parent widget.
QWidget* ContainerParent(const QWidget* aContainer);
// The page control that shows aWidget as one of its pages, or null.
QTabWidget* PageControlOfPage(const QWidget* aWidget);
// A new page of aPageControl, tagged as generated.
QWidget* AddGeneratedPage(QTabWidget* aPageControl, const QString& aCaption);
// The page of aPageControl that is shown, or null.
QWidget* ActivePage(const QTabWidget* aPageControl);

// The height of the text "Yy" in aWidget's font: the unit of row heights.
int TextHeightYy(const QWidget* aWidget);
// aPixels at 96 pixels per inch scaled to aWidget's screen.
int ScaledByDpi(const QWidget* aWidget, double aPixels);

} // namespace dunel
