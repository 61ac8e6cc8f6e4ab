/*
 * Draws the recorded values of parameters as curves in the cages of one chart and lets the user
 * move through the recording with mouse and keys. RebuildCages turns the settings tree, cage
 * records with series records under them, into chart objects, each of which keeps its record as
 * Data, the link back to the settings. Data index events just leave marks; DoPending takes them in
 * the main thread, clears or extends the points, then shifts the horizontal windows to the current
 * record. UpdatePoints plans a TLoad with the records each series lacks and reads it on the spot
 * or, when it is long, in a pool task, after which AppendLoad adds the points. A single background
 * load is held in fLoad, and a load that is no longer the one held there is ignored. A point's tag
 * is its data index, and both the catch-up and the pointer rely on tags being in order.
 */
#include "indicators/library/timecharts.h"

#include "controls/inputquery.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/timer.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"
#include "orn/model/tabstate.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

// Names the alias list both where DoInitProps creates it and where TimeChartAliasColor looks it
// up; the two must agree or no series gets its colour.
const QString kTimeChartAliases = QStringLiteral("as_grc");
// The key under which MoveDataIndex starts the delayed move and under which the mouse and
// DoDestroy cancel it.
const QString kDataIndexMoveTimer = QStringLiteral("di-move");
// The first data index whose step can be compared with the five before it.
constexpr int32_t kFirstXLineIndex = 6;
// A step this many times the previous one marks a gap in the recording.
constexpr double kXLineStepFactor = 3;
// How often a long read looks whether it was dropped.
constexpr int32_t kLoadCancelCheck = 1024;

// The number a setting holds; false without one, or for a text that is no
// number (the setting then changes nothing).
bool SettingNumber(const ICustomXMLPropertyPtr& aProp, double& aValue) {
    if (!aProp || !aProp->HasAnyValue()) return false;
    QString text = aProp->Value();
    // A decimal comma is accepted: "12,5" is read as 12.5. Infinity and NaN are refused because
    // the results go straight into axis limits and sizes.
    return TryStrToFloat(text.replace(u',', u'.'), aValue) && std::isfinite(aValue);
}

// Writes aText as the user's own value of aProp.
void SetCustomizedValue(const ICustomXMLPropertyPtr& aProp, const QString& aText) {
    // The mode is switched on just for this write and then put back to what it was, so a caller
    // already in customize mode stays in it.
    const bool mode = aProp->CustomizeMode();
    aProp->SetCustomizeMode(true);
    aProp->SetValue(aText);
    aProp->SetCustomizeMode(mode);
}

// The record a chart object was made for (its Data).
ICustomXMLPropertyRecordItemPtr RecordOfData(const std::weak_ptr<void>& aData) {
    // Data is set from a record pointer, so the stored address is the record's.
    return std::static_pointer_cast<ICustomXMLPropertyRecordItem>(aData.lock());
}

// Null when the record is gone or holds another kind of settings; callers test for it, since Data
// does not keep its record alive.
std::shared_ptr<TMultiChartIndcrSeriesProps> SeriesPropsOf(const TChartSeries& aSeries) {
    const ICustomXMLPropertyRecordItemPtr record = RecordOfData(aSeries.Data());
    return record ? std::dynamic_pointer_cast<TMultiChartIndcrSeriesProps>(record->Props()) : nullptr;
}

// The colour a style set's chart colours ("as_grc") give the name aName;
// clNone for a style without them or a name they do not hold.
TColor TimeChartAliasColor(const IIndicatorStylesPtr& aStyle, const QString& aName) {
    if (!aStyle || aName.isEmpty() || !aStyle->Props()->FindPropertyByName(kTimeChartAliases)) return clNone;
    const ICustomXMLPropertyPtr value = aStyle->FindAliasProperty(kTimeChartAliases, aName, QStringLiteral("value"));
    return value ? value->AsColor() : clNone;
}

// The series' "color" setting holds a name, not a colour. The name is looked up in the style's
// chart colours, so a change of style recolours the series without touching its record.
TColor SeriesStyleColor(const IIndicatorStylesPtr& aStyle, const TChartSeries& aSeries) {
    const auto props = SeriesPropsOf(aSeries);
    return props ? TimeChartAliasColor(aStyle, props->ColorProperty()->Value()) : clNone;
}

// Works on a copy of the pen and replaces its colour alone, so width and line style stay as they
// were. The setter is passed as a member pointer to let one helper serve the grid, axis and tick
// pens.
void SetPenColor(TChartAxis* aAxis, void (TChartAxis::*aSetter)(const TChartPen&), const TChartPen& aPen, TColor aColor) {
    TChartPen pen = aPen;
    pen.Color = aColor;
    (aAxis->*aSetter)(pen);
}

// The three colours are independent: one that cannot be painted, such as clNone, leaves its part
// of the axis as it is. Both kinds of ticks take the axis colour.
void StyleAxis(TChartAxis* aAxis, TColor aAxisColor, TColor aGridColor, TColor aTextColor) {
    if (IsPaintColor(aGridColor)) SetPenColor(aAxis, &TChartAxis::SetGridPen, aAxis->GridPen(), aGridColor);
    if (IsPaintColor(aAxisColor)) {
        SetPenColor(aAxis, &TChartAxis::SetAxisPen, aAxis->AxisPen(), aAxisColor);
        SetPenColor(aAxis, &TChartAxis::SetTicksPen, aAxis->TicksPen(), aAxisColor);
        SetPenColor(aAxis, &TChartAxis::SetMinorTicksPen, aAxis->MinorTicksPen(), aAxisColor);
    }
    if (IsPaintColor(aTextColor)) {
        TChartFont font = aAxis->LabelFont();
        font.Color = aTextColor;
        aAxis->SetLabelFont(font);
    }
}

// Joins the values in the order given, which from CheckXLine is newest first. The array reference
// fixes the length at compile time.
QString SixValues(const double (&aValues)[kFirstXLineIndex]) {
    QStringList texts;
    for (const double v : aValues) texts << Format(QStringLiteral("%.2f"), {v});
    return texts.join(QStringLiteral("; "));
}

} // namespace

// ---- style set ---------------------------------------------------------------------

void TMultiChartIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    Props()->SetCaption(QStringLiteral("Основные цвета"));
    // Name is the key ApplyStyle later passes to StyleColor, so renaming an entry here needs the
    // same change there. XMLName is a separate, sometimes shorter key: "axis" goes with "ac".
    const struct {
        QString Name, XMLName, Caption, Default;
    } colours[] = {{QStringLiteral("bg"), QStringLiteral("bg"), QStringLiteral("Цвет фона"), QStringLiteral("white")},
                   {QStringLiteral("fg"), QStringLiteral("fg"), QStringLiteral("Цвет текста"), QStringLiteral("black")},
                   {QStringLiteral("axis"), QStringLiteral("ac"), QStringLiteral("Цвет осей"), QStringLiteral("black")},
                   {QStringLiteral("grid"), QStringLiteral("gc"), QStringLiteral("Цвет сетки"), QStringLiteral("black")},
                   {QStringLiteral("hlc"), QStringLiteral("hc"), QStringLiteral("Выделенный цвет"), QStringLiteral("accent")}};
    for (const auto& c : colours) InitPropColor(nullptr, c.Name, c.XMLName, c.Caption)->SetValue(c.Default);
    // Every record added to this list gets a "value" property from the function below, and
    // TimeChartAliasColor reads the colour from that same name.
    NewAliasRecords(kTimeChartAliases, QStringLiteral("asg"), QStringLiteral("Цвета графиков"),
                    [](const ICustomXMLPropertyRecordItemPtr& aItem) {
                        const ICustomXMLPropertyPtr value =
                            aItem->Props()->NewProperty(QStringLiteral("value"), QStringLiteral("v"), cpetComboBox, QStringLiteral("Цвет"));
                        value->Editor()->XML()->SetAttrs(QStringLiteral("use_ml"), QStringLiteral("colors"));
                    });
}

// ---- records -------------------------------------------------------------------------

void TMultiChartIndcrSeriesProps::DoCreate() {
    TCustomParamProps::DoCreate();
    // A plain text field because it takes the name of a chart colour from the style set, which
    // SeriesStyleColor resolves.
    NewProperty(QStringLiteral("color"), QStringLiteral("c"), cpetEdit, QStringLiteral("Цвет графика"));
}

// Climbs two levels: the parent of these settings is the "series" property, and the owner of that
// property is the cage's tree, whose record is wanted. Settings that are in no list pass null on
// to RecordOfTree.
ICustomXMLPropertyRecordItemPtr TMultiChartIndcrSeriesProps::CageRecordItem() {
    const ICustomXMLPropertyPtr list = Parent();
    const ICustomXMLPropertiesPtr cage = list ? list->Owner() : nullptr;
    return RecordOfTree(cage.get());
}

void TMultiChartIndcrCagesProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    const ICustomXMLPropertiesPtr vert =
        NewProperty(QStringLiteral("vert"), QStringLiteral("v"), cpetPage, QStringLiteral("Вертикальная ось"))->Properties();
    const ICustomXMLPropertyPtr max = vert->NewProperty(QStringLiteral("max"), QStringLiteral("max"), cpetEdit, QStringLiteral("Максимум"));
    // This default and the one for the minimum are written before the subscription further down,
    // so setting them does not call VertRangeChanged.
    max->SetValue(QStringLiteral("100"));
    const ICustomXMLPropertyPtr min = vert->NewProperty(QStringLiteral("min"), QStringLiteral("min"), cpetEdit, QStringLiteral("Минимум"));
    min->SetValue(QStringLiteral("0"));
    // The user's height of the cage, written when the cages are laid out anew.
    vert->NewProperty(QStringLiteral("height"), QStringLiteral("h"), cpetNone, QString())->SetOnlyForCustomization(true);
    const ICustomXMLPropertyPtr series = NewProperty(QStringLiteral("series"), QStringLiteral("s"), cpetPage, QStringLiteral("Графики"));
    series->SetNeedRecords(true);
    series->Records()->SetPropertiesClass(PropertiesClassOf<TMultiChartIndcrSeriesProps>());
    // The handlers hang on properties that belong to this object. A shared pointer captured in
    // them could keep the object alive through its own children, so they take a weak one.
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    for (const ICustomXMLPropertyPtr& bound : {max, min})
        bound->Events()->SubscribeFunc(SelfAs<ICustomXMLProperties>(), [weak](const IEventPtr<ICustomXMLProperty>& aEvent) {
            // Other event codes leave the number as it was and need no new axis range.
            if (aEvent->Code() != EVENT_CODE_CHANGE) return;
            if (const auto self = std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(weak.lock())) self->VertRangeChanged();
        });
}

// Null while the settings belong to no indicator or to one of another class. The getters below
// pass that null on, so their callers have to test for it.
TMultiChartIndcr* TMultiChartIndcrCagesProps::Indicator() {
    return dynamic_cast<TMultiChartIndcr*>(OwningIndicator(SelfAs<ICustomXMLProperties>()));
}

TMultiChart2* TMultiChartIndcrCagesProps::Chart() {
    TMultiChartIndcr* indicator = Indicator();
    return indicator ? indicator->Chart() : nullptr;
}

std::shared_ptr<IParameter> TMultiChartIndcrCagesProps::HorzParam() {
    TMultiChartIndcr* indicator = Indicator();
    return indicator ? indicator->HorzParam() : nullptr;
}

std::shared_ptr<IWorkMode> TMultiChartIndcrCagesProps::WorkMode() {
    TMultiChartIndcr* indicator = Indicator();
    return indicator ? indicator->WorkMode() : nullptr;
}

std::shared_ptr<IHistoryEnabled> TMultiChartIndcrCagesProps::HistoryEnabled() {
    TMultiChartIndcr* indicator = Indicator();
    return indicator ? indicator->HistoryEnabled() : nullptr;
}

// The texts of the cage's series joined with commas; VertAxisClick puts the result in the title of
// its dialog.
QString TMultiChartIndcrCagesProps::DisplayText() {
    QStringList texts;
    for (const ICustomXMLPropertyRecordItemPtr& item : SeriesRecords()->ToArray()) texts << item->Props()->DisplayText();
    return texts.join(QStringLiteral(", "));
}

// Carries a changed bound straight to the chart axis. Both settings must hold numbers: with a
// maximum of "50" and an empty minimum the axis keeps the range it had.
void TMultiChartIndcrCagesProps::VertRangeChanged() {
    double min = 0, max = 0;
    TMultiChartIndcr* indicator = Indicator();
    if (!indicator || !SettingNumber(VertMin(), min) || !SettingNumber(VertMax(), max)) return;
    indicator->SetCageVertRange(RecordOfTree(this), min, max);
}

// ---- a catch-up of points ------------------------------------------------------------

// What one data-index step reads for the series that lack records: the
// horizontal parameter's history once for all of them, each series'
// parameter for its own records, and the records to test for gaps. The
// newest record's values are taken when it is planned (the parameters'
// current values). Read runs on the main thread or in a pool task; it
// touches the parameters and this object only.
struct TMultiChartIndcr::TLoad {
    // What one series lacks. Each part owns its own Y buffer, which is what allows ReadSeries to
    // run for several parts at the same time.
    struct TPart {
        // Weak because the series may be removed while a pool task is still reading; AppendLoad
        // then skips the part.
        std::weak_ptr<TChartSeries> Series;
        std::shared_ptr<IParameter> Param;
        int32_t Start = 0; // the first record read from the history
        int Count = 0;     // the series' points when planned
        // Kept apart from Y since it is the parameter's current value, taken at planning time, and
        // not a value read from the history.
        double NewestY = 0;
        std::vector<double> Y; // Start .. Last - 1
    };

    // Shared ownership here and in the parts keeps the parameters alive for as long as the load is
    // being read.
    std::shared_ptr<IParameter> Horz;
    int32_t First = 0; // the smallest Start
    int32_t Last = 0;  // the newest record
    double NewestX = 0;
    QString NewestXText;
    std::vector<TPart> Parts;
    std::vector<double> X; // First .. Last - 1
    // The records First .. Last after which the horizontal step jumped, in order.
    std::vector<int32_t> XLines;
    // For the log of a small catch-up: the horizontal texts and each gap
    // test's six values.
    bool KeepTexts = false;
    std::vector<QString> XTexts;
    QStringList XLineTexts;
    // Set in the main thread while pool threads read it, hence atomic. The load's other results
    // need no lock: they are looked at after Read has returned.
    std::atomic<bool> Cancelled{false};
    // Carries a failure out of the pool task to AppendLoad, which logs it in the main thread.
    QString Error;
    ITaskPtr Task;

    // Estimates the cost of the load in history reads, for the choice between reading on the spot
    // and in the pool. With Last 10 and one part starting at 8: two horizontal reads, two for the
    // series, and six for each of the tested records 8, 9 and 10, so 22. Values that HorzAt finds
    // in X are counted too, which makes this an upper estimate.
    int64_t Reads() const {
        int64_t reads = Last - First;
        for (const TPart& part : Parts) reads += Last - part.Start;
        return reads + int64_t{kFirstXLineIndex} * std::max(Last - std::max(First, kFirstXLineIndex) + 1, 0);
    }

    // Takes the value from X where it was already read and asks the history for the rest. With
    // First 8 and Last 10, X holds records 8 and 9; testing record 8 looks back to 3, so 7 down to
    // 3, and later 10 itself, come from the history.
    double HorzAt(int32_t aDataIndex) const {
        if (aDataIndex >= First && aDataIndex < Last) return X[static_cast<size_t>(aDataIndex - First)];
        return Horz->GetHistoryData(aDataIndex)->AsFloat();
    }

    // Fills the part's Y and writes to nothing else in the load. False means the load was dropped
    // and Y is incomplete. A part whose Start equals Last reads nothing, as its one record is
    // already in NewestY.
    bool ReadSeries(TPart& aPart) {
        aPart.Y.resize(static_cast<size_t>(Last - aPart.Start));
        for (int32_t i = aPart.Start; i < Last; ++i) {
            // The remainder is 0 at the first record too, so a load dropped before this part began
            // stops at once.
            if ((i - aPart.Start) % kLoadCancelCheck == 0 && Cancelled) return false;
            aPart.Y[static_cast<size_t>(i - aPart.Start)] = aPart.Param->GetHistoryData(i)->AsFloat();
        }
        return true;
    }

    // A gap after aDataIndex: its step is more than three times the one
    // before (or the values do not compare).
    void CheckXLine(int32_t aDataIndex) {
        // The test looks back five records, so an earlier index would ask for negative ones.
        if (aDataIndex < kFirstXLineIndex) return;
        double v[kFirstXLineIndex];
        // v[0] belongs to aDataIndex and v[5] to the record five before it. The decision uses the
        // first three; the others are there for the log.
        for (int k = 0; k < kFirstXLineIndex; ++k) v[k] = HorzAt(aDataIndex - k);
        if (KeepTexts) XLineTexts << SixValues(v);
        const double step = v[0] - v[1], before = v[1] - v[2];
        // The condition is negated so that NaN, for which every comparison is false, counts as a
        // gap. For X 1.0, 1.1, 1.8 the step 0.7 exceeds 3 * 0.1, and the index of 1.8, the first
        // record beyond the jump, is kept. After two equal X values a positive step counts as a
        // gap, while another equal value does not.
        if (!(step <= kXLineStepFactor * before)) XLines.push_back(aDataIndex);
    }

    // aInPool: the series are read side by side on the pool.
    void Read(bool aInPool) {
        // The order matters: X is filled first because the gap tests at the end take their values
        // from it.
        try {
            X.resize(static_cast<size_t>(Last - First));
            for (int32_t i = First; i < Last; ++i) {
                // Leaving here keeps X partly filled. That does no harm, since AppendLoad looks at
                // Cancelled before it uses the arrays.
                if ((i - First) % kLoadCancelCheck == 0 && Cancelled) return;
                const IOrnDataProviderPtr value = Horz->GetHistoryData(i);
                X[static_cast<size_t>(i - First)] = value->AsFloat();
                if (KeepTexts) XTexts.push_back(value->AsString());
            }
            // A single series gains nothing from being split over the pool, so it is read in this
            // thread.
            if (aInPool && Parts.size() > 1)
                TParallel::For(0, static_cast<int>(Parts.size()) - 1, [this](int aIndex) { ReadSeries(Parts[static_cast<size_t>(aIndex)]); });
            else
                for (TPart& part : Parts)
                    if (!ReadSeries(part)) return;
            // The parallel branch ignores what ReadSeries returns, so a cancellation during it is
            // noticed here, before more reads are spent on gap tests.
            if (Cancelled) return;
            // Every record the load brings is tested, also when it brings a
            // whole recording from its start (a recording loaded for replay
            // has its pauses where it had them live).
            for (int32_t i = std::max(First, kFirstXLineIndex); i <= Last; ++i) CheckXLine(i);
        } catch (const std::exception& e) {
            Error = ExceptionMessage(e);
        }
    }
};

// ---- the indicator ---------------------------------------------------------------------

TMultiChartIndcr::TMultiChartIndcr(QWidget* aOwner) : TIndicatorCustomControl(aOwner), fChart(new TMultiChart2(this)) {
    // ApplyStyle works with styles of this class and leaves the chart alone for others.
    fIndicatorStylesClass = &TMultiChartIndcrStyles::Class();
    fChart->setGeometry(rect());
    // A click on the chart gives the focus to the indicator (its keys).
    fChart->setFocusPolicy(Qt::NoFocus);
    // The callbacks hold a bare this. They rely on the chart being destroyed before the indicator,
    // which the destructor sees to.
    fChart->SetOnAfterDraw([this](TChart*, QPainter& aPainter) { ChartAfterDraw(aPainter); });
    fChart->SetOnMouseDown([this](TChart*, const TChartMouseEvent& aEvent) { ChartMouseDown(aEvent); });
    fChart->SetOnMouseMove([this](TChart*, const TChartMouseEvent& aEvent) { ChartMouseMove(aEvent); });
    fChart->SetOnMouseUp([this](TChart*, const TChartMouseEvent& aEvent) { ChartMouseUp(aEvent); });
    fChart->SetOnScroll([this](TChart*) { Scrolled(); });
    fChart->SetOnActiveCageChange([this](TChart*) { Events()->Call(EVENT_CODE_CHART_ACTIVE_CAGE); });
    fChart->SetOnCagesRepos([this](TChart*) { SaveCageHeights(); });
    // The codes this class itself raises: the visible range moved, another cage became active, and
    // the points changed.
    Events()->AppendPossibleCodes({EVENT_CODE_CHART_SCROLL, EVENT_CODE_CHART_ACTIVE_CAGE, EVENT_CODE_CHART_RELOAD});
}

// The chart is a child widget and Qt would delete it in the base destructor, when the members its
// callbacks use no longer exist. Deleting it here avoids that.
TMultiChartIndcr::~TMultiChartIndcr() {
    BeforeDestroy();
    delete fChart;
    fChart = nullptr;
}

std::shared_ptr<IHistoryEnabled> TMultiChartIndcr::HistoryEnabled() { return Find<IHistoryEnabled>(InterfaceContainer()); }

ICustomXMLPropertyRecordsPtr TMultiChartIndcr::CagesRecords() { return Prop(QStringLiteral("cages"))->Records(); }

// Prefers a timer offered by the interface container and creates its own if there is none. The
// choice is made at first use and then kept.
ILyxTimer& TMultiChartIndcr::Timer() {
    if (!fTimer) fTimer = Find<ILyxTimer>(InterfaceContainer());
    if (!fTimer) fTimer = CreateLyxTimer();
    return *fTimer;
}

// Replaces the followed parameter and its subscription together; null stops following. With the
// Sync call type HorzParamEvent runs within the event's own call.
void TMultiChartIndcr::SetHorzParam(const std::shared_ptr<IParameter>& aValue) {
    FollowObject<IParameter>(
        fHorzParam, fHorzParamSub, aValue, Subscriber(), [this](const IEventPtr<IParameter>& aEvent) { HorzParamEvent(aEvent); },
        TCallType::Sync);
}

// A deleted parameter is let go at once, while the setting that names it is cleared in the main
// thread. After a replacement the new object is followed and the setting is left alone; an event
// without a new object ends the following.
void TMultiChartIndcr::HorzParamEvent(const IEventPtr<IParameter>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_DELETE) {
        SetHorzParam(nullptr);
        InMainThread([this] { Prop(QStringLiteral("horz\\param"))->ClearValue(); });
    } else if (aEvent->Code() == EVENT_CODE_REPLACE) {
        const auto replace = std::dynamic_pointer_cast<TReplaceEvent<IParameter>>(aEvent);
        SetHorzParam(replace ? replace->NewObject() : nullptr);
    }
}

// ---- life ----------------------------------------------------------------------------

void TMultiChartIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    const ICustomXMLPropertyPtr cages = Props()->NewProperty(QStringLiteral("cages"), QStringLiteral("cs"), cpetPage, QStringLiteral("Наборы графиков"));
    cages->SetNeedRecords(true);
    cages->Records()->SetPropertiesClass(PropertiesClassOf<TMultiChartIndcrCagesProps>());
    // Record events carry the record concerned; one without it gives CagesRecordsEvent nothing to
    // work on and is skipped.
    cages->Records()->Events()->SubscribeDataFunc(Subscriber(), [this](const auto& aEvent) {
        const auto data = aEvent->Data();
        if (const ICustomXMLPropertyRecordItemPtr record = data ? data->Value() : nullptr) CagesRecordsEvent(aEvent->Code(), record);
    });
    const ICustomXMLPropertiesPtr horz =
        Props()->NewProperty(QStringLiteral("horz"), QStringLiteral("h"), cpetPage, QStringLiteral("По горизонтали"))->Properties();
    // The picker reads and sets the followed parameter through these two functions. The "param"
    // setting itself is used as a name in DoLoad, to find the parameter again.
    SetParameterPicker(
        horz->NewProperty(QStringLiteral("param"), QStringLiteral("p"), cpetCustomDialog, QStringLiteral("Параметр")),
        [this] { return HorzParam(); }, [this](const std::shared_ptr<IParameter>& aChosen) { SetHorzParam(aChosen); });
    // The width of the visible window in units of the horizontal parameter: with 100 a new cage
    // shows 0 to 100.
    horz->NewProperty(QStringLiteral("scale"), QStringLiteral("s"), cpetEditNumber, QStringLiteral("Масштаб"))->SetValue(QStringLiteral("100"));
    // Kept with the dashboard; nothing depends on it.
    horz->NewProperty(QStringLiteral("points"), QStringLiteral("pt"), cpetEditNumber, QStringLiteral("Точек в секунде"))->SetValue(QStringLiteral("10"));
}

void TMultiChartIndcr::DoCreate() {
    TIndicatorCustomControl::DoCreate();
    fChartPointerMoving = false;
    const auto mode = WorkMode();
    // The pointer line, and with it moving through the recording by mouse, belongs to view mode.
    // WorkModeChanged works this out again on each change.
    fXPosVisible = mode && mode->Current() == wmView;
    fXLines.clear();
    // -1 means that no record chosen with the keys is waiting to be passed on.
    fNewDataIndexCurrent = -1;
    DataIndex()->Events()->SubscribeFunc(Subscriber(), [this](const IEventPtr<IDataIndexProvider>& aEvent) { DataIndexEvent(aEvent); });
}

void TMultiChartIndcr::DoDestroy() {
    TIndicatorCustomControl::DoDestroy();
    // Uses the field and not Timer(), which would look up or create a timer just to cancel
    // nothing.
    if (fTimer) fTimer->Cancel(kDataIndexMoveTimer);
    UnfollowObject(fHorzParam, fHorzParamSub);
    // fLoad is emptied first, so a result already on its way to LoadRead no longer matches and is
    // ignored.
    if (const std::shared_ptr<TLoad> load = std::exchange(fLoad, nullptr)) {
        // Set before the wait: the read loops look at it every kLoadCancelCheck records, so the
        // wait does not last for the whole history.
        load->Cancelled = true;
        // The read touches nothing of the indicator; waiting only keeps it
        // from outliving the tab's parameters' users.
        RunLogged([&] { load->Task->Wait(); });
    }
}

void TMultiChartIndcr::DoLoad() {
    TIndicatorCustomControl::DoLoad();
    // The setting holds the parameter's name. An empty name or a container without a parameter
    // list means no horizontal parameter, and UpdatePoints then reads nothing.
    const QString name = Prop(QStringLiteral("horz\\param"))->Value();
    const auto parameters = Find<IParametersList>(InterfaceContainer());
    SetHorzParam(parameters && !name.isEmpty() ? parameters->FindByName(name) : nullptr);
    RebuildCages();
}

void TMultiChartIndcr::DoIndicatorUpdate() {
    TIndicatorCustomControl::DoIndicatorUpdate();
    RebuildCages();
}

void TMultiChartIndcr::DoLoadCustomize() {
    TIndicatorCustomControl::DoLoadCustomize();
    // Comes before the heights, because cages the user added must exist before their saved size
    // can be applied.
    RebuildCages();
    TChartAxesCageList& cages = fChart->CageList();
    cages.BeginUpdate();
    for (int i = 0; i < cages.Count(); ++i) {
        const ICustomXMLPropertyRecordItemPtr record = RecordOfData(cages.Items(i)->Data());
        const auto props = record ? std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(record->Props()) : nullptr;
        double height = 0;
        // A cage without a saved height keeps the size it has. The sizes are recalculated once,
        // after all of them are set.
        if (props && SettingNumber(props->VertHeight(), height)) cages.Items(i)->SetVertSizePercent(height);
    }
    cages.EndUpdate();
    cages.RecalcVerSizes();
}

void TMultiChartIndcr::Init() {
    TIndicatorCustomControl::Init();
    setFocusPolicy(Qt::StrongFocus);
    // The points come back with the next data index events.
    ClearPoints();
}

void TMultiChartIndcr::WorkModeChanged() {
    TIndicatorCustomControl::WorkModeChanged();
    const auto mode = WorkMode();
    fXPosVisible = mode && mode->Current() == wmView;
    fChart->Invalidate();
    // On entering view mode with a recording present, series that lag behind are caught up and the
    // window is moved to the current record.
    if (fXPosVisible && DataIndex()->Count() > 0) Mark(kPendingPoints | kPendingFollow);
}

void TMultiChartIndcr::StyleApplied() {
    // During an update there is nothing to do here: DoIndicatorUpdate goes through RebuildCages,
    // which applies the style at its end.
    if (Destroying() || IsUpdating()) return;
    ApplyStyle();
    Redraw();
}

void TMultiChartIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TIndicatorCustomControl::DoPropValueChanged(aProp, aRedraw);
    // The scale changes the width of the windows and no cage or series, so it takes its own short
    // way instead of a rebuild.
    if (aProp == Prop(QStringLiteral("horz\\scale"))) {
        ScaleChanged();
        return;
    }
    // A setting of a cage record (or of a series under it) changed.
    const ICustomXMLPropertyPtr cages = Prop(QStringLiteral("cages"));
    // Climbs from the changed setting towards the root. A series colour goes from the series'
    // settings to the "series" property, then to the cage's settings and on to "cages", where the
    // rebuild starts. Settings outside that list reach a tree without a parent and end the loop.
    for (ICustomXMLPropertiesPtr tree = aProp->Owner(); tree;) {
        const ICustomXMLPropertyPtr parent = tree->Parent();
        if (!parent) break;
        if (parent == cages) {
            RebuildCages();
            return;
        }
        tree = parent->Owner();
    }
}

// Adding a record makes no cage yet; RebuildCages does that. Deleting one removes its cage at
// once, and the other cages keep their points.
void TMultiChartIndcr::CagesRecordsEvent(int32_t aCode, const ICustomXMLPropertyRecordItemPtr& aRecord) {
    if (aCode == EVENT_CODE_ADD) {
        // A cage of the user's own takes series of the user's own too.
        if (const auto props = std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(aRecord->Props()); props && aRecord->CustomizeAdded())
            props->SeriesRecords()->SetCanCustomizeAdd(true);
    } else if (aCode == EVENT_CODE_DELETE) {
        if (TChartAxesCage* cage = FindCage(aRecord)) {
            fChart->CageList().Remove(cage);
            fChart->Invalidate();
        }
    }
}

// ---- cages and series ------------------------------------------------------------------

TChartAxesCage* TMultiChartIndcr::FindCage(const ICustomXMLPropertyRecordItemPtr& aRecord) const {
    // Cages are matched by the identity of their record, so two cages with equal settings are
    // never mixed up. Null means the record has no cage yet.
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i)
        if (SameObject(cages.Items(i)->Data(), aRecord)) return cages.Items(i);
    return nullptr;
}

// Adds what the records have and the chart lacks. Existing cages and series stay, with their
// points and horizontal windows, so this can run after every change of a setting. Vertical ranges
// and colours are applied anew each time.
void TMultiChartIndcr::RebuildCages() {
    // A setting written while building (a new record's defaults) comes back here.
    if (fRebuilding) return;
    fRebuilding = true;
    // New cages shift the heights of the others. With the callback left on, SaveCageHeights would
    // store those heights as if the user had chosen them.
    const TChart::TNotifyEvent repos = fChart->OnCagesRepos();
    fChart->SetOnCagesRepos(nullptr);
    // Runs on every way out, exceptions included; otherwise fRebuilding would stay set and block
    // later rebuilds.
    const auto restore = qScopeGuard([&] {
        fChart->SetOnCagesRepos(repos);
        fRebuilding = false;
    });
    const IIndicatorStylesPtr style = Style();
    double scale = 0;
    const bool hasScale = SettingNumber(Prop(QStringLiteral("horz\\scale")), scale);
    bool newSeries = false;
    for (const ICustomXMLPropertyRecordItemPtr& record : CagesRecords()->ToArray()) {
        const auto props = std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(record->Props());
        if (!props || record->CustomizeDeleted()) continue;
        TChartAxesCage* cage = FindCage(record);
        if (!cage) {
            cage = fChart->CageList().NewCage();
            cage->SetData(record);
            // Just for a new cage: an existing one may have been scrolled or moved to a later
            // record, and its window must not jump back to the start.
            if (hasScale) cage->HorizAxis()->SetMinMax(0, scale);
            cage->SetOnVertAxisClick([this](TChartAxesCage* aCage) { VertAxisClick(aCage); });
            cage->SetOnHorzAxisClick([this](TChartAxesCage* aCage) { HorzAxisClick(aCage); });
        }
        double min = 0, max = 0;
        // Applied to old and new cages alike, and skipped when either bound is not a number.
        if (SettingNumber(props->VertMin(), min) && SettingNumber(props->VertMax(), max)) cage->VertAxis()->SetMinMax(min, max);
        for (const ICustomXMLPropertyRecordItemPtr& seriesRecord : props->SeriesRecords()->ToArray()) {
            if (seriesRecord->CustomizeDeleted()) continue;
            bool found = false;
            // A series is recognised by its record, as cages are, so repeated rebuilds do not add
            // it twice.
            for (int k = 0; k < cage->SeriesCount() && !found; ++k) found = SameObject(cage->Series(k)->Data(), seriesRecord);
            if (found) continue;
            const TChartSeriesPtr series = cage->NewSeries();
            series->SetData(seriesRecord);
            const auto seriesProps = std::dynamic_pointer_cast<TMultiChartIndcrSeriesProps>(seriesRecord->Props());
            const std::shared_ptr<IParameter> param = seriesProps ? seriesProps->Param() : nullptr;
            // A series without a parameter is still created, so its place shows in the chart;
            // UpdatePoints passes over it.
            series->SetTitle(param ? param->Name() : QStringLiteral("?"));
            const TColor color = SeriesStyleColor(style, *series);
            // Black stands in when the style has no colour for the series. ApplyStyle replaces it
            // as soon as a style does.
            series->SetColor(IsPaintColor(color) ? color : clBlack);
            newSeries = true;
        }
    }
    // Makes a cage active after the first build and keeps the user's choice on later ones.
    if (!fChart->ActiveCage()) fChart->ActivateNextCage();
    ApplyStyle();
    // A series added to a recording that is there already gets its points.
    if (newSeries && IsLoaded() && DataIndex()->Count() > 0) Mark(kPendingPoints);
}

void TMultiChartIndcr::ApplyStyle() {
    const IIndicatorStylesPtr style = Style();
    // Another class of styles does not have the colours asked for below, so the chart keeps its
    // present look.
    if (!dynamic_cast<TMultiChartIndcrStyles*>(style.get())) return;
    const TColor background = StyleColor(style, QStringLiteral("bg"));
    const TColor highlight = StyleColor(style, QStringLiteral("hlc"));
    const TColor text = StyleColor(style, QStringLiteral("fg"));
    const TColor axis = StyleColor(style, QStringLiteral("axis"));
    const TColor grid = StyleColor(style, QStringLiteral("grid"));
    if (IsPaintColor(background)) fChart->SetColor(background);
    if (IsPaintColor(highlight)) fChart->SetHighlightColor(highlight);
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i) {
        StyleAxis(cages.Items(i)->VertAxis(), axis, grid, text);
        StyleAxis(cages.Items(i)->HorizAxis(), axis, grid, text);
    }
    for (int i = 0; i < fChart->SeriesCount(); ++i) {
        TChartSeries* series = fChart->Series(i);
        const TColor color = SeriesStyleColor(style, *series);
        // Without a usable colour the series keeps the one it has, which may be the black from
        // RebuildCages.
        if (IsPaintColor(color)) series->SetColor(color);
    }
}

// Called when the chart reports that its cages were laid out anew. Heights are stored as
// percentages, and DoLoadCustomize gives them back to the cages.
void TMultiChartIndcr::SaveCageHeights() {
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i) {
        const ICustomXMLPropertyRecordItemPtr record = RecordOfData(cages.Items(i)->Data());
        const auto props = record ? std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(record->Props()) : nullptr;
        if (!props) continue;
        const ICustomXMLPropertyPtr height = props->VertHeight();
        const TUpdateScope update(*height);
        height->SetAsFloat(cages.Items(i)->VertSizePercent());
    }
}

// Changes nothing for a record that has no cage yet; RebuildCages gives such a cage its range when
// it makes it.
void TMultiChartIndcr::SetCageVertRange(const ICustomXMLPropertyRecordItemPtr& aRecord, double aMin, double aMax) {
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i)
        if (SameObject(cages.Items(i)->Data(), aRecord)) cages.Items(i)->VertAxis()->SetMinMax(aMin, aMax);
}

void TMultiChartIndcr::ScaleChanged() {
    double scale = 0;
    // A window needs a width: a scale that is none leaves the windows as they are.
    if (!SettingNumber(Prop(QStringLiteral("horz\\scale")), scale) || scale <= 0) return;
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i) {
        TChartAxis* axis = cages.Items(i)->HorizAxis();
        const double max = axis->Maximum();
        // The right edge stays and the left one moves: a window from 40 to 140 becomes 90 to 140
        // with a scale of 50. The newest visible values thus remain in view.
        axis->SetMinMax(max - scale, max);
    }
    // The visible range changed: followers (the tracker's gate) take it.
    if (cages.Count() > 0) Events()->Call(EVENT_CODE_CHART_SCROLL);
}

void TMultiChartIndcr::VertAxisClick(TChartAxesCage* aCage) {
    const ICustomXMLPropertyRecordItemPtr record = RecordOfData(aCage->Data());
    const auto props = record ? std::dynamic_pointer_cast<TMultiChartIndcrCagesProps>(record->Props()) : nullptr;
    if (!props) return;
    // Maximum first, in the same order as the captions and as the results are read back below.
    QStringList values{props->VertMax()->Value(), props->VertMin()->Value()};
    if (!InputQuery(QStringLiteral("График: ") + props->DisplayText(), {QStringLiteral("Максимум"), QStringLiteral("Минимум")}, values))
        return;
    // Both texts are stored as the user's own settings, even if they are not numbers;
    // SettingNumber then keeps them away from the axis. The bounds are written one after the
    // other, so going from 0..100 to 200..300 can pass through 0..300.
    SetCustomizedValue(props->VertMax(), values.value(0));
    SetCustomizedValue(props->VertMin(), values.value(1));
}

void TMultiChartIndcr::HorzAxisClick(TChartAxesCage* aCage) {
    const TChartAxesCageList& cages = fChart->CageList();
    // Only the lowest entry of the list, the last cage, reacts. The count is tested first because
    // the index would be -1 without cages.
    if (cages.Count() == 0 || cages.Items(cages.Count() - 1) != aCage) return;
    const ICustomXMLPropertyPtr scale = Prop(QStringLiteral("horz\\scale"));
    QString value = scale->Value();
    // Writing the setting is enough: its change comes back through DoPropValueChanged to
    // ScaleChanged, which resizes the windows of all cages.
    if (InputQuery(QStringLiteral("Изменение масштаба по оси Х"), QStringLiteral("Масштаб"), value)) SetCustomizedValue(scale, value);
}

// ---- the data index ----------------------------------------------------------------------

void TMultiChartIndcr::DataIndexEvent(const IEventPtr<IDataIndexProvider>& aEvent) {
    // A mere change of the current record moves the window and pointer. Points are read at the
    // complete event, and a clear drops the old ones first.
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE: Mark(kPendingFollow); break;
    case EVENT_CODE_CLEAR: Mark(kPendingReset | kPendingFollow); break;
    case kEventCodeDataIndexComplete: Mark(kPendingPoints | kPendingFollow); break;
    default: break;
    }
}

// The bits are set before the step is requested, so the step that runs finds them. Several marks
// made before it runs are handled together: after three completed records one UpdatePoints catches
// up on all three.
void TMultiChartIndcr::Mark(unsigned aPending) {
    fPending.fetch_or(aPending);
    fPendingStep.Request([this](std::function<void()> aStep) { InMainThread(std::move(aStep)); }, [this] { DoPending(); });
}

void TMultiChartIndcr::DoPending() {
    // A mark made while the marks are taken is taken by the loop below.
    if (fDoingPending || Destroying()) return;
    fDoingPending = true;
    const auto done = qScopeGuard([this] { fDoingPending = false; });
    // The exchange takes the marks and resets them in one operation, so a mark from another thread
    // is either in this round or left for the next.
    for (unsigned pending = fPending.exchange(0); pending != 0; pending = fPending.exchange(0)) {
        // The order counts. Old points go before new ones are read, or the catch-up would start
        // behind records that no longer exist; following comes last because it looks up the
        // current record's X among the points.
        if (pending & kPendingReset) ClearPoints();
        if (pending & kPendingPoints) UpdatePoints();
        FollowDataIndex();
        // Listeners hear of changed points once per round, after the window has moved, so they see
        // both in their final state.
        if (std::exchange(fPointsChanged, false)) Events()->Call(EVENT_CODE_CHART_RELOAD);
    }
}

// Also cancels the load in progress and forgets the request to repeat it. With the series empty,
// the next catch-up starts at record 0.
void TMultiChartIndcr::ClearPoints() {
    // A catch-up still being read belongs to the records that are gone.
    if (const std::shared_ptr<TLoad> load = std::exchange(fLoad, nullptr)) load->Cancelled = true;
    fLoadAgain = false;
    for (int i = 0; i < fChart->SeriesCount(); ++i) fChart->Series(i)->Clear();
    // The gaps were those of the records that are gone.
    fXLines.clear();
    fPointsChanged = true;
}

// True when points were read and appended within this call. False covers both nothing to do and a
// load that was handed to the pool or is still being read there.
bool TMultiChartIndcr::UpdatePoints() {
    if (fLoad) {
        // The load being read goes on from where it began; the rest after it.
        fLoadAgain = true;
        return false;
    }
    const int32_t count = DataIndex()->Count();
    const std::shared_ptr<IParameter> horz = HorzParam();
    if (count <= 0 || !horz) return false;
    auto load = std::make_shared<TLoad>();
    load->Horz = horz;
    load->Last = count - 1;
    // Starts at the newest record and is lowered to the earliest start among the parts, so the
    // horizontal history is read once for the longest gap.
    load->First = load->Last;
    for (int i = 0; i < fChart->SeriesCount(); ++i) {
        const TChartSeriesPtr series = fChart->SeriesPtr(i);
        const int n = series->Count();
        // Up to date; a series ahead of the recording is not put back.
        if (n > 0 && series->Tag(n - 1) >= load->Last) continue;
        const auto props = SeriesPropsOf(*series);
        const std::shared_ptr<IParameter> param = props ? props->Param() : nullptr;
        if (!param) continue;
        // Continues after the last point's data index. With a last tag of 41 and a newest record
        // of 44 the start is 42: records 42 and 43 come from the history, 44 from the current
        // value.
        const int32_t start = n == 0 ? 0 : series->Tag(n - 1) + 1;
        load->First = std::min(load->First, start);
        load->Parts.push_back({.Series = series, .Param = param, .Start = start, .Count = n, .NewestY = param->Data()->AsFloat(), .Y = {}});
    }
    if (load->Parts.empty()) return false;
    // The newest values of X and of the series are taken here, in the same pass, so they belong
    // together even if a pool task reads the rest later.
    const IOrnDataProviderPtr newestX = horz->Data();
    load->NewestX = newestX->AsFloat();
    load->NewestXText = newestX->AsString();
    const auto [className, displayText] = GetIdentTexts();
    GetLogger()->Debug(QStringLiteral("data_index: %d, HorzParam: %.3f (%s)"), {load->Last, load->NewestX, load->NewestXText},
                       {className, displayText});
    // A small load is cheaper to read directly than to hand over. Texts for the log are collected
    // here alone, where there are few records.
    if (load->Reads() <= kBackgroundReads) {
        load->KeepTexts = LogLevelOn(TLogTypeCode::Debug);
        load->Read(false);
        AppendLoad(*load, true);
        return true;
    }
    // Many records: read in a pool task; the points are appended when it is done.
    fLoad = load;
    // Travels with the task instead of the indicator itself, so the call back to the main thread
    // is tied to the indicator's subscriber.
    const std::weak_ptr<ISubscriberInfo> guard = Subscriber();
    // The task holds its load only while it runs (the load holds the task).
    load->Task = TTask::Run([this, weak = std::weak_ptr<TLoad>(load), guard] {
        // Empty if the load was dropped before the task began. Once locked, the load lives until
        // LoadRead has been called with it.
        const std::shared_ptr<TLoad> read = weak.lock();
        if (!read || read->Cancelled) return;
        read->Read(true);
        RunInMainThread(guard, [this, read] {
            if (!Destroying()) LoadRead(read);
        });
    });
    return false;
}

void TMultiChartIndcr::LoadRead(const std::shared_ptr<TLoad>& aLoad) {
    // A reset has dropped it meanwhile.
    if (fLoad != aLoad) return;
    // Freed before appending, so the mark below can lead to a new load at once.
    fLoad = nullptr;
    AppendLoad(*aLoad, false);
    // The mark also makes DoPending report the changed points, since AppendLoad just sets a flag
    // for that. Points are asked for again if records were completed during the read.
    Mark(std::exchange(fLoadAgain, false) ? kPendingFollow | kPendingPoints : unsigned{kPendingFollow});
}

void TMultiChartIndcr::AppendLoad(const TLoad& aLoad, bool aLogPoints) {
    const auto [className, displayText] = GetIdentTexts();
    // Nothing was appended, so the series still end where they did and the next catch-up tries the
    // same records again.
    if (!aLoad.Error.isEmpty()) {
        GetLogger()->Error(QStringLiteral("Ошибка чтения истории: %s"), {aLoad.Error}, {className, displayText});
        return;
    }
    if (aLoad.Cancelled) return;
    const bool log = aLogPoints && aLoad.KeepTexts;
    int64_t appended = 0;
    for (const TLoad::TPart& part : aLoad.Parts) {
        const TChartSeriesPtr series = part.Series.lock();
        // Emptied or changed meanwhile: the next step starts it afresh.
        if (!series || series->Count() != part.Count) continue;
        const QString name = part.Param->Name();
        TChartPoints& points = series->MutablePoints();
        // Room for the part's records, the newest included, and for a break at each gap of the
        // load. Starting at 42 with 44 as the newest record gives three points plus the gaps.
        points.Reserve(points.Count() + aLoad.Last - part.Start + 1 + static_cast<int>(aLoad.XLines.size()));
        // The gaps cover the whole load, which may begin before this part. The search skips those
        // before its start; from there breakBefore moves on in step with the ascending indices.
        auto pause = std::lower_bound(aLoad.XLines.begin(), aLoad.XLines.end(), part.Start);
        // No line joins the records on either side of a pause: a point
        // without a value breaks it, at the X (and with the data index) of
        // the record before, so the points stay in X and data-index order.
        const auto breakBefore = [&](int32_t aDataIndex) {
            if (pause == aLoad.XLines.end() || *pause != aDataIndex) return;
            ++pause;
            // With points up to record 42 at X 10.0 and a gap at 43, this adds an empty point at
            // 10.0 with tag 42, then 43 follows as a normal point. A series still without points
            // has nothing to separate and gets none.
            if (const int n = points.Count(); n > 0) points.AddNull(points.X(n - 1), points.Tag(n - 1));
        };
        for (int32_t i = part.Start; i < aLoad.Last; ++i) {
            const double x = aLoad.X[static_cast<size_t>(i - aLoad.First)];
            const double y = part.Y[static_cast<size_t>(i - part.Start)];
            if (log)
                GetLogger()->Debug(QStringLiteral("(prev) di= %d | x= %.3f (%s) | y= %f"),
                                   {i, x, aLoad.XTexts[static_cast<size_t>(i - aLoad.First)], y}, {className, displayText, name});
            breakBefore(i);
            points.Add(x, y, i);
        }
        if (log)
            GetLogger()->Debug(QStringLiteral("di= %d | x= %.3f (%s) | y= %f"), {aLoad.Last, aLoad.NewestX, aLoad.NewestXText, part.NewestY},
                               {className, displayText, name});
        // The newest record is appended last and is always a real point, so the last tag tells the
        // next UpdatePoints how far the series has come.
        breakBefore(aLoad.Last);
        points.Add(aLoad.NewestX, part.NewestY, aLoad.Last);
        // The points were changed directly through MutablePoints, so the series is told once,
        // after all of them are in.
        series->PointsChanged();
        appended += aLoad.Last - part.Start + 1;
    }
    if (!aLogPoints)
        GetLogger()->Debug(QStringLiteral("Прочитано из истории: %d записей, %d точек"), {aLoad.Last - aLoad.First, appended},
                           {className, displayText});
    for (const QString& text : aLoad.XLineTexts) GetLogger()->Debug(QStringLiteral("xlines: %s"), {text}, {className, displayText});
    // Kept in order, each once: a load that starts a series afresh tests
    // records that an earlier one tested.
    for (const int32_t index : aLoad.XLines)
        if (const auto at = std::lower_bound(fXLines.begin(), fXLines.end(), index); at == fXLines.end() || *at != index)
            fXLines.insert(at, index);
    fPointsChanged = true;
}

// Shifts each window just far enough to show the current record, keeping its width. From 0..100 an
// X of 130 gives 30..130, and going back to 20 then gives 20..120. Without points the value is 0,
// so after a reset the windows return to where 0 is visible.
void TMultiChartIndcr::FollowDataIndex() {
    const double x = GetValueForDataIndex(DataIndex()->GetCurrent());
    bool moved = false;
    const TChartAxesCageList& cages = fChart->CageList();
    for (int i = 0; i < cages.Count(); ++i) {
        TChartAxis* axis = cages.Items(i)->HorizAxis();
        const double min = axis->Minimum(), max = axis->Maximum(), width = max - min;
        if (x < min) axis->SetMinMax(x, x + width);
        else if (x > max) axis->SetMinMax(x - width, x);
        else continue;
        moved = true;
    }
    // When no window moved, the chart is still redrawn, because the pointer line now belongs to
    // another record.
    if (moved) Events()->Call(EVENT_CODE_CHART_SCROLL);
    else fChart->Invalidate();
}

void TMultiChartIndcr::Scrolled() { Events()->Call(EVENT_CODE_CHART_SCROLL); }

// ---- values and data indices ----------------------------------------------------------------

namespace {

// This one series stands for the recording in both directions, from data index to X and back. Null
// without a cage or without a series in the first one.
const TChartSeries* FirstCageSeries(const TMultiChart2& aChart) {
    const TChartAxesCageList& cages = aChart.CageList();
    if (cages.Count() == 0 || cages.Items(0)->SeriesCount() == 0) return nullptr;
    return cages.Items(0)->Series(0);
}

} // namespace

double TMultiChartIndcr::GetValueForDataIndex(int32_t aDataIndex) const {
    const TChartSeries* series = FirstCageSeries(*fChart);
    if (!series || series->Count() == 0) return 0;
    const int n = series->Count();
    // An index beyond the points read so far gives the last known X, so the pointer waits at the
    // end while a load is still running.
    if (aDataIndex > series->Tag(n - 1)) return series->X(n - 1);
    // Points are kept in data-index order.
    const std::span<const int32_t> tags = series->Points().Tags();
    // Finds the first of equal tags. A break shares its tag with the record before it but comes
    // after it, so the real point is found. An index that has no point gives 0.
    const auto it = std::lower_bound(tags.begin(), tags.end(), aDataIndex);
    return it != tags.end() && *it == aDataIndex ? series->X(static_cast<int>(it - tags.begin())) : 0;
}

// Gives the data index of the point nearest to aValue, or -1 without points; values right of the
// last point give the last record.
int32_t TMultiChartIndcr::GetDataIndexForValue(double aValue) const {
    const TChartSeries* series = FirstCageSeries(*fChart);
    if (!series || series->Count() == 0) return -1;
    const int n = series->Count();
    if (aValue > series->X(n - 1)) return series->Tag(n - 1);
    const std::span<const double> xs = series->Points().XValues();
    // The first point at or right of aValue; X out of order is searched point by point.
    const auto it = series->Points().Sorted() ? std::lower_bound(xs.begin(), xs.end(), aValue)
                                              : std::find_if(xs.begin(), xs.end(), [aValue](double aX) { return aValue <= aX; });
    // The limit keeps the index valid when the search reaches the end, as it does for a NaN in the
    // point by point search.
    const int i = std::min(static_cast<int>(it - xs.begin()), n - 1);
    // Compares the distances to both neighbours. Between 1.0 and 2.0 the value 1.4 goes to the
    // left point and 1.6 to the right; exactly 1.5 goes to the right.
    if (i == 0 || aValue - xs[static_cast<size_t>(i - 1)] >= xs[static_cast<size_t>(i)] - aValue) return series->Tag(i);
    return series->Tag(i - 1);
}

// ---- the pointer line -----------------------------------------------------------------------

void TMultiChartIndcr::ChartAfterDraw(QPainter& aPainter) {
    // The lines are placed along the horizontal axis of the last cage's first series, so without
    // that series nothing is drawn.
    const TChartAxesCageList& cages = fChart->CageList();
    if (cages.Count() == 0) return;
    const TChartAxesCage* last = cages.Items(cages.Count() - 1);
    if (last->SeriesCount() == 0 || !last->Series(0)->HorizAxis()) return;
    const TChartSeries& series = *last->Series(0);
    const TChartAxis& axis = *series.HorizAxis();
    // The gaps are kept as data indices and turned into X at each drawing. They are shown in every
    // mode, the pointer line in view mode alone.
    for (const int32_t index : fXLines)
        fChart->DrawPointerLine(aPainter, axis, GetValueForDataIndex(index), {.Color = clTeal, .Width = 1, .Style = TChartPenStyle::Dot});
    if (!fXPosVisible) return;
    // A record chosen with the keys takes precedence until it is committed, so the line answers
    // each key press although the provider has not moved yet.
    const int32_t index = fNewDataIndexCurrent >= 0 ? fNewDataIndexCurrent : DataIndex()->GetCurrent();
    fChart->DrawPointerLine(aPainter, axis, GetValueForDataIndex(index), {.Color = clOlive, .Width = series.PenWidth()});
}

namespace {

// A chart mouse event as the indicator's own, for its hint, menu and click.
void ForwardChartMouse(TIndicatorCustomControl& aIndicator, QWidget* aChart, QEvent::Type aType, const TChartMouseEvent& aEvent,
                       void (TIndicatorCustomControl::*aHandler)(QWidget*, QMouseEvent*)) {
    // Rebuilds a Qt event from the chart's own, with the global position worked out from the chart
    // widget, since the handlers take a QMouseEvent.
    QMouseEvent event(aType, QPointF(aEvent.Pos), QPointF(aChart->mapToGlobal(aEvent.Pos)), aEvent.Button, aEvent.Buttons,
                      aEvent.Modifiers);
    (aIndicator.*aHandler)(aChart, &event);
}

} // namespace

void TMultiChartIndcr::ChartMouseDown(const TChartMouseEvent& aEvent) {
    // In view mode a left press inside the plot area grabs the pointer line and is not passed on.
    // Other presses go to the indicator as usual.
    if (aEvent.Button == Qt::LeftButton && fXPosVisible && fChart->CageList().Count() > 0 && fChart->ChartRect().contains(aEvent.Pos)) {
        fChartPointerMoving = true;
        SetDataIndexFromX(aEvent.Pos.x());
        return;
    }
    ForwardChartMouse(*this, fChart, QEvent::MouseButtonPress, aEvent, &TIndicatorCustomControl::ChildMouseDown);
}

void TMultiChartIndcr::ChartMouseMove(const TChartMouseEvent& aEvent) {
    // Movement outside the plot area still counts while the button is held; SetDataIndexFromX
    // limits the result to existing records.
    if (fChartPointerMoving) SetDataIndexFromX(aEvent.Pos.x());
}

void TMultiChartIndcr::ChartMouseUp(const TChartMouseEvent& aEvent) {
    fChartPointerMoving = false;
    ForwardChartMouse(*this, fChart, QEvent::MouseButtonRelease, aEvent, &TIndicatorCustomControl::ChildMouseUp);
}

void TMultiChartIndcr::SetDataIndexFromX(int aX) {
    const TChartAxesCageList& cages = fChart->CageList();
    const std::shared_ptr<IDataIndexProvider> provider = DataIndex();
    const int32_t count = provider->Count();
    if (cages.Count() == 0 || count <= 0) return;
    // The pointer held by the mouse wins over a record chosen with keys.
    fNewDataIndexCurrent = -1;
    Timer().Cancel(kDataIndexMoveTimer);
    // Uses the axis of the first cage, as GetDataIndexForValue searches the series of that cage.
    const int32_t index = GetDataIndexForValue(cages.Items(0)->HorizAxis()->PixelToValue(aX));
    // Without points the search gives -1, which becomes record 0. The count was tested above
    // because clamp needs a lower limit no greater than the upper one.
    provider->SetCurrent(std::clamp(index, 0, count - 1));
}

// Shows the new position at once but passes it to the data index provider only after a delay. The
// target is limited to the recording: with 100 records, 105 becomes 99.
void TMultiChartIndcr::MoveDataIndex(int32_t aTo) {
    const int32_t count = DataIndex()->Count();
    if (count <= 0) return;
    fNewDataIndexCurrent = std::clamp(aTo, 0, count - 1);
    fChart->Invalidate();
    const std::weak_ptr<ISubscriberInfo> guard = Subscriber();
    Timer().Run(
        kDataIndexMoveTimer,
        [this, guard] {
            // The guard is tested first, because Destroying() already needs a living object.
            if (guard.lock() && !Destroying()) CommitDataIndexMove();
        },
        kDataIndexMoveDelay, false);
}

void TMultiChartIndcr::CommitDataIndexMove() {
    if (fNewDataIndexCurrent < 0) return;
    // Cleared before SetCurrent, so whatever the change sets off already sees the provider's index
    // as the one that counts.
    const int32_t index = std::exchange(fNewDataIndexCurrent, -1);
    DataIndex()->SetCurrent(index);
}

void TMultiChartIndcr::keyPressEvent(QKeyEvent* aEvent) {
    // Qt does not support exceptions that leave an event handler, so the whole handling runs
    // inside the guard.
    RunGuarded([&] {
        const bool shift = aEvent->modifiers().testFlag(Qt::ShiftModifier);
        const auto mode = WorkMode();
        if (mode && mode->Current() == wmView) {
            int32_t step = 0;
            bool absolute = false;
            int32_t to = 0;
            switch (aEvent->key()) {
            // Arrows move by one record and Page Up or Page Down by ten; Shift makes each ten
            // times as far.
            case Qt::Key_Left: step = shift ? -10 : -1; break;
            case Qt::Key_Right: step = shift ? 10 : 1; break;
            case Qt::Key_PageUp: step = shift ? -100 : -10; break;
            case Qt::Key_PageDown: step = shift ? 100 : 10; break;
            // The target stays at its initial 0, the first record.
            case Qt::Key_Home: absolute = true; break;
            case Qt::Key_End:
                absolute = true;
                to = DataIndex()->Count() - 1;
                break;
            default: break;
            }
            if (step != 0 || absolute) {
                // Steps add up from a choice still waiting: from record 50, three quick presses of
                // Right lead to 53, even while the provider is still at 50.
                if (!absolute) to = (fNewDataIndexCurrent >= 0 ? fNewDataIndexCurrent : DataIndex()->GetCurrent()) + step;
                MoveDataIndex(to);
                aEvent->accept();
                return;
            }
        }
        // The cages can be changed in every work mode, unlike the moves above.
        if (aEvent->key() == Qt::Key_Up) fChart->ActivatePrevCage();
        else if (aEvent->key() == Qt::Key_Down) fChart->ActivateNextCage();
        else {
            // A key not used here goes to the base class, which also decides whether the event is
            // accepted.
            TIndicatorCustomControl::keyPressEvent(aEvent);
            return;
        }
        aEvent->accept();
    });
}

void TMultiChartIndcr::focusInEvent(QFocusEvent* aEvent) {
    TIndicatorCustomControl::focusInEvent(aEvent);
    // Asks the widget for its actual state after the base class has handled the event, and the
    // chart's mark follows that.
    fChart->SetInFocus(hasFocus());
}

void TMultiChartIndcr::focusOutEvent(QFocusEvent* aEvent) {
    TIndicatorCustomControl::focusOutEvent(aEvent);
    fChart->SetInFocus(hasFocus());
}

void TMultiChartIndcr::resizeEvent(QResizeEvent* aEvent) {
    TIndicatorCustomControl::resizeEvent(aEvent);
    // The chart is in no layout, so its size has to follow the indicator by hand.
    fChart->setGeometry(rect());
}

} // namespace dunel
