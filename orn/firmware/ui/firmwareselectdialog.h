#pragma once
// The dialog "Выбор прошивки": the technician picks the firmware package of
// a main tab from the firmware collection, or copies package files into the
// firmware folder.
//
// Each time it opens it starts a scan of the folder (the collection's own
// thread) and fills its list when the collection announces the end of the
// scan. The list is a sorted snapshot of the collection's entries, made in a
// pool task and handed back by a queued call; a package that is not active
// is tinted, and an old or blocked one says so in red beside its date.
//
// Copying in: the chosen files are read as packages in a pool task first;
// a file the program cannot read is refused with a message and never
// copied. A file of the same name in the folder is replaced only when the
// technician agrees; each copy is written beside the target and renamed
// over it. The list is not refilled: copied packages appear at the next scan.
//
//   TFirmwareSelectDialog dialog(tab);
//   dialog.SetFolder(FirmwareFolderPath());
//   dialog.SetFirmwareCollection(collection);
//   dialog.SetCurrentFirmware(tab->Firmware());
//   if (dialog.Execute()) Apply(dialog.SelectedFirmware());
//
// Main thread only. Queued steps hold the dialog's liveness token and are
// dropped once it is gone, so the dialog may be closed and freed while a
// scan, a fill or a copy still runs.

#include "controls/customdialog.h"
#include "orn/firmware/collection.h"

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPainter;
class QPushButton;
class QStyleOptionViewItem;
class QTabWidget;
class QToolButton;

namespace dunel {

class TInfoFrame;

// The status words of a package's line: "устарела" for an old file format,
// "заблокирована" for a package that is not active, joined by " | ".
QString FirmwareStatusText(const IFirmwarePropsPtr& aProps);

class TFirmwareSelectDialog : public TDialog {
public:
    explicit TFirmwareSelectDialog(QWidget* aOwner = nullptr);
    ~TFirmwareSelectDialog() override;

    // Exception "Необходимо задать каталог, где размещаются прошивки!" when
    // no folder is set.
    QString Folder() const;
    void SetFolder(const QString& aValue) { fFolder = aValue; }
    const IFirmwareCollectionPtr& FirmwareCollection() const { return fFirmwareCollection; }
    void SetFirmwareCollection(IFirmwareCollectionPtr aValue) { fFirmwareCollection = std::move(aValue); }
    // The tab's package: selected when the list shows it.
    const IFirmwarePtr& CurrentFirmware() const { return fCurrentFirmware; }
    void SetCurrentFirmware(IFirmwarePtr aValue) { fCurrentFirmware = std::move(aValue); }

    // The package of the selected line, or null.
    IFirmwarePtr SelectedFirmware() const;
    // The packages the list shows, in list order.
    const std::vector<IFirmwarePtr>& Firmwares() const { return fFirmwares; }
    // A fill has been asked for and its result is not shown yet.
    bool Filling() const { return fFillSerial != fShownSerial; }
    // Copying files in is under way.
    bool Copying() const { return fCopying; }

    // Sorts and shows the collection's entries again ("FirmwareCollection -
    // not assigned!" without a collection); the list changes when the pool
    // task's result arrives.
    void FillList();

    QTabWidget* PageControl() const { return fPageControl; }
    QWidget* FirmwareListSheet() const { return fFirmwareListSheet; }
    QWidget* LoadSheet() const { return fLoadSheet; }
    QWidget* EmptyListPanel() const { return fEmptyListPanel; }
    QLabel* LabelNOOrns() const { return fLabelNOOrns; }
    QPushButton* GoToLoadButton() const { return fGoToLoadButton; }
    QWidget* FirmwareListPanel() const { return fFirmwareListPanel; }
    QComboBox* SortByComboBox() const { return fSortByComboBox; }
    QListWidget* FirmwareListBox() const { return fFirmwareListBox; }
    QLabel* FirmwareCountLabel() const { return fFirmwareCountLabel; }
    QLabel* LoadStatusLabel() const { return fLoadStatusLabel; }
    TInfoFrame* InfoFrame1() const { return fInfoFrame; }
    QAction* aLoadOrn() const { return fLoadOrn; }

    bool CanOk() override;
    void BeforeExecute() override;
    void UpdateControls() override;

private:
    struct TCheckedFile {
        QString FileName;
        QString Error; // empty for a package the program reads
    };
    struct TCopy {
        QString Source;
        QString Target;
    };

    void CreateListSheet();
    void CreateLoadSheet();
    void ShowFilled(uint64_t aSerial, std::vector<IFirmwarePtr> aFirmwares);
    int ItemHeight(int aIndex) const;
    void DrawItem(QPainter& aPainter, const QRect& aRect, int aIndex, const QStyleOptionViewItem& aOption) const;
    void DoubleClicked();
    void LoadOrn();
    void CopyChecked(const QString& aFolder, const std::vector<TCheckedFile>& aFiles);
    void CopyEnded(int aCopied, const QString& aError);
    void SetCopying(bool aValue, const QString& aStatus);

    QString fFolder;
    IFirmwareCollectionPtr fFirmwareCollection;
    IFirmwarePtr fCurrentFirmware;
    std::vector<IFirmwarePtr> fFirmwares;
    // The fill whose result the list waits for; older results are dropped.
    uint64_t fFillSerial = 0;
    uint64_t fShownSerial = 0;
    // The list has been filled since the dialog opened.
    bool fFilled = false;
    bool fCopying = false;
    ISubscriptionPtr<IFirmwareCollection> fSubscription;
    IFirmwareCollectionPtr fSubscribed;
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);

    TInfoFrame* fInfoFrame;
    QTabWidget* fPageControl;
    QWidget* fFirmwareListSheet;
    QWidget* fLoadSheet;
    QWidget* fEmptyListPanel;
    QLabel* fLabelNOOrns;
    QPushButton* fGoToLoadButton;
    QWidget* fFirmwareListPanel;
    QComboBox* fSortByComboBox;
    QListWidget* fFirmwareListBox;
    QLabel* fFirmwareCountLabel;
    QLabel* fLoadStatusLabel;
    QAction* fLoadOrn;
};

} // namespace dunel
