#pragma once
// For the tests of the client screens: a client folder on disk with a real
// SQLite index, built through the client records and opened afresh, so the
// screens read what the files hold; a firmware collection with the packages
// the records name; the message window; answers to boxes and dialogs; and
// a look at the tree as lines of text.
//
// The archive:
//   VIN-A (serial 1001, parameter "Марка" = "Лада"), five visits:
//     2024-01-10  one point (FW1)
//     2024-01-20  nothing
//     2024-02-01  two points (FW1)
//     2024-02-15  four points: FW1, FW2 (fits no controller of the
//                 tests), FW-GONE (not in the collection), FW1
//     2024-03-01  two points (FW1); data files "Разгон" (FW1, 1:02:03.004,
//                 note "Трасса\r\nсухо") and one without caption (FW-OLD,
//                 not in the collection)
//   VIN-B (serial 2002, parameter "Двигатель" = "1.6"), one visit
//     2024-02-20 with one data file (FW1)

#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "clients/restorepoints.h"
#include "clients/ui/restorepointsframe.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "orn/firmware/collection.h"
#include "orn/firmware/firmware.h"
#include "testing/answers.h"
#include "testing/clientsfixture.h"
#include "testing/pictures.h"

#include <QTreeWidget>
#include <functional>

namespace dunel {

class ClientsUiFixture : public ClientsFixture {
protected:
    void SetUp() override {
        ClientsFixture::SetUp();
        BuildArchive();
        fClients = Open();
        Reg<IClients>(GlobalInterfaceContainer(), fClients);
        for (const auto& [id, boot] : {std::pair{"FW1", 7}, std::pair{"FW2", 9}}) {
            auto firmware = std::make_shared<TFirmware>();
            firmware->Props()->SetID(QString::fromLatin1(id));
            firmware->Props()->SetBlockIdents({RBlockIdent::Create(static_cast<uint8_t>(boot), 2)});
            fCollection->Add(firmware);
        }
        Reg<IFirmwareCollection>(GlobalInterfaceContainer(), fCollection);
        fMsg = std::make_unique<TFormMsg>();
        SetFormMsg(fMsg.get());
    }
    void TearDown() override {
        SetFormMsg(nullptr);
        Unreg<IFirmwareCollection>(GlobalInterfaceContainer());
        Unreg<IClients>(GlobalInterfaceContainer());
        ClientsFixture::TearDown();
    }

    IClientPtr Client(const char* aID) { return fClients->FindClientByClientID(QString::fromUtf8(aID)); }
    IVisitPtr Visit(const char* aID, int aIndex) { return Client(aID)->Visits()->GetItems(aIndex); }
    IRestorePointPtr Point(int aVisit, int aIndex) { return Visit("VIN-A", aVisit)->RestorePoints()->GetItems(aIndex); }
    IDataFilePtr File(int aIndex) { return Visit("VIN-A", 4)->DataFiles()->GetItems(aIndex); }

    // The texts of the error boxes shown so far.
    QStringList Errors() const {
        QStringList texts;
        for (const TMessageBoxRequest& box : fAnswers.Boxes())
            if (box.Icon == QMessageBox::Critical) texts << box.Text;
        return texts;
    }

    std::shared_ptr<TClients> fClients;
    std::shared_ptr<TFirmwareCollection> fCollection = std::make_shared<TFirmwareCollection>();
    std::unique_ptr<TFormMsg> fMsg;
    TTestAnswers fAnswers;

private:
    static IRestorePointPtr AddPoint(const IVisitPtr& aVisit, const char* aName, const char* aFirmware, TDateTime aTime) {
        IRestorePointPtr point = aVisit->CreateRestorePointFile();
        point->SetName(QString::fromUtf8(aName));
        point->SetFirmwareID(QString::fromLatin1(aFirmware));
        point->SetModifiedDateTime(aTime);
        point->Save();
        return point;
    }
    static void AddFile(const IVisitPtr& aVisit, const char* aCaption, const char* aFirmware, int32_t aMs,
                        const char* aNote) {
        IDataFilePtr file = aVisit->DataFiles()->NewDataFile();
        file->BeginUpdate();
        file->SetCaption(QString::fromUtf8(aCaption));
        file->SetFirmwareID(QString::fromLatin1(aFirmware));
        file->SetTimeMilliSeconds(aMs);
        file->SetNote(QString::fromUtf8(aNote));
        file->SetSysVars({QStringLiteral("SN=1001"), QStringLiteral("ClientID=VIN-A")});
        file->EndUpdate(true);
    }

    void BuildArchive() {
        auto clients = Open();
        IClientPtr a = clients->NewClient(QStringLiteral("VIN-A"), QStringLiteral("1001"), false);
        a->SetParams(QStringLiteral("Марка"), QStringLiteral("Лада"));
        const TDateTime days[] = {EncodeDate(2024, 1, 10), EncodeDate(2024, 1, 20), EncodeDate(2024, 2, 1),
                                  EncodeDate(2024, 2, 15), EncodeDate(2024, 3, 1)};
        std::vector<IVisitPtr> visits;
        for (TDateTime day : days) visits.push_back(a->CreateVisit(day + EncodeTime(9, 0, 0, 0)));
        AddPoint(visits[0], "Первая", "FW1", days[0] + EncodeTime(9, 5, 0, 0));
        AddPoint(visits[2], "До настройки", "FW1", days[2] + EncodeTime(10, 0, 0, 0));
        AddPoint(visits[2], "После настройки", "FW1", days[2] + EncodeTime(11, 30, 0, 0));
        AddPoint(visits[3], "Т1", "FW1", days[3] + EncodeTime(8, 1, 0, 0));
        AddPoint(visits[3], "Т2", "FW2", days[3] + EncodeTime(8, 2, 0, 0));
        AddPoint(visits[3], "Т3", "FW-GONE", days[3] + EncodeTime(8, 3, 0, 0));
        AddPoint(visits[3], "Т4", "FW1", days[3] + EncodeTime(8, 4, 0, 0));
        AddPoint(visits[4], "Утро", "FW1", days[4] + EncodeTime(9, 15, 0, 0));
        AddPoint(visits[4], "Вечер", "FW1", days[4] + EncodeTime(18, 45, 0, 0));
        AddFile(visits[4], "Разгон", "FW1", 3723004, "Трасса\r\nсухо");
        AddFile(visits[4], "", "FW-OLD", 1500, "");

        IClientPtr b = clients->NewClient(QStringLiteral("VIN-B"), QStringLiteral("2002"), false);
        b->SetParams(QStringLiteral("Двигатель"), QStringLiteral("1.6"));
        AddFile(b->CreateVisit(EncodeDateTime(2024, 2, 20, 12, 0, 0, 0)), "Холостой ход", "FW1", 60000, "");
    }
};

// The tree as lines: two blanks per level, the text, then "[image]" for
// nodes with a picture and "{mark}" for marked ones; "*" ends the selected
// line and "+" an expanded one.
inline QStringList TreeLines(QTreeWidget* aTree) {
    QStringList lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* aNode, int aLevel) {
        QString line = QString(2 * aLevel, u' ') + aNode->text(0);
        if (const int image = TRestorePointsFrame::NodeImage(aNode); image >= 0)
            line += QStringLiteral(" [") + QString::number(image) + u']';
        if (const int mark = TRestorePointsFrame::NodeMark(aNode); mark != TRestorePointsFrame::kMarkNone)
            line += QStringLiteral(" {") + QString::number(mark) + u'}';
        if (aNode->isSelected()) line += u'*';
        if (aNode->isExpanded()) line += u'+';
        lines << line;
        for (int i = 0; i < aNode->childCount(); ++i) walk(aNode->child(i), aLevel + 1);
    };
    for (int i = 0; i < aTree->topLevelItemCount(); ++i) walk(aTree->topLevelItem(i), 0);
    return lines;
}

// How many pixels of aRect in aImage satisfy aTest.
inline int CountPixels(const QImage& aImage, const QRect& aRect, const std::function<bool(const QColor&)>& aTest) {
    int count = 0;
    const QRect r = aRect.intersected(aImage.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (aTest(aImage.pixelColor(x, y))) ++count;
    return count;
}

inline bool IsReddish(const QColor& c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; }

} // namespace dunel
