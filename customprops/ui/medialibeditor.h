#pragma once
// The media library editor: the collections of a package's media library
// as tabs, the elements of the selected collection in a list drawn as the
// library shows them, and for the selected element its content for the
// selected theme (a picture, a text, a colour or a font name), the themes
// themselves and the element's name.
//
// The editor works on the live library: every change lands in it at once
// and nothing is undone on cancel. It runs free-standing (Show: the window
// frees itself when closed) or as a modal picker (Execute), which
// preselects an element and answers with the user's choice:
//
//   TMediaLibEditor editor(owner);
//   editor.SetMediaLib(lib);
//   if (editor.Execute(QStringLiteral("colors"), value) == mrOk)
//       value = editor.SelCollectionName() + u'\\' + editor.SelCollectionThemeItemsName();
//
// Refused steps (a kind change of a collection with elements, a name already
// used, deleting the default theme, an unreadable picture file) raise and
// leave the library as it was. Main thread only.

#include "controls/modal.h"
#include "customprops/medialib.h"

#include <QDialog>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace dunel {

// The result of Execute when the user asks to clear the property's value.
constexpr int kMediaLibEditorReset = mrIgnore;

class TMediaLibEditor : public QDialog {
    Q_OBJECT

public:
    explicit TMediaLibEditor(QWidget* aOwner = nullptr);
    ~TMediaLibEditor() override;

    const std::shared_ptr<IMediaLib>& MediaLib() const { return fLib; }
    // Stores the library and fills the form.
    void SetMediaLib(std::shared_ptr<IMediaLib> aValue);
    TMediaLib* Lib() const;

    // The selection; the setters select the matching tab or list entry, or
    // clear the selection when nothing matches (names compared exactly).
    TMediaLibCollection* SelCollection() const;
    void SetSelCollection(TMediaLibCollection* aValue);
    QString SelCollectionName() const;
    void SetSelCollectionName(const QString& aValue);
    TMediaLibCollectionThemeItems* SelCollectionThemeItems() const;
    void SetSelCollectionThemeItems(TMediaLibCollectionThemeItems* aValue);
    QString SelCollectionThemeItemsName() const;
    void SetSelCollectionThemeItemsName(const QString& aValue);
    // The selected element's item for the selected theme.
    TMediaLibCollectionItem* SelCollectionItem() const;
    void SetSelCollectionItem(TMediaLibCollectionItem* aValue);
    // The theme the theme box names; -1 for a name that is no theme yet.
    int32_t SelThemeID() const;

    // Shows the window without waiting; closing it frees it.
    void Show();
    // Preselects the element (aName "collection\element" names the
    // collection itself) and runs modally with the buttons "ОК", "Отменить"
    // and "Сбросить": mrOk (only with an element selected), mrCancel, or
    // kMediaLibEditorReset.
    int Execute(const QString& aCollection, const QString& aName);

    // Loads a picture file into the selected element's item, as the picture
    // command does after its file dialog.
    void LoadPicture(const QString& aFileName);

    void reject() override { done(mrCancel); }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void BuildForm();
    void FillThemes();
    void ShowCollection();
    void ShowElement();
    void UpdateControls();
    bool SelThemeIsFirst() const;
    TMediaLibCollectionItem* ItemOf(TMediaLibCollectionThemeItems* aEntry, int32_t aThemeID) const;
    void RemeasureSelected();

    void AddCollection();
    void DeleteCollection();
    void RenameCollection(const QString& aName);
    void KindChosen(int aIndex);
    void AddElement();
    void DeleteElement();
    void CommitIdentifier();
    void Rename(TMediaLibCollectionThemeItems* aEntry, const QString& aName);
    bool NameUsed(const TMediaLibCollectionThemeItems* aEntry, const QString& aName) const;
    void UseTheme();
    void UnuseTheme();
    void DeleteTheme();
    void ChoosePicture();
    void CommitText();
    void CommitColor();
    void ChooseColor();
    void FontChosen(const QString& aName);
    void ShowFontSamples(const QString& aName);

    std::shared_ptr<IMediaLib> fLib;
    bool fFilling = false;

    QPushButton* fAddCollection = nullptr;
    QPushButton* fDeleteCollection = nullptr;
    QTabBar* fTabs = nullptr;
    QLineEdit* fCollectionName = nullptr;
    QComboBox* fKind = nullptr;
    QListWidget* fElements = nullptr;
    QPushButton* fAddElement = nullptr;
    QPushButton* fDeleteElement = nullptr;
    QWidget* fElementPanel = nullptr;
    QLineEdit* fIdentifier = nullptr;
    QComboBox* fThemes = nullptr;
    QPushButton* fUseTheme = nullptr;
    QPushButton* fUnuseTheme = nullptr;
    QPushButton* fDeleteTheme = nullptr;
    QStackedWidget* fContent = nullptr;
    QLabel* fPicture = nullptr;
    QPlainTextEdit* fText = nullptr;
    QLineEdit* fColor = nullptr;
    QFrame* fSwatch = nullptr;
    QComboBox* fFont = nullptr;
    QList<QLabel*> fSamples;
    QWidget* fButtonBar = nullptr;
    bool fTextChanged = false;
};

} // namespace dunel
