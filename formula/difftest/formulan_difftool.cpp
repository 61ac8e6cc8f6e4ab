// Runs the numeric engine over expressions read from standard input, one
// JSON array per line: ["N", text] computes the text as parameter formulas
// do (normalised), ["R", text] compiles it as written and runs it. Writes
// one line per expression: "V " and the value, or "E " and the error's
// class and message.

#include "formula/formulan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <iostream>
#include <string>

using namespace dunel;

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonArray item = QJsonDocument::fromJson(QByteArray::fromStdString(line)).array();
        const bool raw = item.at(0).toString() == u"R";
        const QString text = item.at(1).toString();
        try {
            TFormulaEngineN engine;
            double value;
            if (raw) {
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
