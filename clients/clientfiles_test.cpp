#include "clients/clientfiles.h"

#include <gtest/gtest.h>
#include <random>

using namespace dunel;

// Values set, read and found through the index are what the functions over
// the plain lines give, step by step: the first line of a name counts
// (letter case aside, Cyrillic too), a set value keeps its line and takes
// the name as written, an empty one removes the first line of the name (a
// later one of it comes first then), a new name goes at the end, lines
// without "=" are no name's.
TEST(NamedLines, AreTheLineFunctionsInTurn) {
    const QStringList start = {"Пробег=1", "note", "марка=Лада", "ПРОБЕГ=2", "=пусто", "a=", "b=3"};
    const QStringList names = {"Пробег", "пробег", "Марка", "a", "A", "b", "c", "Ключ", "", "note"};
    const QStringList values = {"", "", "1", "2", "x", "значение", "%20"};
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        QStringList plain = round % 2 ? start : QStringList();
        TNamedLines named(plain);
        for (int step = 0; step < 30; ++step) {
            const QString& name = names[random() % names.size()];
            const QString& value = values[random() % values.size()];
            ASSERT_EQ(named.Has(name), IndexOfName(plain, name) >= 0) << round << " " << step;
            ASSERT_EQ(named.Value(name), ValueOfName(plain, name)) << round << " " << step;
            if (random() % 8 == 0) {
                plain << name + u'=' + value;
                named.Append(name, value);
            } else {
                SetValueOfName(plain, name, value);
                named.Set(name, value);
            }
            ASSERT_EQ(named.Lines(), plain) << round << " " << step;
        }
    }
}
