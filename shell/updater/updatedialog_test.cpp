/*
 * Drives the update dialog through its widgets against a fake checker that is registered globally.
 * The fixture puts a small executable file into a temporary folder as the updater and rewrites the
 * checker's XML versions list; the dialog under test turns that list into lines. Outcomes of a
 * check go from Publish through the checker's events to the dialog, and the expectations that
 * follow read the widgets at once. Tests that run the dialog modally queue their handler before
 * Execute, because the handler has to close the dialog again.
 */
#include "shell/updater/updatedialog.h"

#include "controls/infoframe.h"
#include "controls/ownerdraw.h"
#include "foundation/interfacecontainer.h"
#include "foundation/streams.h"
#include "foundation/ui/colors.h"
#include "foundation/xml/xmldocument.h"
#include "generics/collections/registrylookup.h"
#include "testing/answers.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace dunel;

namespace {

// A checker whose versions list the test writes; Start only counts.
class TFakeUpdateChecker final : public IUpdateChecker, public TInterfacedObject {
public:
    TFakeUpdateChecker()
        : fEvents(std::make_shared<TEvents<IUpdateChecker>>(static_cast<IUpdateChecker*>(this), std::vector<int32_t>{})),
          fInfo(std::make_shared<TLyxXmlDocument>(QStringLiteral("root"))) {}
    TUpdateCheckerParams Params() override { return fParams; }
    void SetParams(const TUpdateCheckerParams& aValue) override { fParams = aValue; }
    void Start() override { ++Starts; }
    // Stays true from the first Start on, as Publish doesn't reset the count; a reported outcome
    // therefore doesn't change this answer.
    bool InProgress() override { return Starts > 0; }
    ILyxXmlNodePtr UpdateInfo() override { return fInfo->Root(); }
    std::shared_ptr<IEvents<IUpdateChecker>> Events() override { return fEvents; }
    // Sends the bare code when there is no text, otherwise a message event that carries both. The
    // dialog can thus be tested with both forms of event, such as a plain kUpdateCheckerHasUpdate
    // and a kUpdateCheckerError with its text.
    void Publish(int32_t aCode, const QString& aText = {}) {
        if (aText.isEmpty())
            fEvents->Call(aCode);
        else
            fEvents->Call(std::make_shared<TMessageEvent<IUpdateChecker>>(TUncounted<IUpdateChecker>::From(this), aCode, aText));
    }

    int Starts = 0;
    TUpdateCheckerParams fParams;

private:
    std::shared_ptr<TEvents<IUpdateChecker>> fEvents;
    ILyxXmlDocumentPtr fInfo;
};

// One version as a test describes it. The tests fill it by position, so the order of the fields
// matters: {"Не загружена", "c", true, false} is active but not downloaded. Fields left out give
// an active, downloaded, stable version without a warning.
struct TDialogVersion {
    QString Title;
    QString Desc;
    bool Active = true;
    bool Downloaded = true;
    bool Unstable = false;
    QString Warn{};
};

class UpdateDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        fChecker = std::make_shared<TFakeUpdateChecker>();
        fChecker->fParams = TUpdateCheckerParams::Create(fDir.path());
        fChecker->fParams.UpdaterFileName = QDir(fDir.path()).filePath(QStringLiteral("dunel-updater"));
        // The name alone is not enough for UpdaterProblem: it wants a regular file with execute
        // permission, hence the written file and the chmod to 0700 after it.
        WriteFileAtomic(fChecker->fParams.UpdaterFileName, QByteArray("#!/bin/sh\n"));
        ::chmod(QFile::encodeName(fChecker->fParams.UpdaterFileName).constData(), 0700);
        // Has to be done before a test uses a dialog, which takes its checker from this registry.
        // TearDown removes the entry so that the next test registers its own checker.
        Reg<IUpdateChecker>(GlobalInterfaceContainer(), fChecker);
    }
    void TearDown() override { Unreg<IUpdateChecker>(GlobalInterfaceContainer()); }

    // Replaces the whole list rather than adding to it. The counter moves on while the node is
    // named, so the node name counts from 0 and the other values from 1: the first version is "v0"
    // with the time "2024-05-01" and the file "1.bin". The time has a fixed 0 before the number,
    // so it is a proper date for up to nine versions.
    void SetVersions(const std::vector<TDialogVersion>& aVersions) {
        const ILyxXmlNodePtr versions = fChecker->UpdateInfo()->ChildNodes()->GetItems(QStringLiteral("versions"));
        versions->ChildNodes()->Clear();
        int n = 0;
        for (const TDialogVersion& v : aVersions) {
            const ILyxXmlNodePtr node = versions->AddChild(QStringLiteral("v%1").arg(n++));
            node->SetAttrs(QStringLiteral("active"), v.Active ? QStringLiteral("1") : QStringLiteral("0"));
            node->AddChild(QStringLiteral("title"))->SetText(v.Title);
            node->AddChild(QStringLiteral("desc"))->SetText(v.Desc);
            node->AddChild(QStringLiteral("time"))->SetText(QStringLiteral("2024-05-0%1").arg(n));
            // The "warn", "unstable" and "downloaded" nodes are left out altogether when they
            // don't apply; "unstable" has no text, its presence is the mark.
            if (!v.Warn.isEmpty()) node->AddChild(QStringLiteral("warn"))->SetText(v.Warn);
            if (v.Unstable) node->AddChild(QStringLiteral("unstable"));
            if (v.Downloaded) node->AddChild(QStringLiteral("downloaded"))->SetText(QStringLiteral("/data/updates/%1.bin").arg(n));
        }
    }

    // Returns the item texts, which are the positions of the versions in the checker's list and
    // not their titles: "3" is the node "v3", even if it stands in the second line.
    QStringList Listed(TDialogUpdateRun& aDialog) {
        QStringList out;
        for (int i = 0; i < aDialog.lbMsg()->count(); ++i) out << aDialog.lbMsg()->item(i)->text();
        return out;
    }

    TTestAnswers fAnswers;
    TScopedMemoryLogger fLog;
    QTemporaryDir fDir;
    std::shared_ptr<TFakeUpdateChecker> fChecker;
};

// Only versions downloaded and marked active are offered; unstable ones
// only when the configuration allows them.
TEST_F(UpdateDialog, ListsInstallableVersions) {
    // Each entry differs in one condition: 1 is inactive, 2 is not downloaded, 3 is unstable.
    // Entries 0 and 4 are to be listed in both passes, 3 in the second only.
    SetVersions({{"Стабильная", "a"},
                 {"Не нужна", "b", false},
                 {"Не загружена", "c", true, false},
                 {"Нестабильная", "d", true, true, true},
                 {"Ещё одна", "e"}});
    for (const bool allowUnstables : {false, true}) {
        SCOPED_TRACE(allowUnstables);
        fChecker->fParams.AllowUnstables = allowUnstables;
        TDialogUpdateRun dialog;
        dialog.BeforeExecute();
        EXPECT_EQ(Listed(dialog), allowUnstables ? (QStringList{"0", "3", "4"}) : (QStringList{"0", "4"}));
        EXPECT_TRUE(dialog.btnOk()->isEnabled());
        ASSERT_TRUE(dialog.Selected());
        EXPECT_EQ(dialog.Selected()->NodeName(), "v0");
        // The last line is row 1 in the first pass and row 2 in the second, yet both have to give
        // "v4". A Selected that took the row number for the position in the versions list would
        // fail here.
        dialog.lbMsg()->setCurrentRow(dialog.lbMsg()->count() - 1);
        EXPECT_EQ(dialog.Selected()->NodeName(), "v4");
    }
    // With its only version inactive, the list is empty: nothing can be selected and the OK button
    // has to be off.
    SetVersions({{"Не нужна", "b", false}});
    TDialogUpdateRun empty;
    empty.BeforeExecute();
    EXPECT_EQ(empty.lbMsg()->count(), 0);
    EXPECT_FALSE(empty.btnOk()->isEnabled());
    EXPECT_FALSE(empty.Selected());
}

// "Проверить" shows a running check until the checker reports its outcome.
TEST_F(UpdateDialog, CheckRunsUntilTheCheckerReports) {
    SetVersions({});
    TDialogUpdateRun dialog;
    dialog.BeforeExecute();
    // isVisible is false for any child of a hidden window, so the checks of the progress bar and
    // the frame need the dialog shown.
    dialog.show();
    struct Outcome {
        int32_t Code;
        QString Text;
        QString Header;
        int Listed;
    };
    // The rounds run on the same dialog, so each one also starts from what the previous outcome
    // left behind. The round with an update comes last because it is the one that fills the list.
    const Outcome outcomes[] = {
        {kUpdateCheckerError, QStringLiteral("500 - Internal Server Error"), QStringLiteral("Ошибка обновления"), 0},
        {kUpdateCheckerInfo, QStringLiteral("Обновления не найдены"), QStringLiteral("Обновление"), 0},
        {kUpdateCheckerHasUpdate, QString(), QString(), 1},
    };
    int starts = 0;
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.Code);
        MouseClick(dialog.btnCheckNow(), dialog.btnCheckNow()->rect().center());
        EXPECT_EQ(fChecker->Starts, ++starts);
        EXPECT_FALSE(dialog.btnCheckNow()->isEnabled());
        EXPECT_EQ(dialog.btnCheckNow()->text(), "Проверка...");
        EXPECT_TRUE(dialog.ProgressBarCheckNow()->isVisible());
        EXPECT_TRUE(dialog.TimerCheckNow()->isActive());
        // From the second round on this proves that a new check removes the message of the
        // previous one.
        EXPECT_FALSE(dialog.ErrorFrame()->isVisible());

        // The list is written before the event is published, since the dialog reads it again on
        // that event; the other way round the new version would be missed.
        if (o.Code == kUpdateCheckerHasUpdate) SetVersions({{"Новая", "загружена"}});
        fChecker->Publish(o.Code, o.Text);
        EXPECT_TRUE(dialog.btnCheckNow()->isEnabled());
        EXPECT_EQ(dialog.btnCheckNow()->text(), "Проверить");
        EXPECT_FALSE(dialog.ProgressBarCheckNow()->isVisible());
        EXPECT_FALSE(dialog.TimerCheckNow()->isActive());
        EXPECT_EQ(dialog.ErrorFrame()->isVisible(), !o.Text.isEmpty());
        if (!o.Text.isEmpty()) {
            EXPECT_EQ(dialog.ErrorFrame()->LabelInfo()->text(), o.Text);
            EXPECT_EQ(dialog.ErrorFrame()->LabelHeader()->text(), o.Header);
        }
        EXPECT_EQ(dialog.lbMsg()->count(), o.Listed);
    }
    // A check whose time ran out tells so first, then offers what it fetched:
    // both stay in sight.
    MouseClick(dialog.btnCheckNow(), dialog.btnCheckNow()->rect().center());
    SetVersions({{"Новая", "загружена"}, {"Ещё одна", "тоже"}});
    const QString timeUp = QStringLiteral("Время проверки обновлений (25 с) истекло: загружены не все обновления");
    // The information ends the check in the view and shows its text. The event after it refills
    // the list to two lines and must not hide that text.
    fChecker->Publish(kUpdateCheckerInfo, timeUp);
    fChecker->Publish(kUpdateCheckerHasUpdate);
    EXPECT_TRUE(dialog.btnCheckNow()->isEnabled());
    EXPECT_TRUE(dialog.ErrorFrame()->isVisible());
    EXPECT_EQ(dialog.ErrorFrame()->LabelInfo()->text(), timeUp);
    EXPECT_EQ(dialog.ErrorFrame()->LabelHeader()->text(), QStringLiteral("Обновление"));
    EXPECT_EQ(dialog.lbMsg()->count(), 2);
    dialog.hide();
}

TEST_F(UpdateDialog, MissingUpdaterIsShown) {
    // The version is still installable and listed; only the updater is gone, so the disabled OK
    // button can't be explained by an empty list.
    QFile::remove(fChecker->fParams.UpdaterFileName);
    SetVersions({{"Стабильная", "a"}});
    TDialogUpdateRun dialog;
    dialog.BeforeExecute();
    dialog.show();
    EXPECT_EQ(dialog.lbMsg()->count(), 1);
    EXPECT_FALSE(dialog.btnOk()->isEnabled());
    EXPECT_TRUE(dialog.ErrorFrame()->isVisible());
    EXPECT_EQ(dialog.ErrorFrame()->LabelInfo()->text(),
              QStringLiteral("Программа установки обновлений \"%1\" не найдена!").arg(fChecker->fParams.UpdaterFileName));
    dialog.hide();
}

// The check box keeps its state in the desktop node, written on OK only.
TEST_F(UpdateDialog, DontShowOnStartIsKeptInTheDesktop) {
    // One installable version is needed to have the OK button enabled: click does nothing on a
    // disabled button, and the second run would not end.
    SetVersions({{"Стабильная", "a"}});
    auto desktop = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    const ILyxXmlNodePtr node = desktop->Root()->AddChild(QStringLiteral("updates"));
    TDialogUpdateRun dialog;
    dialog.SetDesktopNode(node);
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_FALSE(dialog.chbDontShowonStart()->isChecked());
        dialog.chbDontShowonStart()->setChecked(true);
        dialog.btnCancel()->click();
    });
    EXPECT_FALSE(dialog.Execute());
    // The box was ticked before Cancel, so a missing "dialog" child shows that cancelling writes
    // nothing at all, not even an empty node.
    EXPECT_FALSE(node->HasChildNode(QStringLiteral("dialog")));
    fAnswers.QueueDialog([&](QDialog&) {
        dialog.chbDontShowonStart()->setChecked(true);
        dialog.btnOk()->click();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_TRUE(node->GetNodeByPath(QStringLiteral("dialog"))->GetAttrBool(QStringLiteral("dont_show_on_start")));
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_TRUE(dialog.chbDontShowonStart()->isChecked());
        dialog.btnCancel()->click();
    });
    dialog.Execute();
}

// The list as drawn: title, description, date and a warning per version,
// each line as tall as its texts; the picture is written for people.
TEST_F(UpdateDialog, Picture) {
    SetVersions({{"Версия 0.2.0", "Исправлена запись точек восстановления; ускорена загрузка прошивок."},
                 {"Версия 0.3.0 beta",
                  "Новые индикаторы на панелях, журнал работы с блоком и поддержка удалённого подключения через сервер-посредник.",
                  true, true, false, QStringLiteral("Перед установкой сохраните точки восстановления всех клиентов.")},
                 {"Версия 0.1.5", "Мелкие исправления."}});
    fAnswers.QueueDialog([&](QDialog& d) {
        // The handler is given the base class. The cast holds because the dialog executed below is
        // a TDialogUpdateRun; that object is declared after the handler and can't be captured.
        auto& dialog = static_cast<TDialogUpdateRun&>(d);
        EXPECT_EQ(d.size(), QSize(560, 440));
        EXPECT_EQ(d.windowTitle(), "Обновления");
        EXPECT_EQ(dialog.btnOk()->text(), "Обновить");
        EXPECT_EQ(dialog.btnCancel()->text(), "Закрыть");
        QListWidget* list = dialog.lbMsg();
        ASSERT_EQ(list->count(), 3);
        SavePng(d.grab().toImage(), PicturePath("updates_dialog.png"));
        // Taken from the viewport because visualItemRect gives viewport coordinates, so the
        // rectangles address pixels of this picture directly.
        const QImage picture = list->viewport()->grab().toImage();
        const QRect r0 = list->visualItemRect(list->item(0));
        const QRect r1 = list->visualItemRect(list->item(1));
        const QRect r2 = list->visualItemRect(list->item(2));
        // A line is as tall as its texts: the one with two lines of text
        // and a warning is the tallest.
        EXPECT_EQ(r1.top(), r0.bottom() + 1);
        EXPECT_GT(r1.height(), r0.height() + 32);
        // One line of title and one of description: 3 + title + 6 + text + 10.
        EXPECT_EQ(r2.height(), 19 + QFontMetrics(SizedFont(list->font(), 12)).height() +
                                   WrappedTextHeight(SizedFont(list->font(), 10), r2.width() - 15, QStringLiteral("Мелкие исправления.")));
        // Selected first line in the highlight colour, the others white,
        // each closed by its separator line one pixel above its bottom.
        const TColor highlight = QColorToTColor(list->palette().color(QPalette::Highlight));
        // The bottom 10 pixels of a line hold no text and the separator is drawn at bottom - 1, so
        // a pixel at bottom - 4 shows the bare background.
        EXPECT_EQ(PixelAt(picture, r0.right() - 3, r0.bottom() - 4), highlight);
        EXPECT_EQ(PixelAt(picture, r1.right() - 3, r1.bottom() - 4), clWhite);
        EXPECT_EQ(PixelAt(picture, r1.center().x(), r1.bottom() - 1), RGBColor(0xEE, 0xEE, 0xEE));
        EXPECT_EQ(PixelAt(picture, r0.center().x(), r0.bottom() - 1), RGBColor(0xCC, 0xCC, 0xCC));
        // The title is drawn in black from 10 pixels in; nothing left of it.
        int inkLeft = INT_MAX;
        // Looks for the leftmost pixel that isn't white in the title's part of the second line,
        // which isn't selected and so has a white background. If nothing is drawn, inkLeft stays
        // INT_MAX and the upper bound below fails.
        for (int x = r1.left(); x < r1.left() + 60; ++x)
            for (int y = r1.top() + 3; y < r1.top() + 20; ++y)
                if (PixelAt(picture, x, y) != clWhite) inkLeft = std::min(inkLeft, x);
        EXPECT_GE(inkLeft, r1.left() + 10);
        EXPECT_LE(inkLeft, r1.left() + 12);
        dialog.btnCancel()->click();
    });
    TDialogUpdateRun dialog;
    dialog.Execute();
}

} // namespace
