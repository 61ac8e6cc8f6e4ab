/*
 * Walks a property tree and builds widgets for it, recursing into nested properties with a group
 * box or a new scroll box's client as the next container. Init removes what an earlier run
 * generated, decides whether a page control needs a shared page for plain rows, has CreateEditors
 * fill it and finds the active tab again by caption. Edits return through callbacks to
 * EditorChanged, which refreshes the records panels around the sender before the host hears of
 * them. Those callbacks watch fReceiver through a QPointer, so they do nothing once the panel is
 * gone.
 */
#include "customprops/ui/propmanager.h"

#include "controls/align.h"
#include "customprops/ui/panelparts.h"
#include "customprops/ui/propwcontrol.h"
#include "customprops/ui/recordspanel.h"
#include "formula/imodconsts.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/guard.h"
#include "foundation/utils.h"
#include "generics/collections/registrylookup.h"

#include <QChildEvent>
#include <QEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTabWidget>

namespace dunel {

namespace {

constexpr int kGroupBottomSpace = 6;

// The box of a group property: as high as its rows need, also when they
// grow or shrink with its width.
class TPropGroupBox final : public QGroupBox {
public:
    TPropGroupBox(const QString& aCaption, QWidget* aParent) : QGroupBox(aCaption, aParent) { SetControlTag(this, kGroupBoxTag); }

    // Reaches to the bottom of the last child and 6 pixels further.
    void FitToChildren() {
        // A row that changes while the box is being fitted asks for another round.
        if (fFitting) {
            fAgain = true;
            return;
        }
        fFitting = true;
        // A resize can make rows wrap differently and change height; their Resize events re-enter
        // here and set fAgain. The loop ends with the first pass that disturbs no row.
        do {
            fAgain = false;
            const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            // A box without rows keeps the height it has.
            if (children.isEmpty()) break;
            // QRect::bottom() is the last pixel inside, hence the + 1: a last row at y 50 and 24
            // high has bottom 73, so the box becomes 80 high. Taking the last child works because
            // rows are created from top to bottom.
            const int height = children.last()->geometry().bottom() + 1 + kGroupBottomSpace;
            if (height != this->height()) resize(width(), height);
        } while (fAgain);
        fFitting = false;
    }

protected:
    void childEvent(QChildEvent* aEvent) override {
        QGroupBox::childEvent(aEvent);
        // The child may still be under construction when this event arrives, so only its widget
        // flag is asked for.
        if (aEvent->added() && aEvent->child()->isWidgetType()) aEvent->child()->installEventFilter(this);
    }
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
        if (aEvent->type() == QEvent::Resize && aWatched->parent() == this) FitToChildren();
        return QGroupBox::eventFilter(aWatched, aEvent);
    }

private:
    bool fFitting = false;
    bool fAgain = false;
};

// The children come in the order they were added; Clear and PageChanged depend on that.
QList<QWidget*> DirectChildren(const QWidget* aWidget) { return aWidget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

// Lets a caller pass either a scroll box or the container inside it.
QWidget* ClientOf(QWidget* aContainer) {
    if (auto* box = dynamic_cast<TScrollBox*>(aContainer)) return box->Client();
    return aContainer;
}

} // namespace

TCustomXMLPropertiesManager::TCustomXMLPropertiesManager(TInterfaceContainer* aInterfaceContainer)
    : fInterfaceContainer(aInterfaceContainer), fReceiver(std::make_unique<QObject>()) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TCustomXMLPropertiesManager"), QStringLiteral("aInterfaceContainer"));
}

// Destroying fReceiver ends the tab connections and empties the QPointers in the row callbacks, so
// widgets that outlive the panel stop calling into it.
TCustomXMLPropertiesManager::~TCustomXMLPropertiesManager() = default;

std::shared_ptr<IMediaLib> TCustomXMLPropertiesManager::MediaLib() { return Get<IMediaLib>(*fInterfaceContainer); }

std::shared_ptr<IModConsts> TCustomXMLPropertiesManager::ModConsts() { return Get<IModConsts>(*fInterfaceContainer); }

void TCustomXMLPropertiesManager::Clear(QWidget* aParentControl) {
    if (!aParentControl) return;
    if (auto* pages = qobject_cast<QTabWidget*>(aParentControl)) {
        // Removing the active tab changes the current one, which would otherwise run PageChanged
        // in the middle of the clearing.
        const QSignalBlocker quiet(pages);
        // Backwards, so a removal does not shift the indexes still to be visited.
        for (int i = pages->count() - 1; i >= 0; --i) {
            QWidget* page = pages->widget(i);
            if (ControlTag(page) != kGeneratedPageTag) continue;
            pages->removeTab(i);
            // removeTab only takes the page out of the control; the widget has to be deleted
            // separately.
            delete page;
        }
        return;
    }
    const QList<QWidget*> children = DirectChildren(ClientOf(aParentControl));
    for (auto it = children.rbegin(); it != children.rend(); ++it) delete *it;
}

void TCustomXMLPropertiesManager::Init(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) {
    auto* pages = qobject_cast<QTabWidget*>(aParentControl);
    // Read before Clear, which may remove the very page that is active.
    const QString activeCaption = pages && pages->currentIndex() >= 0 ? pages->tabText(pages->currentIndex()) : QString();
    Clear(aParentControl);
    if (!pages) {
        CreateEditors(aParentControl, aProps);
        return;
    }
    // Hidden while rebuilt, so the new pages appear at once.
    const bool wasHidden = pages->isHidden();
    pages->hide();
    try {
        const QSignalBlocker quiet(pages);
        // One property with an editor other than a page is enough to need the shared page; a
        // property without an editor does not count.
        bool plain = false;
        for (const ICustomXMLPropertyPtr& prop : aProps->ToArray())
            if (const IPropertyEditorPtr editor = prop->Editor(); editor && editor->EditType() != cpetPage) plain = true;
        if (plain) {
            QWidget* page = AddGeneratedPage(pages, aProps->Caption());
            auto* box = new TScrollBox(page);
            SetAlign(box, alClient);
            // Page properties met in this client still become tabs of the same control, because
            // NewPage looks outwards from it for a top tree.
            CreateEditors(box->Client(), aProps);
        } else {
            CreateEditors(pages, aProps);
        }
        // The first tab with the old caption wins. When none has it, the tab the control chose
        // itself stays active.
        for (int i = 0; i < pages->count(); ++i) {
            if (pages->tabText(i) == activeCaption) {
                pages->setCurrentIndex(i);
                break;
            }
        }
    } catch (...) {
        // Pages built before the failure stay; only the visibility is put back before the
        // exception goes on.
        pages->setVisible(!wasHidden);
        throw;
    }
    pages->setVisible(!wasHidden);
    WatchPages(pages);
    // Called by hand, since the signals were blocked while the pages were built.
    PageChanged(pages);
}

void TCustomXMLPropertiesManager::CreateEditors(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) {
    QWidget* container = ClientOf(aParentControl);
    for (const ICustomXMLPropertyPtr& prop : aProps->ToArray()) {
        const IPropertyEditorPtr editor = prop->Editor();
        if (!editor) continue;
        // Skipping a group or page here skips everything nested in it as well.
        if (fCustomizeMode && !prop->IsCanCustomize()) continue;
        switch (editor->EditType()) {
        case cpetGroup: {
            auto* group = new TPropGroupBox(editor->LabelCaption(), container);
            SetAlign(group, alTop);
            // A widget added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            group->show();
            if (prop->HasProperties()) CreateEditors(group, prop->Properties());
            group->FitToChildren();
            break;
        }
        case cpetPage: {
            // A page property with nothing to hold gets no tab.
            if (!prop->HasProperties() && !prop->NeedRecords()) break;
            QWidget* page = NewPage(container, aProps, editor->LabelCaption());
            if (prop->HasProperties() && prop->NeedRecords())
                throw Exception(QStringLiteral("Не допускается одновременное использование наборов и обычных свойств!"));
            if (prop->HasProperties()) {
                auto* box = new TScrollBox(page);
                SetAlign(box, alClient);
                box->show();
                CreateEditors(box->Client(), prop->Properties());
            } else {
                // The first callback goes through EditorChanged and so refreshes captions; the
                // second tells the host directly.
                auto* records = new TRecordsPanel(
                    page, Weak(), prop,
                    [this, receiver = QPointer<QObject>(fReceiver.get())](QWidget* aSender) {
                        if (receiver) EditorChanged(aSender);
                    },
                    [this, receiver = QPointer<QObject>(fReceiver.get())](QWidget* aSender) {
                        if (receiver) RaiseEditorChange(aSender);
                    });
                SetAlign(records, alClient);
                records->show();
            }
            break;
        }
        default: {
            auto* row = new TPropWControl(container);
            SetAlign(row, alTop);
            row->SetMediaLib(MediaLib());
            row->SetModConsts(ModConsts());
            row->SetCustomizeMode(fCustomizeMode);
            row->SetCanCustomizeModeChange(fCanCustomizeModeChange);
            row->SetCanInherited(aProps->InheritedProps() != nullptr);
            row->show();
            row->SetProp(prop);
            row->UpdateSize();
            // Attached last, so loading the value in SetProp cannot reach the host as an edit.
            row->SetOnEditorChange([this, receiver = QPointer<QObject>(fReceiver.get())](QWidget* aSender) {
                if (receiver) EditorChanged(aSender);
            });
            break;
        }
        }
    }
}

// Searches from the container outwards and then inwards: the container as page control, the
// container as a page, for a top tree the page around its scroll box, then a page control already
// among the children. Only when all of these fail is a new control made.
QWidget* TCustomXMLPropertiesManager::NewPage(QWidget* aContainer, const ICustomXMLPropertiesPtr& aProps, const QString& aCaption) {
    if (auto* pages = qobject_cast<QTabWidget*>(aContainer)) return AddGeneratedPage(pages, aCaption);
    if (QTabWidget* pages = PageControlOfPage(aContainer)) return AddGeneratedPage(pages, aCaption);
    // A top tree's pages go beside the page that holds its rows.
    if (!aProps->Parent())
        if (QTabWidget* pages = PageControlOfPage(ContainerParent(aContainer))) return AddGeneratedPage(pages, aCaption);
    // The second page property of a container finds the control made for the first, so sibling
    // pages share one set of tabs.
    for (QWidget* child : DirectChildren(aContainer))
        if (auto* pages = qobject_cast<QTabWidget*>(child)) return AddGeneratedPage(pages, aCaption);
    return AddGeneratedPage(NewPageControl(aContainer), aCaption);
}

QTabWidget* TCustomXMLPropertiesManager::NewPageControl(QWidget* aContainer) {
    auto* pages = new QTabWidget(aContainer);
    SetAlign(pages, alClient);
    pages->show();
    // Watched while still empty: the first tab added raises currentChanged, and PageChanged then
    // finds a page without children and does nothing.
    WatchPages(pages);
    return pages;
}

void TCustomXMLPropertiesManager::WatchPages(QTabWidget* aPageControl) {
    // Init comes here again for the same control; without the disconnect, PageChanged would run
    // once more per tab switch after each Init.
    QObject::disconnect(aPageControl, &QTabWidget::currentChanged, fReceiver.get(), nullptr);
    QObject::connect(aPageControl, &QTabWidget::currentChanged, fReceiver.get(),
                     Guarded([this, aPageControl](int) { PageChanged(aPageControl); }));
}

void TCustomXMLPropertiesManager::PageChanged(QTabWidget* aPageControl) {
    // A records page shows its first record when it comes to the front.
    QWidget* page = ActivePage(aPageControl);
    const QList<QWidget*> children = page ? DirectChildren(page) : QList<QWidget*>();
    // CreateEditors puts the records panel straight into the page as its first child; a page of
    // rows has a scroll box there, and the cast gives null.
    auto* records = children.isEmpty() ? nullptr : dynamic_cast<TRecordsPanel*>(children.first());
    if (records && records->ListBox()->count() > 0) records->SelectRecord(0);
}

void TCustomXMLPropertiesManager::EditorChanged(QWidget* aSender) {
    // Goes all the way up, as records panels can be nested and an outer caption may depend on an
    // inner value.
    for (QWidget* w = aSender; w; w = w->parentWidget())
        if (auto* records = dynamic_cast<TRecordsPanel*>(w)) records->RefreshCaptions();
    RaiseEditorChange(aSender);
}

void TCustomXMLPropertiesManager::RaiseEditorChange(QObject* aSender) {
    if (fOnEditorChange) fOnEditorChange(aSender);
}

QString TCustomXMLPropertiesManager::GetFocusedControlPath(QWidget* aControl) {
    // Starts at aControl itself, so a row may be passed as well as a control inside it.
    for (QWidget* w = aControl; w; w = w->parentWidget())
        if (auto* row = dynamic_cast<TPropWControl*>(w)) return row->Prop() ? row->Prop()->FullXMLName() : QString();
    return QString();
}

void TCustomXMLPropertiesManager::SetFocusedControlPath(QWidget* aRoot, const QString& aValue) {
    if (!aRoot) return;
    for (TPropWControl* row : aRoot->findChildren<TPropWControl*>()) {
        if (!row->Prop() || row->Prop()->FullXMLName() != aValue) continue;
        // Climbs from the row to the root and opens the page at each level, so nested page
        // controls are all switched.
        for (QWidget* w = row; w && w != aRoot; w = w->parentWidget()) {
            if (QTabWidget* pages = PageControlOfPage(w)) {
                // Otherwise PageChanged would move a records panel to its first record while the
                // row is being brought up.
                const QSignalBlocker quiet(pages);
                pages->setCurrentWidget(w);
            }
        }
        // Done after the pages are switched, since a control on a hidden page cannot take the
        // focus. If several rows share the path, the last one ends up with it.
        if (QWidget* ctrl = row->Ctrl(); ctrl && ctrl->isEnabled() && ctrl->focusPolicy() != Qt::NoFocus) ctrl->setFocus();
    }
}

TPropWControl* TCustomXMLPropertiesManager::GetFocusedChild(QWidget* aWinControl) {
    TPropWControl* result = nullptr;
    if (!aWinControl) return result;
    // A time of 0 marks a row that has not had the focus; on equal times the row found first is
    // kept.
    for (TPropWControl* row : aWinControl->findChildren<TPropWControl*>())
        if (row->LastFocusedTime() > 0 && (!result || row->LastFocusedTime() > result->LastFocusedTime())) result = row;
    return result;
}

} // namespace dunel
