#pragma once
// How queued redraws of indicators reach the main thread, and what happens
// to them while nobody can see them.
//
// The redraw round: the indicators that ask for a redraw from other
// threads are gathered, and the first of them queues one step to the main
// thread that redraws every indicator gathered until it runs. A round of
// changes that reaches two hundred displays is one queued step, not two
// hundred. Each indicator is in a round at most once (its own mark, see
// TIndicatorCustomControl::QueueRedraw); one that is gone by then is
// passed over.
//
// Windows nobody sees: an indicator whose window is minimised, hidden or
// not exposed (unmapped, on another workspace) draws nothing. Its redraw
// is noted instead, and when the window is shown again each noted
// indicator that is visible for the user draws once (CheckVisibleForUser,
// which also takes what changed meanwhile).
//
// Threads: QueueIndicatorRedraw from any thread; the rest on the main
// thread.

#include <memory>

class QWidget;

namespace dunel {

class TIndicatorCustomControl;

// Adds aIndicator to the current redraw round (a new one when none is
// queued); nothing happens for it once aAlive has gone.
void QueueIndicatorRedraw(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive);

// Whether aControl's window can be seen: shown, not minimised, and exposed
// as far as its last exposure change told.
bool IsWindowShownToUser(QWidget* aControl);

// Notes that aIndicator (alive while aAlive is) left a drawing undone
// because its window cannot be seen; it is made up once it can.
void RedrawWhenWindowShown(TIndicatorCustomControl* aIndicator, std::weak_ptr<void> aAlive);

} // namespace dunel
