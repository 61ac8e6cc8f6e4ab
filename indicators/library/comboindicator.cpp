/*
 * Keeps a drop-down list and one numeric parameter in step. The XML setting is the source of the
 * list: loading turns its conditions into formulas, and each rebuild filters the groups through
 * them and refills the drop-down together with fItems, the row-by-row list of the offered
 * elements. Values come in through DoParamChanged and choices go out through ComboChange and
 * DoWrite; fSelectedCode is the state both directions share. Selections made by code run with
 * fComboChanging set, so they are not taken for a choice and written back. Formula changes may
 * arrive in another thread and only queue work for the main one.
 */
#include "indicators/library/comboindicator.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "customprops/propertyeditor.h"
#include "customprops/propxml.h"
#include "foundation/exceptions.h"
#include "foundation/lockers.h"
#include "foundation/logger.h"
#include "formula/ornformula.h"
#include "indicators/library/combodataform.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QPainter>
#include <QScopedValueRollback>
#include <QTreeWidget>

namespace dunel {

namespace {

const QString kComboData = QStringLiteral("data");

} // namespace

void TComboBoxIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertyPtr font = InitPropsFontDefault();
    // The colour is made under the font property, so DrawBackground reads it by the path through
    // "f".
    InitPropColor(font, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
}

// ---- the drop-down ----------------------------------------------------------------------

TComboBoxInd::TComboBoxInd(TComboBoxIndcr* aOwner) : TListViewPopupComboBox(aOwner), fOwner(aOwner) {
    SetRoundKoeff(0);
    SetOnChange([this](TCustomPopupComboBox*) { fOwner->ComboChange(); });
}

void TComboBoxInd::mousePressEvent(QMouseEvent* aEvent) {
    // The drop-down handles the press first, then the owner is told, since the event goes to the
    // child widget and not to the indicator around it.
    TListViewPopupComboBox::mousePressEvent(aEvent);
    fOwner->ChildMouseDown(this, aEvent);
}

void TComboBoxInd::mouseReleaseEvent(QMouseEvent* aEvent) {
    TListViewPopupComboBox::mouseReleaseEvent(aEvent);
    fOwner->ChildMouseUp(this, aEvent);
}

// ---- the indicator ------------------------------------------------------------------------

TComboBoxIndcr::TComboBoxIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner), fComboBox(new TComboBoxInd(this)) {
    fIndicatorStylesClass = &TComboBoxIndcrStyles::Class();
    CreateDrawBitmap();
}

TComboBoxIndcr::~TComboBoxIndcr() = default;

void TComboBoxIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    const ICustomXMLPropertyPtr data = Props()->NewProperty(kComboData, QStringLiteral("d"), cpetCustomDialog, QStringLiteral("Данные"));
    data->SetStoreType(TValueStoreType::XML);
    // The property's editor keeps this callback, so it holds the indicator's subscriber weakly:
    // once that is gone, the lock fails and the dialog reports false without touching this.
    const std::weak_ptr<ISubscriberInfo> alive = Subscriber();
    data->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>([this, alive](const ICustomXMLPropertyPtr&) {
        const auto hold = alive.lock();
        return hold && EditData();
    }));
}

void TComboBoxIndcr::DoCreate() {
    TCustomParamIndicator::DoCreate();
    fComboBox->SetReadOnly(ReadOnly());
}

ILyxXmlNodePtr TComboBoxIndcr::Data() {
    const ICustomXMLPropertyPtr data = Prop(kComboData);
    return data ? data->XMLValue() : nullptr;
}

bool TComboBoxIndcr::EditData() {
    TComboBoxIndcrDataForm form(window());
    const ICustomXMLPropertyPtr data = Prop(kComboData);
    form.LoadFromCustomXMLProperty(data);
    // The form edits its own copy, so leaving here on cancel keeps the property as it was.
    if (!form.Execute()) return false;
    form.SaveToCustomXMLProperty(data);
    // The conditions stay those of the last load.
    SelectByCode();
    return true;
}

void TComboBoxIndcr::DoLoad() {
    TCustomParamIndicator::DoLoad();
    // Formulas of the previous load go first; otherwise GroupShown could still find a condition
    // that the list no longer has.
    fConditions.clear();
    const std::weak_ptr<ISubscriberInfo> alive = Subscriber();
    for (const ILyxXmlNodePtr& group : propxml::ElementChildren(Data()))
        if (const ILyxXmlNodePtr condition = propxml::Child(group, QStringLiteral("v")))
            fConditions.push_back(TFormula::Create(
                &InterfaceContainer(), condition->Text(), Subscriber(), true,
                [this, alive](const IFormulaPtr&, const IParameterPtr&) {
                    // Runs in the thread of the changed parameter, so it must not touch widgets or
                    // fItems; it only queues.
                    if (const auto hold = alive.lock()) QueueSelectByCode();
                },
                {}));
    RebuildItems();
}

void TComboBoxIndcr::QueueSelectByCode() {
    // exchange returns the old flag: the first change queues the step, and later ones leave while
    // it is pending. With mode going 2, 0, 3, 2 before the main thread runs, the list is rebuilt
    // once, for the last 2.
    if (fSelectQueued.exchange(true)) return;
    InMainThread([this] {
        // Cleared before the rebuild, so that a change arriving during it queues another step
        // instead of being lost.
        fSelectQueued = false;
        SelectByCode();
    });
}

bool TComboBoxIndcr::GroupShown(const ILyxXmlNodePtr& aGroup) {
    const ILyxXmlNodePtr condition = propxml::Child(aGroup, QStringLiteral("v"));
    if (!condition) return true;
    const QString text = condition->Text();
    for (const IFormulaPtr& formula : fConditions) {
        // Formulas are matched by text, not by position, because the editor may have moved or
        // deleted groups since the load. Groups with the same text share the first match.
        if (formula->Formula() != text) continue;
        try {
            // Any result but 1 hides the group: with mode 2, "$mode" gives 2 and is hidden, while
            // "$mode*0.5" gives 1 and is shown.
            return formula->ComputeN(Parameter()) == 1;
        } catch (const std::exception& e) {
            // A condition that cannot be computed offers nothing.
            GetLogger()->Error(QStringLiteral("%s: %s"), {DisplayText(), ExceptionMessage(e)}, {});
            return false;
        }
    }
    // No formula has this text, as for a condition edited since the load.
    return false;
}

void TComboBoxIndcr::RebuildItems() {
    QTreeWidget* list = fComboBox->ListView();
    list->setUpdatesEnabled(false);
    list->clear();
    fItems.clear();
    for (const ILyxXmlNodePtr& group : propxml::ElementChildren(Data())) {
        if (!GroupShown(group)) continue;
        for (const ILyxXmlNodePtr& item : propxml::ElementChildren(propxml::Child(group, QStringLiteral("ii")))) {
            fComboBox->AddItem(item->Text());
            // Pushed together with the row above, so a row index in the drop-down is also the
            // index in fItems; SelectByCode and ComboChange rely on this.
            fItems.push_back(item);
        }
    }
    list->setUpdatesEnabled(true);
}

void TComboBoxIndcr::SelectByCode() {
    // Selecting is no choice of the user's.
    const QScopedValueRollback selecting(fComboChanging, true);
    RebuildItems();
    int index = -1;
    // Stops at the first match: for code 0x0A among "01", "0A", "0B", "0a" the index is 1, not 3.
    for (size_t i = 0; i < fItems.size() && index < 0; ++i) {
        try {
            if (ComboItemCode(fItems[i]) == fSelectedCode) index = static_cast<int>(i);
        } catch (const EConvertError&) {
            // A code that is no number matches no value.
        }
    }
    // With no match the index is -1, but fSelectedCode stays, so a later rebuild that offers the
    // code selects it again.
    fComboBox->SetItemIndex(index);
    fSavedItemIndex = index;
}

void TComboBoxIndcr::SetSelectedCode(uint32_t aValue) {
    fSelectedCode = aValue;
    SelectByCode();
}

void TComboBoxIndcr::ComboChange() {
    // Setting the index below, or in SelectByCode, may raise the change event again; the flag
    // stops that from writing.
    if (fComboChanging) return;
    const QScopedValueRollback changing(fComboChanging, true);
    if (ReadOnly()) {
        fComboBox->SetItemIndex(fSavedItemIndex);
        return;
    }
    const int index = fComboBox->ItemIndex();
    try {
        // A code that is no number throws here, before fSelectedCode changes and before anything
        // is written.
        if (index >= 0 && index < static_cast<int>(fItems.size())) fSelectedCode = ComboItemCode(fItems[index]);
        Write();
        // Reached only when the write succeeded, so the saved index is the row a read-only
        // drop-down returns to.
        fSavedItemIndex = index;
    } catch (const std::exception& e) {
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, fComboBox);
        // The controller keeps its value: the drop-down shows it again.
        if (const IParameterPtr param = Parameter()) fSelectedCode = param->Data()->AsCardinal();
        SelectByCode();
    }
}

void TComboBoxIndcr::DoWrite(bool& aRedraw) {
    TCustomParamIndicator::DoWrite(aRedraw);
    const IParameterPtr param = Parameter();
    if (!param) return;
    param->Data()->SetAsCardinal(fSelectedCode);
    param->WriteData(true);
}

void TComboBoxIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    if (aParam != Parameter()) return;
    const uint32_t value = aParam->Data()->AsCardinal();
    // After a choice is written the parameter already equals fSelectedCode, so its change notice
    // causes no second rebuild.
    if (value == fSelectedCode) return;
    {
        const TUpdateScope update(*this);
        SetSelectedCode(value);
    }
    aNeedRedraw = true;
}

void TComboBoxIndcr::DrawBackground(QPainter& aCanvas) {
    // A missing parameter shows the error paint, not an empty list.
    fComboBox->setVisible(MissingParameterName().isEmpty());
    TCustomParamIndicator::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TComboBoxIndcrStyles>(style)) return;
    QFont font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("f"), font, this);
    fComboBox->setFont(font);
    // A colour that cannot be painted with leaves the drop-down's present one in place.
    if (const TColor color = StyleColor(style, QStringLiteral("f\\color")); IsPaintColor(color)) fComboBox->SetFontColor(color);
    if (const TColor back = StyleColor(style, QStringLiteral("Frame\\bc")); IsPaintColor(back)) {
        fComboBox->SetColor(back);
        fComboBox->SetBGColor(back);
    }
    fComboBox->setGeometry(DrawRect());
}

void TComboBoxIndcr::EnabledChanged() {
    TCustomParamIndicator::EnabledChanged();
    fComboBox->setEnabled(Enabled());
}

void TComboBoxIndcr::ReadOnlyChanged() {
    TCustomParamIndicator::ReadOnlyChanged();
    fComboBox->SetReadOnly(ReadOnly());
}

} // namespace dunel
