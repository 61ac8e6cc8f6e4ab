#pragma once
// Labels that act as links on the tool panels of the client screens: the
// period choices ("Все", "За месяц", …) and the label that selects the
// calling tab's client.
//
// A period label carries a tag (its number of days or visits) and is named
// "labf…"; RestylePeriodLabels marks the chosen one: window-text colour,
// bold, the default cursor and no click action; the others are links in
// the hot-light colour, underlined, with the hand cursor, and a click
// chooses them.
//
// Main thread only.

#include <QLabel>
#include <functional>
#include <initializer_list>

class QBoxLayout;

namespace dunel {

class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& aName, const QString& aCaption, int aTag, QWidget* aParent);

    int Tag() const { return fTag; }
    // A link is drawn as a link and answers a left click (when enabled).
    bool IsLink() const { return fIsLink; }
    void SetLink(bool aValue);
    void SetOnClick(std::function<void(TLinkLabel* aSender)> aValue) { fOnClick = std::move(aValue); }

    // The hot-light colour of links.
    static QColor LinkColor();

protected:
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void ApplyLook();

    int fTag;
    bool fIsLink = true;
    std::function<void(TLinkLabel* aSender)> fOnClick;
};

struct TPeriodChoice {
    const char* Name;    // "labf…"
    const char* Caption; // UTF-8
    int Tag;
};

// Adds a period label per choice to aLayout (of aPanel); a click on one
// hands its tag to aOnChoose.
void AddPeriodLabels(QWidget* aPanel, QBoxLayout* aLayout, std::initializer_list<TPeriodChoice> aChoices,
                     const std::function<void(int aTag)>& aOnChoose);

// Among aPanel's link labels whose names begin with "labf", the one whose
// tag is aTag becomes plain and bold, the others links.
void RestylePeriodLabels(QWidget* aPanel, int aTag);

} // namespace dunel
