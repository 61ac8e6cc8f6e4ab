/*
 * Runs dialogs through one replaceable handler kept in a function-local static; ExecModal calls a
 * copy, so a handler may replace itself while running.
 */
#include "controls/modal.h"

namespace dunel {

namespace {

TModalHandler& Handler() {
    static TModalHandler handler;
    return handler;
}

} // namespace

int ExecModal(QDialog& aDialog) {
    const TModalHandler handler = Handler();
    return handler ? handler(aDialog) : aDialog.exec();
}

TModalHandler SetModalHandler(TModalHandler aHandler) {
    TModalHandler previous = std::move(Handler());
    Handler() = std::move(aHandler);
    return previous;
}

} // namespace dunel
