#pragma once
// Marks an object as busy on the calling thread while a guard lives, so a
// call that reaches the same object again on the same thread (a formula
// naming its own parameter, two parameters naming each other) can tell and
// stop instead of recursing without end. Other threads are not affected.

namespace dunel {

class TThreadReentry {
public:
    // Entered() is false when aKey was already busy on this thread; the
    // guard then changes nothing.
    explicit TThreadReentry(const void* aKey);
    ~TThreadReentry();
    TThreadReentry(const TThreadReentry&) = delete;
    TThreadReentry& operator=(const TThreadReentry&) = delete;

    bool Entered() const { return fEntered; }

private:
    bool fEntered = false;
};

} // namespace dunel
