/*
 * Lets the user edit the caption and note of one data file with the listed files' captions in
 * view. BeforeExecute fills the tree and fListed in the same order, so a row's index leads back to
 * its file. The name field and the list follow each other through two handlers, and the list's
 * signals are blocked where the code itself changes its rows or selection. CanOk then looks at the
 * selected row and asks when it belongs to another file than fDataFileSelected. Both setters have
 * to be called before BeforeExecute runs, as it reads them to fill everything.
 */
#include "clients/ui/savedatafiledialog.h"

#include "clients/ui/clientsimages.h"
#include "clients/ui/clientstexts.h"
#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/gfxpanelex.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "foundation/ui/guard.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dunel {

TSaveDataFileDialog::TSaveDataFileDialog(QWidget* aOwner) : TCustomDialog(aOwner) {
    setWindowTitle(QStringLiteral("Сохранение измерения под другим именем"));
    setObjectName(QStringLiteral("TSaveDataFileDialog"));
    auto* body = new QWidget(PanelMain());
    SetAlign(body, alClient);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    layout->addWidget(new QLabel(QStringLiteral("Список ранее сохраненных измерений:"), body));
    fFiles = new QTreeWidget(body);
    fFiles->setObjectName(QStringLiteral("lvFiles"));
    fFiles->setRootIsDecorated(false);
    fFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    fFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    fFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fFiles->setAllColumnsShowFocus(true);
    fFiles->setHeaderLabels({QStringLiteral("Название измерения"), QStringLiteral("Время записи"),
                             QStringLiteral("Описание"), QStringLiteral("Файл"), QStringLiteral("SysVars")});
    // Otherwise the last column would take its width from the view and not from the table below.
    fFiles->header()->setStretchLastSection(false);
    // In the order of TColumn. They add up to 2805 pixels, far more than the dialog's 640, so the
    // list scrolls sideways.
    const int widths[] = {225, 180, 450, 450, 1500};
    for (int i = 0; i < 5; ++i) fFiles->header()->resizeSection(i, widths[i]);
    layout->addWidget(fFiles, 1);

    layout->addSpacing(4);
    auto* nameLabel = new QLabel(QStringLiteral("Введите новое имя:"), body);
    layout->addWidget(nameLabel);
    fFileName = new QLineEdit(body);
    fFileName->setObjectName(QStringLiteral("edFileName"));
    nameLabel->setBuddy(fFileName);
    layout->addWidget(fFileName);
    auto* noteLabel = new QLabel(QStringLiteral("Описание:"), body);
    layout->addWidget(noteLabel);
    fNote = new QPlainTextEdit(body);
    fNote->setObjectName(QStringLiteral("MemoNote"));
    fNote->setFixedHeight(80);
    noteLabel->setBuddy(fNote);
    layout->addWidget(fNote);

    // Typing goes to the list; a choice in the list goes to the name.
    connect(fFileName, &QLineEdit::textEdited, this, Guarded([this](const QString& aText) { FileNameEdited(aText); }));
    connect(fFiles, &QTreeWidget::itemSelectionChanged, this, Guarded([this] { ListItemChosen(); }));
    resize(640, 480);
}

QString TSaveDataFileDialog::FileName() const { return fFileName->text(); }

QString TSaveDataFileDialog::Note() const {
    // The reverse of the replacement in BeforeExecute: "а\nб" is returned as "а\r\nб", and a note
    // of one line comes back unchanged.
    return fNote->toPlainText().split(u'\n').join(QStringLiteral("\r\n"));
}

// Goes by row index, so it holds only while fListed and the rows keep the same order; sorting the
// tree would break it.
IDataFilePtr TSaveDataFileDialog::SelectedListFile() const {
    const QList<QTreeWidgetItem*> selected = fFiles->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int index = fFiles->indexOfTopLevelItem(selected.first());
    return index >= 0 && index < static_cast<int>(fListed.size()) ? fListed[index] : nullptr;
}

void TSaveDataFileDialog::BeforeExecute() {
    {
        // Keeps ListItemChosen from running while the rows are replaced. The block ends with this
        // scope, before the fields are filled.
        const QSignalBlocker blockList(fFiles);
        fFiles->clear();
        // Emptied together with the tree, even when there is no fDataFiles, so a second run never
        // meets files of the first.
        fListed.clear();
        if (fDataFiles) {
            const int count = fDataFiles->Count();
            QList<QTreeWidgetItem*> items;
            const QIcon edited = EditedItemIcon();
            QPixmap none(16, 16);
            none.fill(Qt::transparent);
            const QIcon blank(none);
            for (int i = 0; i < count; ++i) {
                const IDataFilePtr file = fDataFiles->GetItems(i);
                // The strings stand in the order of TColumn. The note is put on one line for its
                // cell; the full text goes to fNote below.
                auto* item = new QTreeWidgetItem(QStringList{file->Caption(), DateTimeToStr(file->ModifiedDateTime()),
                                                             OneLine(file->Note()), file->FullFileName(),
                                                             file->SysVars().join(u',')});
                // The other captions keep the room of the mark, so all of them line up.
                item->setIcon(colCaption, file == fDataFileSelected ? edited : blank);
                items << item;
                fListed.push_back(file);
            }
            fFiles->addTopLevelItems(items);
        }
    }
    // setText does not emit textEdited, so no row gets selected here and an OK without further
    // input asks nothing.
    fFileName->setText(fDataFileSelected ? fDataFileSelected->Caption() : QString());
    QString note = fDataFileSelected ? fDataFileSelected->Note() : QString();
    fNote->setPlainText(note.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    fFileName->setFocus();
}

// Selects the first row whose caption begins with the text, both sides in upper case: "р" finds
// "Разгон", "рх" finds nothing and leaves the list without a selection.
void TSaveDataFileDialog::FileNameEdited(const QString& aText) {
    const QString typed = AnsiUpperCase(aText);
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < fFiles->topLevelItemCount() && !found; ++i)
        if (AnsiUpperCase(fFiles->topLevelItem(i)->text(colCaption)).startsWith(typed)) found = fFiles->topLevelItem(i);
    // Without this, selecting the row would run ListItemChosen, which would replace the half-typed
    // text by the full caption.
    const QSignalBlocker block(fFiles);
    fFiles->clearSelection();
    if (found) {
        fFiles->setCurrentItem(found);
        fFiles->scrollToItem(found);
    }
    fFiles->viewport()->update();
}

// Only the name is taken from the row; the note being edited stays. setText does not emit
// textEdited, so FileNameEdited is not called back.
void TSaveDataFileDialog::ListItemChosen() {
    const QList<QTreeWidgetItem*> selected = fFiles->selectedItems();
    if (!selected.isEmpty()) fFileName->setText(selected.first()->text(colCaption));
}

// The selected row decides, not the text of the name field. With no row, no fDataFileSelected or
// the row of that same file there is nothing to ask; a refused question returns false and keeps
// the dialog open.
bool TSaveDataFileDialog::CanOk() {
    if (!TCustomDialog::CanOk()) return false;
    const IDataFilePtr chosen = SelectedListFile();
    if (!fDataFileSelected || !chosen || chosen == fDataFileSelected) return true;
    return AskQuestion(QStringLiteral("Перезаписать существующий файл?"), QStringLiteral("Подтверждение"));
}

} // namespace dunel
