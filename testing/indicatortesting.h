#pragma once
// For the tests of indicators (this library's and the libraries above):
//   - TIndicatorTestTab: a tab as indicators see it, built by the program's
//     composition root with the framework's places, a shown host widget as
//     the tab, a package with the default media library, the access level
//     and the hint window in the global registry, a memory log, and the
//     start-up registrations of the non-visual libraries and the framework;
//   - TStubRule: a rule whose state a test sets (crUnknown and crError too);
//   - TTextValueIndicator: a minimal indicator that draws a number, for
//     tests and benchmarks.
//
//   TIndicatorTestTab tab;
//   auto* value = tab.Add<TTextValueIndicator>(R"(<c n="v"/>)");
//   value->Init();
//
// Main thread.

#include "controls/hintwindow.h"
#include "customprops/medialib.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorscontainer.h"
#include "orn/firmware/firmware.h"
#include "orn/tab/libraries.h"
#include "orn/model/tabstate.h"
#include "orn/rules/rules.h"
#include "testing/memorylogger.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>

namespace dunel {

// A service in the global registry for one scope, unless one is there
// already (an outer scope's); the one found is kept then.
template <typename T>
class TScopedGlobalService {
public:
    explicit TScopedGlobalService(std::shared_ptr<T> aService) {
        if (const auto present = Find<T>(GlobalInterfaceContainer())) {
            Service = present;
            return;
        }
        Service = std::move(aService);
        Reg<T>(GlobalInterfaceContainer(), Service);
        fOwned = true;
    }
    ~TScopedGlobalService() {
        if (fOwned) Unreg<T>(GlobalInterfaceContainer());
    }
    TScopedGlobalService(const TScopedGlobalService&) = delete;
    TScopedGlobalService& operator=(const TScopedGlobalService&) = delete;

    std::shared_ptr<T> Service;

private:
    bool fOwned = false;
};

// An indicator kind in the registries for one scope.
class TScopedIndicatorKind {
public:
    TScopedIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass, const QString& aName,
                         const QString& aCN)
        : fStylesClass(aStylesClass), fClass(aClass) {
        RegisterIndicatorKind(aStylesClass, aClass, aName, aCN);
    }
    ~TScopedIndicatorKind() { UnregisterIndicatorKind(fStylesClass, fClass); }
    TScopedIndicatorKind(const TScopedIndicatorKind&) = delete;
    TScopedIndicatorKind& operator=(const TScopedIndicatorKind&) = delete;

private:
    const TIndicatorStylesClass* fStylesClass;
    const TIndicatorClass& fClass;
};

// A rule whose state the test sets; SetResult announces the change as a
// rule does (code 1), Delete announces code 6.
class TStubRule : public IRuleItem, public TInterfacedObject {
public:
    static std::shared_ptr<TStubRule> Make(int32_t aID, const QString& aCaption) {
        auto rule = std::make_shared<TStubRule>();
        rule->fID = aID;
        rule->fCaption = aCaption;
        rule->fEvents = std::make_shared<TEvents<IRuleItem>>(rule->SelfAs<IRuleItem>());
        rule->fProcesses = std::make_shared<TRuleItemProcesses>(rule->SelfAs<IRuleItem>());
        return rule;
    }

    void SetResult(TCheckResult aValue, bool aAnnounce = true) {
        fPrev = fResult.exchange(aValue);
        if (aAnnounce) fEvents->Call(EVENT_CODE_CHANGE);
    }

    IRuleItemsPtr OwnerRuleItems() override { return nullptr; }
    void SetOwnerRuleItems(const IRuleItemsPtr&) override {}
    void SetID(int32_t aValue) override { fID = aValue; }
    int32_t ID() override { return fID; }
    void InitData(const ILyxXmlNodePtr&) override {}
    void LoadData() override {}
    void SaveData(const ILyxXmlNodePtr&) override {}
    void Init() override {}
    void Check() override {}
    TCheckResult CheckResult() override { return fResult.load(); }
    TCheckResult PrevCheckResult() override { return fPrev.load(); }
    bool IsCheckResultChanged() override { return fResult.load() != fPrev.load(); }
    bool IsCheckResultChangedToTrue() override { return IsCheckResultChanged() && fResult.load() == crTrue; }
    bool IsCheckResultChangedToFalse() override { return IsCheckResultChanged() && fResult.load() == crFalse; }
    bool IsChecked() override { return true; }
    void Execute() override {}
    IRuleItemProcessesPtr Processes() override { return fProcesses; }
    IRuleConditionPtr Condition() override { return nullptr; }
    void SetCondition(const IRuleConditionPtr&) override {}
    IGroupPtr Group() override { return nullptr; }
    void SetGroup(const IGroupPtr&) override {}
    QString Caption() override { return fCaption; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    bool CanDelete(const std::vector<std::shared_ptr<void>>&) override { return true; }
    void Delete() override { fEvents->Call(EVENT_CODE_DELETE); }
    QString DisplayText() override { return fCaption; }
    std::shared_ptr<IEvents<IRuleItem>> Events() override { return fEvents; }
    int32_t Index() override { return -1; }

private:
    int32_t fID = -1;
    QString fCaption;
    std::atomic<TCheckResult> fResult{crUnknown};
    std::atomic<TCheckResult> fPrev{crUnknown};
    std::shared_ptr<TEvents<IRuleItem>> fEvents;
    IRuleItemProcessesPtr fProcesses;
};

// A style class with the frame group, the default font group and the alias
// records "Lines" (each with a colour "c").
class TTestStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TTestStyles, "tst", "Тестовый стиль")

protected:
    void DoInitProps() override {
        TIndicatorStyles::DoInitProps();
        InitPropsFontDefault();
        NewAliasRecords(QStringLiteral("Lines"), QStringLiteral("ln"), QStringLiteral("Линии"),
                        [](const ICustomXMLPropertyRecordItemPtr& aItem) {
                            aItem->Props()->NewProperty(QStringLiteral("c"), QStringLiteral("c"), cpetEdit, QStringLiteral("Цвет"));
                        });
    }
};

// Draws its number on white inside the style's frame; counts its drawings.
class TTextValueIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TTextValueIndicator, "ttv")
    explicit TTextValueIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) { CreateDrawBitmap(); }

    // Any thread; QueueRedraw shows it.
    void SetValue(int aValue) { fValue = aValue; }
    int Value() const { return fValue; }
    int Drawings() const { return fDrawings; }
    int LastDrawn() const { return fLastDrawn; }
    // Runs inside every drawing, after the number is drawn.
    std::function<void(QPainter& aCanvas)> OnDraw;
    // Runs as the indicator writes its value.
    std::function<void(bool& aRedraw)> OnWrite;
    int ReadOnlyChanges = 0;

protected:
    void DoWrite(bool& aRedraw) override {
        if (OnWrite) OnWrite(aRedraw);
    }
    void ReadOnlyChanged() override { ++ReadOnlyChanges; }
    void DrawBackground(QPainter& aCanvas) override {
        TIndicatorCustomControl::DrawBackground(aCanvas);
        const int value = fValue;
        aCanvas.fillRect(DrawRect(), Qt::white);
        aCanvas.setPen(Qt::black);
        aCanvas.drawText(DrawRect(), Qt::AlignCenter, QString::number(value));
        fLastDrawn = value;
        ++fDrawings;
        if (OnDraw) OnDraw(aCanvas);
    }

private:
    std::atomic<int> fValue{0};
    std::atomic<int> fDrawings{0};
    std::atomic<int> fLastDrawn{-1};
};

class TIndicatorTestTab {
public:
    explicit TIndicatorTestTab(TTabOptions aOptions = {}, QSize aSize = QSize(400, 300)) {
        Host = std::make_unique<QWidget>();
        Host->resize(aSize);
        Container = TIndicatorsContainer::Make(Host.get());
        Container->FillPlaces(aOptions.Places);
        Services = std::make_unique<TMainTabServices>(std::move(aOptions));
        Firmware = std::make_shared<TFirmware>();
        Firmware->MediaLib()->GenerateDefaults();
        Services->SetFirmware(Firmware);
        // An empty package's styles: the default style set only.
        Container->StylesHolder()->LoadFromXMLNode(ParseXmlNode(QStringLiteral("<Styles/>")));
        Host->show();
    }
    ~TIndicatorTestTab() {
        // The indicators go before the services they use.
        Host.reset();
        MainThread().ProcessPending();
        Services.reset();
    }
    TIndicatorTestTab(const TIndicatorTestTab&) = delete;
    TIndicatorTestTab& operator=(const TIndicatorTestTab&) = delete;

    // An indicator of the kind T made from its element (text) on aParent
    // (the host when none), loaded.
    template <typename T>
    T* Add(const QString& aElement = QStringLiteral("<c/>"), QWidget* aParent = nullptr) {
        const IIndicatorPtr indicator = Container->AddControl(aParent ? aParent : Host.get(), T::Class(), ParseXmlNode(aElement));
        return dynamic_cast<T*>(indicator->GetControl());
    }

    TInterfaceContainer& Registry() { return Services->Registry(); }
    IIndicatorsListPtr List() { return Container->IndicatorsList(); }
    IIndicatorStylesHolderPtr Styles() { return Container->StylesHolder(); }
    std::shared_ptr<IDevMode> DevMode() { return Services->DevMode(); }
    std::shared_ptr<TWorkMode> WorkMode() { return Services->WorkMode(); }
    std::shared_ptr<TRules> Rules() { return Services->Rules(); }
    std::shared_ptr<IAccessLevel> AccessLevel() { return fAccessLevel.Service; }
    // A stub rule in the tab's rule set, found by its ID.
    std::shared_ptr<TStubRule> AddRule(int32_t aID, const QString& aCaption, TCheckResult aResult = crUnknown) {
        const auto rule = TStubRule::Make(aID, aCaption);
        rule->SetResult(aResult, false);
        Rules()->RuleItems()->Add(rule);
        return rule;
    }

    // Installed first and removed last, so the teardown still logs.
    TScopedMemoryLogger Log;

private:
    TRegisteredLibraries fLibraries{[] {
        TLibraryChain chain = NonVisualLibraries();
        chain.push_back(IndicatorFrameworkLibrary());
        return chain;
    }()};
    TScopedGlobalService<IAccessLevel> fAccessLevel{std::make_shared<TAccessLevel>(0)};
    TScopedGlobalService<IHintWindow> fHintWindow{std::make_shared<TLyxHintWindow>()};

public:
    std::unique_ptr<TMainTabServices> Services;
    std::shared_ptr<TIndicatorsContainer> Container;
    std::shared_ptr<TFirmware> Firmware;
    std::unique_ptr<QWidget> Host;
};

// Selection as every kind of indicator has it: set only in developer mode
// (also by its subscriber action "Выделить"), cleared always. Two selection
// events go out on the way.
inline void CheckSelectedOnlyInDeveloperMode(IIndicator& aIndicator, ISubscriberInfo& aInfo, TIndicatorTestTab& aTab) {
    aIndicator.SetSelected(true);
    EXPECT_FALSE(aIndicator.Selected());
    aTab.DevMode()->SetValue(true);
    aInfo.SubscriberActions()->GetItems(0)->Execute(nullptr);
    EXPECT_TRUE(aIndicator.Selected());
    aTab.DevMode()->SetValue(false);
    aIndicator.SetSelected(false);
    EXPECT_FALSE(aIndicator.Selected());
}

} // namespace dunel
