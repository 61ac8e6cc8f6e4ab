#pragma once
// For the tests of the indicator library (and the libraries above it):
//   - TRecordingSensor: a sensor whose writes complete at once and are
//     recorded, or fail with a message the test gives, as the controller
//     link reports a failure;
//   - TParamIndicatorTab: the indicator test tab with the library's kinds
//     registered, sensors of recorded writes, numeric and buffer parameters
//     over them, a media-library font that is the fixed test font, and a
//     message window that keeps what the indicators report.
//
//   TParamIndicatorTab tab;
//   const auto sensor = tab.AddSensor("S", "0A 00");
//   tab.AddNumber("p", sensor, TDataPart(0, 2));
//   auto* sp = tab.Add<TSimpleParamIndicator>(R"(<c><prs><p n="p"><v>p</v></p></prs></c>)");
//
// Main thread, apart from what a test does with a sensor in a worker.

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "formula/boundparameters.h"
#include "formula/numericparameters.h"
#include "indicators/library/libraryregistration.h"
#include "orn/model/sensor.h"
#include "testing/indicatortesting.h"
#include "testing/testbytes.h"
#include "testing/testfont.h"

#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TRecordingSensor final : public TSensor {
public:
    static const TSensorClass& Class() {
        static const TSensorClass sensorClass = TSensorClass::Make<TRecordingSensor>(QStringLiteral("TRecordingSensor"), QString());
        return sensorClass;
    }

    // Every write so far, in order: its parts with their bytes.
    std::vector<TDataPartValuePairs> Writes() {
        std::lock_guard g(fLock);
        return fWrites;
    }
    // Each write's parts as "<part>=<bytes>", the bytes cut to a sized
    // part (a number writes its whole value into its part).
    QStringList Written() {
        QStringList out;
        for (const TDataPartValuePairs& write : Writes())
            for (const TDataPartValuePair& pair : write) {
                TBytes bytes = pair.Value;
                if (pair.DataPart.Size > 0 && static_cast<int32_t>(bytes.size()) > pair.DataPart.Size) bytes.resize(pair.DataPart.Size);
                out << pair.DataPart.ToString() + u'=' + BytesToHexStr(bytes, QStringLiteral(" "));
            }
        return out;
    }
    // From now on writes fail with aMessage (an empty text: they succeed).
    void FailWrites(const QString& aMessage) {
        std::lock_guard g(fLock);
        fFailure = aMessage;
    }

protected:
    TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest) override {
        std::lock_guard g(fLock);
        if (!fFailure.isEmpty()) throw Exception(fFailure);
        fWrites.push_back(aRequest->DataParts());
        return TOperationResult::Done;
    }

private:
    friend struct dunel::TSensorClass;
    TRecordingSensor() = default;

    std::mutex fLock;
    std::vector<TDataPartValuePairs> fWrites;
    QString fFailure;
};

// The indicator library's kinds for the life of a test tab (made before
// it, taken out after its indicators have gone).
class TIndicatorLibraryKinds {
    TRegisteredLibraries fKinds{{IndicatorLibraryLibrary()}};
};

class TParamIndicatorTab : private TIndicatorLibraryKinds, public TIndicatorTestTab {
public:
    // Loads style sets given as elements "s" after the default one (ID 1,
    // class "0"); "%BC%" stands for the stored name of a frame's inside
    // colour, whose second letter is Cyrillic.
    void LoadStyles(const QString& aStyles) {
        QString text = QStringLiteral(R"(<st><Styles def="1"><s cn="0" id="1" c="Простой"/>)") + aStyles + QStringLiteral("</Styles></st>");
        Styles()->LoadFromXMLNode(ParseXmlNode(text.replace(QStringLiteral("%BC%"), QStringLiteral("b\u0441"))));
    }

    explicit TParamIndicatorTab(TTabOptions aOptions = {}, QSize aSize = QSize(400, 300))
        : TIndicatorTestTab(std::move(aOptions), aSize) {
        // Style sets name this font; it is the fixed font of the tests.
        Firmware->MediaLib()->NewValue(QStringLiteral("font_family"), QStringLiteral("test"), QString::fromLatin1(kTestFontFamily));
        fMessages = std::make_unique<TFormMsg>();
        SetFormMsg(fMessages.get());
    }
    ~TParamIndicatorTab() {
        SetFormMsg(nullptr);
        Host.reset();
        MainThread().ProcessPending();
    }

    // A sensor of recorded writes holding aData ("01 02 FF").
    std::shared_ptr<TRecordingSensor> AddSensor(const QString& aName, const char* aData) {
        const TBytes data = H(aData);
        auto sensor = std::dynamic_pointer_cast<TRecordingSensor>(TRecordingSensor::Class().Create(Services->Sensors(), aName));
        sensor->SetDataSize(static_cast<int32_t>(data.size()));
        sensor->UpdateDataPart({{TDataPart::Empty(), data}});
        return sensor;
    }
    // A number over a part of aSensor (signed when asked).
    std::shared_ptr<TCardinalParameter> AddNumber(const QString& aName, const ISensorPtr& aSensor, const TDataPart& aPart,
                                                  bool aSigned = false) {
        auto parameter = std::dynamic_pointer_cast<TCardinalParameter>(TCardinalParameter::Class().Create(Services->Parameters(), aName));
        if (aSigned) parameter->Props().SetPropValue(QStringLiteral("i"), QStringLiteral("1"));
        parameter->SetSensorEx(aSensor, aPart);
        return parameter;
    }
    // A buffer over the whole of aSensor: its bytes, of whatever length.
    std::shared_ptr<TBufParameter> AddBuffer(const QString& aName, const ISensorPtr& aSensor) {
        auto parameter = std::dynamic_pointer_cast<TBufParameter>(TBufParameter::Class().Create(Services->Parameters(), aName));
        parameter->SetSensorEx(aSensor, TDataPart::Empty());
        return parameter;
    }
    // aData as the whole of aSensor, its length too, as a controller's
    // reading of a buffer of changing length gives it.
    static void SetBuffer(const ISensorPtr& aSensor, const TBytes& aData) {
        const auto sensor = std::dynamic_pointer_cast<TSensor>(aSensor);
        sensor->SetDataSize(static_cast<int32_t>(aData.size()));
        sensor->UpdateDataPart({{TDataPart::Empty(), aData}});
    }
    // Sets the bytes of aSensor, as a read of the controller does.
    static void SetBytes(const ISensorPtr& aSensor, const char* aData) {
        std::dynamic_pointer_cast<TSensor>(aSensor)->UpdateDataPart({{TDataPart::Empty(), H(aData)}});
    }

    // The messages the indicators reported, newest first.
    const TMsgHistoryList& Messages() const { return fMessages->History(); }

private:
    std::unique_ptr<TFormMsg> fMessages;
};

} // namespace dunel
