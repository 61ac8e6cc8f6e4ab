// Runs the formula engines over expressions read from standard input, one
// JSON array per line: ["N", text] computes the text with the numeric
// engine as parameter formulas do (normalised), ["R", text] compiles it
// there as written and runs it, ["F", text] runs it through the full
// engine. Writes one line per expression: "V " and the number, "S " and
// the string as a JSON array of one text, or "E " and the error's class and
// message (a JSON array of one text for the full engine).

#include "formula/formula.h"
#include "formula/formulan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <iostream>
#include <string>

using namespace dunel;

namespace {

std::string Json(const QString& aText) {
    return QJsonDocument(QJsonArray{aText}).toJson(QJsonDocument::Compact).toStdString();
}

void Full(const QString& aText) {
    try {
        TFormulaEngine engine;
        engine.Compile(aText);
        const TCalcItem r = engine.ComputeItem();
        if (r.typ == fdtstring) std::printf("S %s\n", Json(r.str).c_str());
        else std::printf("V %.17g\n", r.data);
    } catch (const Exception& e) {
        std::printf("E %s\n", Json(QString::fromUtf8(e.ClassName()) + u':' + e.Message()).c_str());
    }
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonArray item = QJsonDocument::fromJson(QByteArray::fromStdString(line)).array();
        const QString mode = item.at(0).toString();
        const QString text = item.at(1).toString();
        if (mode == u"F") {
            Full(text);
            continue;
        }
        try {
            TFormulaEngineN engine;
            double value;
            if (mode == u"R") {
                if (!engine.Test(text)) throw FormulaException(FormulaErrorText(engine.Error()));
                value = engine.Compute();
            } else {
                value = engine.ComputeStr(text);
            }
            std::printf("V %.17g\n", value);
        } catch (const Exception& e) {
            std::printf("E %s:%s\n", e.ClassName(), e.Message().toUtf8().constData());
        }
    }
    return 0;
}
