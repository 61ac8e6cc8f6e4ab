// The identity form over a client folder with a real SQLite index.

#include "clients/ui/identityform.h"

#include "testing/clientsuitesting.h"
#include "clients/ui/linklabel.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "foundation/formatsettings.h"
#include "testing/widgetinput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

using namespace dunel;

namespace {

// Holds one form per test, built after the base fixture and destroyed before it. The helpers read
// the form from inside a dialog handler queued in fAnswers, which runs while Execute2 is still
// waiting for the form to close.
class IdentityFormTest : public ClientsUiFixture {
protected:
    void SetUp() override {
        ClientsUiFixture::SetUp();
        form = std::make_unique<TFormIdentity>();
    }
    // The form keeps a client pointer and reads the client records, so it has to go before the
    // base fixture takes down what it set up.
    void TearDown() override {
        form.reset();
        ClientsUiFixture::TearDown();
    }

    // The information panel the start page shows.
    QString Notice() {
        // isVisible is true only when the form itself is on screen, so this is meaningful inside a
        // dialog handler; with the form closed the answer is "none". The empty-identifier panel is
        // tested first because it stands outside the stack that holds the other two notices.
        if (form->EmptyClientIDPanel()->isVisible()) return "EmptyClientIDPanel";
        if (!form->ClientPrevDataPanel()->isVisible()) return "none";
        return form->ClientPrevDataPanel()->currentWidget()->objectName();
    }
    QString Page() { return form->mpPages()->currentWidget()->objectName(); }
    QImage Picture(const char* aName) {
        // A fixed pixel format lets the tests compare colours exactly, whatever format the grab
        // came in.
        const QImage image = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QString::fromLatin1(aName)));
        return image;
    }
    // Maps to form coordinates, so controls nested in different panels can be compared with each
    // other and looked up in the image from Picture.
    QRect RectOf(QWidget* aControl) { return QRect(aControl->mapTo(form.get(), QPoint(0, 0)), aControl->size()); }

    std::unique_ptr<TFormIdentity> form;
};

// Replaces the usual caption when the controller's identifier already belongs to another client;
// the button is then disabled as well.
const QString kTakenCaption =
    "Использовать идентификатор из блока невозможно, т.к. данный идентификатор используется для другого блока";

} // namespace

// Runs the start decision over combinations of known, unknown and empty identifiers and serial
// numbers. One form serves all rows, so a later row also proves that Execute2 starts afresh: the
// last one expects an empty exit code and no client right after a row that set both.
TEST_F(IdentityFormTest, TheDecisionBetweenTheControllersAndTheArchivesIdentity) {
    struct Case {
        const char* id;
        const char* sn;
        const char* connected; // ConnectedClient's identifier, "" for none
        const char* notice;    // "" when the form is not shown
        TIdentitySelects exitCode;
        QString useConnectedCaption;
        bool useConnectedEnabled;
    };
    const QString plain = "Использовать идентификатор из блока";
    // Serial 1001 belongs to VIN-A. The first row matches as a pair and the second is unknown on
    // both counts, so neither shows the form. An empty identifier disables the button but keeps
    // its plain caption, while VIN-B, used by another client, changes the caption too.
    const Case cases[] = {
        {"VIN-A", "1001", "VIN-A", "", {}, plain, true},
        {"VIN-NEW", "9999", "", "", {}, plain, true},
        {"", "1001", "VIN-A", "SerialNumberEqualPanel", {isUseConnectedClientID}, plain, false},
        {"VIN-B", "1001", "VIN-A", "SerialNumberEqualPanel", {isUseConnectedClientID}, kTakenCaption, false},
        {"VIN-NEW", "1001", "VIN-A", "SerialNumberEqualPanel", {isUseConnectedClientID}, plain, true},
        {"VIN-A", "5555", "VIN-A", "ClientIDEqualPanel", {isUseConnectedSerialNumber}, plain, true},
        {"", "5555", "", "EmptyClientIDPanel", {}, plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "/" + c.sn);
        const bool shown = *c.notice != 0;
        // The handler must be queued before Execute2, which does not return until the form is
        // closed.
        if (shown)
            fAnswers.QueueDialog([&](QDialog&) {
                EXPECT_EQ(Notice(), c.notice);
                EXPECT_EQ(Page(), "mpStart");
                // The exit code is already set when the form opens; the buttons then close with it
                // or add to it.
                EXPECT_EQ(form->ExitCode(), c.exitCode);
                EXPECT_FALSE(form->btnOk()->isVisible());
                EXPECT_FALSE(form->btnBack()->isVisible());
                EXPECT_TRUE(form->btnCancel()->isVisible());
                EXPECT_EQ(form->edVIN()->text(), c.id);
                if (QString(c.notice) == "SerialNumberEqualPanel") {
                    EXPECT_EQ(form->UseConnectedClientIDButton()->text(), c.useConnectedCaption);
                    EXPECT_EQ(form->UseConnectedClientIDButton()->isEnabled(), c.useConnectedEnabled);
                    // An empty identifier is shown as a placeholder text, not as a blank label.
                    EXPECT_EQ(form->labCurrentClientID2()->text(), *c.id ? c.id : "не задано");
                    EXPECT_EQ(form->labArchiveClientID2()->text(), "VIN-A");
                }
                if (QString(c.notice) == "ClientIDEqualPanel") {
                    EXPECT_EQ(form->labCurrentClientID1()->text(), c.id);
                }
                if (QString(c.notice) == "EmptyClientIDPanel") {
                    EXPECT_EQ(form->labClientIDEmptyInfo()->text(),
                              "У подключённого блока не задан идентификатор VIN.\nНеобходимо ввести новый идентификатор "
                              "или выбрать точку восстановления из архива.");
                }
                // Cancelling makes Execute2 return false, which is why its result is compared with
                // !shown below.
                form->btnCancel()->click();
            });
        // Forgets the dialogs of earlier rows, so the count below is this call's alone: 1 when the
        // form appeared, 0 when the record was settled silently.
        fAnswers.Clear();
        EXPECT_EQ(form->Execute2(c.id, c.sn, nullptr), !shown);
        EXPECT_EQ(fAnswers.Dialogs().size(), shown ? 1 : 0);
        // Cancelling leaves the exit code and the found client as they were, so a caller has to
        // look at the result of Execute2 first.
        EXPECT_EQ(form->ExitCode(), c.exitCode);
        // Without a client this gives a null QString, which compares equal to the "" in the table.
        EXPECT_EQ(form->ConnectedClient() ? form->ConnectedClient()->ClientID() : QString(), c.connected);
    }
}

// Checks the layout of the three notices by geometry and by one sampled pixel; the saved pictures
// are for viewing.
TEST_F(IdentityFormTest, EachStartPageNoticeIsRenderedWholeAtTheDefaultSize) {
    struct Case {
        const char* id;
        const char* sn;
        const char* picture;
    };
    const Case cases[] = {{"VIN-B", "1001", "identity-serialnumber.png"},
                          {"VIN-A", "5555", "identity-clientid.png"},
                          {"", "5555", "identity-emptyid.png"}};
    for (const Case& c : cases) {
        fAnswers.QueueDialog([&](QDialog&) {
            // As wide as its longest choice asks, as high as its notice
            // and choices: no blank below them.
            EXPECT_EQ(form->width(), 860);
            // At most 40 pixels may lie between the first choice and Cancel, so spare height
            // cannot gather there.
            EXPECT_LE(RectOf(form->btnCancel()).top() - RectOf(form->btnNewClient()).bottom(), 40) << c.picture;
            EXPECT_GE(form->height(), form->minimumSizeHint().height());
            const QImage image = Picture(c.picture);
            // The notice stands on its own background, above the two choices.
            QWidget* notice = form->EmptyClientIDPanel()->isVisible() ? form->EmptyClientIDPanel()
                                                                       : form->ClientPrevDataPanel()->currentWidget();
            const QRect panel = RectOf(notice);
            // Samples 4 pixels inside the left edge at half height, where the panel's background
            // shows and not its text.
            EXPECT_EQ(image.pixelColor(panel.left() + 4, panel.center().y()), QColor(0xFF, 0xF8, 0xDC)) << c.picture;
            EXPECT_LT(panel.bottom(), RectOf(form->btnNewClient()).top());
            // No label or button is cut: each gets the width its text asks for.
            for (QWidget* w : notice->findChildren<QWidget*>()) {
                if (!w->isVisible()) continue;
                // A word-wrapped label may be narrower than its hint because it breaks into lines,
                // so only single-line labels are measured.
                if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
                    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
                }
                if (auto* button = qobject_cast<QPushButton*>(w)) {
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                }
                EXPECT_TRUE(RectOf(notice).contains(RectOf(w)));
            }
            form->btnCancel()->click();
        });
        form->Execute2(c.id, c.sn, nullptr);
    }
}

TEST_F(IdentityFormTest, TheChoiceButtonsCloseTheFormWithTheirCodes) {
    struct Case {
        const char* id;
        const char* sn;
        std::function<QPushButton*()> button;
        TIdentitySelects exitCode;
    };
    // Only the archive's button adds a code to the one set at opening. The other two close with
    // the code the start page already had, so there the true result is what tells a choice from a
    // cancel.
    const Case cases[] = {
        {"", "1001", [&] { return form->UseArchiveClientIDButton(); }, {isUseConnectedClientID, isUseArchiveClientID}},
        {"VIN-NEW", "1001", [&] { return form->UseConnectedClientIDButton(); }, {isUseConnectedClientID}},
        {"VIN-A", "5555", [&] { return form->btnReplace(); }, {isUseConnectedSerialNumber}},
    };
    for (const Case& c : cases) {
        fAnswers.QueueDialog([&](QDialog&) { c.button()->click(); });
        EXPECT_TRUE(form->Execute2(c.id, c.sn, nullptr)) << c.id;
        EXPECT_EQ(form->ExitCode(), c.exitCode) << c.id;
        // The first two rows find VIN-A by serial number 1001, the third by its identifier.
        EXPECT_EQ(form->ConnectedClient(), Client("VIN-A")) << c.id;
    }
}

TEST_F(IdentityFormTest, ANewIdentifierMustNameAFolderAndBeUnknownToTheArchive) {
    fAnswers.QueueDialog([&](QDialog&) {
        form->btnNewClient()->click();
        EXPECT_EQ(Page(), "mpNewBlock");
        EXPECT_TRUE(form->btnOk()->isVisible());
        EXPECT_TRUE(form->btnBack()->isVisible());
        EXPECT_EQ(form->focusWidget(), form->edVIN());
        Picture("identity-newid.png");

        struct Step {
            const char* typed;
            const char* error;
        };
        // Two blanks count as no identifier, because the text is trimmed before it is judged.
        const Step refused[] = {
            {"VIN-B", "Указанный идентификатор уже назначен для другого блока!"},
            {"  ", "Необходимо ввести идентификатор блока!"},
        };
        for (const Step& s : refused) {
            form->edVIN()->clear();
            TypeText(form->edVIN(), s.typed);
            // Drops the previous refusal, so Errors holds just the message of this click.
            fAnswers.Clear();
            form->btnOk()->click();
            EXPECT_EQ(Errors(), QStringList({s.error})) << s.typed;
            EXPECT_EQ(fAnswers.Boxes().at(0).Caption, "Ошибка");
            EXPECT_TRUE(form->isVisible());
        }
        // Back and forth keeps the typed text; at most 18 characters.
        form->btnBack()->click();
        EXPECT_EQ(Page(), "mpStart");
        EXPECT_FALSE(form->btnOk()->isVisible());
        form->btnNewClient()->click();
        form->edVIN()->clear();
        // 21 characters are typed and the field keeps 18: the leading blank and 17 more.
        // EnteredClientID then trims the blank, which leaves the 17 characters expected after the
        // form closes.
        TypeText(form->edVIN(), " XTA21099012345678999");
        EXPECT_EQ(form->edVIN()->text(), " XTA21099012345678");
        form->btnOk()->click();
    });
    EXPECT_TRUE(form->Execute2("", "5555", nullptr));
    EXPECT_EQ(form->ExitCode(), TIdentitySelects({isNewClientID}));
    EXPECT_EQ(form->EnteredClientID(), "XTA21099012345678");
    // The form decides nothing itself.
    EXPECT_FALSE(Client("XTA21099012345678"));
}

// Follows the restore page from the preselected point, through a refused selection, to closing by
// double-click.
TEST_F(IdentityFormTest, TheRestorePageTakesAPointOfTheChosenClient) {
    fAnswers.QueueDialog([&](QDialog&) {
        const int startHeight = form->height();
        form->btnRestore()->click();
        EXPECT_EQ(Page(), "RestorePanel");
        // The client list and the restore points get the room they need.
        EXPECT_EQ(form->size(), QSize(860, 540));
        EXPECT_LT(startHeight, 540);
        // The archive's client of the controller is chosen, its newest point selected.
        EXPECT_EQ(form->SelectClientFrame()->SelectedClient(), Client("VIN-A"));
        // VIN-B is the current client handed to Execute2; it is offered by this label but not
        // chosen in place of the controller's own client.
        EXPECT_EQ(form->SelectClientFrame()->LabelFindBlock()->text(), "Блок: VIN-B");
        TRestorePointsFrame* tree = form->RestorePointsFrame();
        EXPECT_TRUE(tree->OnlyReps());
        EXPECT_EQ(tree->SelectedRestorePoint(), Point(4, 1));
        EXPECT_EQ(form->RestoreHeaderLabel()->text(),
                  "Выбрана точка восстановления \"Вечер\" от " + DateTimeToStr(Point(4, 1)->ModifiedDateTime()));
        const QImage image = Picture("identity-restore.png");
        QTreeWidget* reps = tree->tvReps();
        // visualItemRect answers in viewport coordinates, so the rectangle is moved into the
        // form's to match the picture.
        const QRect selected = reps->visualItemRect(reps->currentItem()).translated(reps->viewport()->mapTo(form.get(), QPoint(0, 0)));
        const QColor highlight = reps->palette().color(QPalette::Active, QPalette::Highlight);
        // Asks for more than four full pixel rows of highlight: a selection 300 wide needs over
        // 1200 such pixels. The text may cover the rest.
        EXPECT_GT(CountPixels(image, selected, [&](const QColor& c) { return c == highlight; }), selected.width() * 4);

        // A visit is not a restore point.
        reps->setCurrentItem(reps->topLevelItem(0));
        EXPECT_EQ(form->RestoreHeaderLabel()->text(), "Выберите точку восстановления для прошивки подключенного блока");
        form->btnOk()->click();
        EXPECT_EQ(Errors(), QStringList({"Необходимо выбрать точку восстановления!"}));
        EXPECT_TRUE(form->isVisible());

        // A double-click on a point closes the form with it.
        QTreeWidgetItem* point = reps->topLevelItem(0)->child(1);
        // The point must be scrolled into view first, or its rectangle could lie outside the
        // viewport and the double-click would miss it.
        reps->scrollToItem(point);
        MouseDoubleClick(reps->viewport(), QPoint(60, reps->visualItemRect(point).center().y()));
    });
    EXPECT_TRUE(form->Execute2("", "1001", Client("VIN-B")));
    // The restore choice is added to the code set at opening, not put in its place.
    EXPECT_EQ(form->ExitCode(), TIdentitySelects({isUseConnectedClientID, isUseRestorePoint}));
    // The tree keeps its selection after the form closes; this is the double-clicked point, not
    // the preselected Point(4, 1).
    EXPECT_EQ(form->RestorePointsFrame()->SelectedRestorePoint(), Point(2, 1));
}
