#pragma once
// Two text inputs:
//   - TLabEditIndcr ("lab_ed"): the labeled indicator (check box, figure,
//     label) with a one-line edit box in its value part; Enter or leaving
//     the box writes its text into the parameter (as text, or as a number
//     in the base AsNum\base); numbers only and arrow steps as for "ed"
//     (TParamEditBox). Its style set TLabEditIndcrStyles ("les") gives the
//     value part a frame of its own and may forbid editing.
//   - TMemoIndcr ("me"): a multi-line text box over its whole drawing
//     area, bound to a text parameter; leaving the box writes the text,
//     Escape takes the parameter's text back, Enter is a new line. Its
//     style set TMemoIndcrStyles ("me") gives font, colour and alignment.
//
// A write that fails shows its message at the box and in the message
// window, and the box shows the parameter's value again. In view mode the
// boxes are read-only. Values that arrive while the user types replace the
// text.
//
// Main thread (the values' changes: see TCustomParamIndicator).

#include "indicators/library/editindicator.h"
#include "indicators/library/labeledparamindicator.h"

#include <QPlainTextEdit>

namespace dunel {

class TLabEditIndcrStyles : public TCustomLabeledParamIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TLabEditIndcrStyles, "les", "Стиль поля ввода с подписью")

protected:
    void DoInitParamProps(const ICustomXMLPropertyPtr& aGroup) override;
};

class TLabEditIndcr : public TCustomLabeledParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TLabEditIndcr, "lab_ed")
    explicit TLabEditIndcr(QWidget* aOwner);

    QLineEdit* Edit() const { return fBox.Edit(); }
    bool EditModified() const { return fBox.Modified(); }
    // The box's text from the parameter's value; true when it changed.
    bool LoadEditText() { return fBox.LoadText(); }

protected:
    void DoInitProps() override;
    void DoCreate() override;
    void DrawBackground(QPainter& aCanvas) override;
    void EnabledChanged() override;
    void ReadOnlyChanged() override;
    void DoWrite(bool& aRedraw) override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;
    void DoDrawParam(QPainter& aCanvas, QRect& aParamRect) override;
    void DoHideParam() override;

private:
    // Read-only in view mode or by the style's param\ReadOnly.
    bool BoxReadOnly();

    TParamEditBox fBox;
};

class TMemoIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TMemoIndcrStyles, "me", "Ввод параметров\\Блокнот")

protected:
    void DoInitProps() override;
};

class TMemoIndcr;

// The text box of TMemoIndcr: its leaving and Escape go to the indicator,
// its mouse too; typing and pasting stop at MaxLength characters (0: any
// number), a longer text set from the value stays whole.
class TIndicatorMemo : public QPlainTextEdit {
public:
    explicit TIndicatorMemo(TMemoIndcr* aOwner);

    int MaxLength() const { return fMaxLength; }
    void SetMaxLength(int aValue);
    // The value's text, whole whatever the limit.
    void SetValueText(const QString& aText);

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    void KeepMaxLength();

    TMemoIndcr* fOwner;
    int fMaxLength = 0;
    bool fReadOnlySaid = false;
    QString fAcceptedText; // the text after the last change, within the limit
};

class TMemoIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TMemoIndcr, "me")
    explicit TMemoIndcr(QWidget* aOwner);

    TIndicatorMemo* Memo() const { return fMemo; }
    bool MemoModified() const { return fMemoModified; }
    // A change restyles the box.
    void SetMemoModified(bool aValue);
    // The box's text from the parameter's; true when it changed.
    bool LoadMemoText();
    // Leaving a changed box writes it.
    void MemoExit();
    // Escape: the parameter's text again (none: an empty box).
    void MemoEscape();

protected:
    void DoInitProps() override;
    void DoCreate() override;
    void DoLoad() override;
    void DrawBackground(QPainter& aCanvas) override;
    void EnabledChanged() override;
    void ReadOnlyChanged() override;
    void DoWrite(bool& aRedraw) override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    TIndicatorMemo* fMemo;
    bool fMemoModified = false;
    bool fWriting = false;
};

} // namespace dunel
