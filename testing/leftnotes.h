#pragma once
// A visit whose earlier fold left its notes unsaid beside the recording
// (kPendingNotesName): client VIN1, visit 2024-03-05 with its data file
// 0001.d, and one note that 0001 was recovered. Main thread.

#include "clients/clients.h"
#include "clients/recordingfolds.h"
#include "foundation/streams.h"

#include <QString>

namespace dunel {

// The visit's folder (ending in '/') below aStorageFolder.
inline QString LeaveRecoveryNotes(const QString& aStorageFolder) {
    QString folder;
    {
        const auto clients = TClients::Create(aStorageFolder);
        const IVisitPtr visit =
            clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false)->CreateVisit(EncodeDate(2024, 3, 5));
        folder = visit->Folder();
        visit->DataFiles()->NewDataFile()->SetCaption(QStringLiteral("Разгон"));
    }
    TRecordingNote note;
    note.Kind = TRecordingNote::TKind::rnRecovered;
    note.JournalFileName = folder + QStringLiteral("0001.d.journal");
    note.DataFileName = folder + QStringLiteral("0001.d");
    note.Records = 3;
    note.Caption = QStringLiteral("Запись восстановлена");
    note.Text = QStringLiteral("Запись «0001» восстановлена по её журналу.");
    WriteFileAtomic(folder + QString::fromLatin1(kPendingNotesName), PendingNotesBytes({note}));
    return folder;
}

} // namespace dunel
