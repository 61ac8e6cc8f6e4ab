#pragma once
// The notification window of a main tab. Rule actions hand it short texts,
// possibly from worker threads; each is stamped with the time it reaches
// the main thread, and 200 ms after the last one the window pops up in the
// middle of the screen with all of them. It hides when it loses the
// activation, on any key and on a click in the list, and hiding clears it,
// so every notification is shown once.
//
// TShowEvents is the IShowEvents a tab registers; it owns the window. Info
// may be called from any thread; everything else belongs to the main thread.

#include "orn/model/showevents.h"
#include "foundation/interfaced.h"

#include <QWidget>
#include <memory>

class QListWidget;
class QPainter;

namespace dunel {

class ILyxTimer;

class TFormEvents : public QWidget {
public:
    static constexpr int kShowDelay = 200;

    explicit TFormEvents(QWidget* aParent = nullptr);
    ~TFormEvents() override;

    // Main thread: appends "hh:nn:ss|text" and starts the timer.
    void AddEvent(const QString& aText);
    // Starts (restarts) the timer that shows the window.
    void Execute();
    bool ShowPending() const;
    // What the timer does: size, centre and show the window.
    void ShowNow();

    QListWidget* List() const { return fList; }
    int LineHeight(int aIndex) const;
    void DrawLine(QPainter& aPainter, const QRect& aRect, int aIndex, bool aFocused);

protected:
    bool event(QEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    int Margin() const;

    QListWidget* fList;
    std::shared_ptr<ILyxTimer> fTimer;
    bool fDestroying = false;
};

class TShowEvents final : public IShowEvents, public TInterfacedObject {
public:
    // Made on the main thread; may be released on any.
    TShowEvents();
    ~TShowEvents() override;

    void Info(const QString& aText) override;
    TFormEvents* Form() const { return fForm; }

private:
    TFormEvents* fForm; // owned: a window of its own, freed with this object
};

} // namespace dunel
