#pragma once
// A small dialog that lets the user pick one entry of a list. The caller
// sets the caption, the prompt and the entries (each a text with an
// attached value), runs Execute and, when it answers true, reads the
// selected index and that entry's value. A double click picks at once.

#include <QDialog>
#include <QVariant>

class QLabel;
class QListWidget;
class QPushButton;

namespace dunel {

class TFormListBox : public QDialog {
public:
    explicit TFormListBox(QWidget* aParent = nullptr);

    QLabel* Prompt() const { return fPrompt; }
    QListWidget* ListBox() const { return fListBox; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* btnCancel() const { return fBtnCancel; }

    void AddItem(const QString& aText, const QVariant& aObject = {});
    // -1 when nothing is selected.
    int SelectedIndex() const;
    QVariant SelectedObject() const;

    // Shows the form modally; true when it closed with mrOk.
    bool Execute();

    void reject() override;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    void FitToContent();

    QLabel* fPrompt;
    QWidget* fButtons;
    QListWidget* fListBox;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
};

} // namespace dunel
