#include "foundation/inifile.h"

#include "foundation/streams.h"
#include "testing/exceptiontext.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

TIniFile FromText(const char* aText) {
    TIniFile ini;
    ini.SetText(QString::fromUtf8(aText));
    return ini;
}

QString Joined(const TIniFile& aIni) { return aIni.Lines().join(u'|'); }

} // namespace

TEST(IniFile, ReadsNamesIgnoringCaseAndBlanks) {
    const TIniFile ini = FromText("; comment=1\n[Main]\r\n ClientID = X1 \nempty=\n[Параметры]\nКлюч=значение\n[main]\nClientID=second\n");
    EXPECT_EQ(ini.ReadString("MAIN", "clientid"), "X1");
    EXPECT_EQ(ini.ReadString("main", "EMPTY", "def"), "");
    EXPECT_EQ(ini.ReadString("main", "missing", "def"), "def");
    EXPECT_EQ(ini.ReadString("ПАРАМЕТРЫ", "КЛЮЧ"), "значение");
    EXPECT_EQ(ini.ReadString("none", "ClientID", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("параметры"));
    EXPECT_FALSE(ini.SectionExists("; comment"));
}

TEST(IniFile, WritesInPlaceAfterTheSectionOrAtTheEnd) {
    TIniFile ini = FromText("top\n[A]\nk1=1\n; note\nk2=2\n\n[B]\nx=y\n");
    ini.WriteString("a", "K2", "two");    // replaced where it stands
    ini.WriteString("A", "k3", "3");      // after the last line of A, before the blank
    ini.WriteString("C", "z", "%25");     // a new section at the end
    ini.WriteString("b", "x", "");        // emptied, kept
    EXPECT_EQ(Joined(ini), "top|[A]|k1=1|; note|K2=two|k3=3||[B]|x=|[C]|z=%25");
    const std::vector<RNameValue> a = ini.ReadSectionValues("a");
    EXPECT_EQ(a, (std::vector<RNameValue>{{"k1", "1"}, {"K2", "two"}, {"k3", "3"}}));

    ini.EraseSection("A");
    EXPECT_EQ(Joined(ini), "top|[B]|x=|[C]|z=%25");
    ini.EraseSection("C");
    ini.EraseSection("none");
    EXPECT_EQ(Joined(ini), "top|[B]|x=");
}

TEST(IniFile, FilesAreCp1251WithCrLf) {
    QTemporaryDir dir;
    const QString name = dir.filePath("data");
    EXPECT_TRUE(TIniFile(name).Lines().isEmpty()); // missing file

    TIniFile ini;
    ini.WriteString("Main", "ClientID", "ВАЗ-2107");
    ini.Save(name);
    const TBytes expected = {'[', 'M', 'a', 'i', 'n', ']', '\r', '\n', 'C', 'l', 'i', 'e', 'n', 't', 'I', 'D', '=',
                             0xC2, 0xC0, 0xC7, '-', '2', '1', '0', '7', '\r', '\n'};
    EXPECT_EQ(ReadFileBytes(name), expected);
    EXPECT_EQ(TIniFile(name).ReadString("main", "clientid"), "ВАЗ-2107");

    // A character CP1251 lacks is refused and the file stays as it was.
    ini.WriteString("Main", "ClientID", "中");
    EXPECT_EQ(ExceptionText([&] { ini.Save(name); }), "EConvertError:Text has characters that windows-1251 cannot represent!");
    EXPECT_EQ(ReadFileBytes(name), expected);
}

// A settings file is small: one that is not (a copied folder, a sparse
// file of gigabytes) is refused before it is read, not loaded whole.
TEST(IniFile, AFileFarTooLongForSettingsIsRefusedUnread) {
    QTemporaryDir dir;
    const QString name = dir.filePath("data");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Main]\r\nClientID=V1\r\n");
        ASSERT_TRUE(f.resize(qint64(3) << 30)); // sparse: costs no disk
    }
    EXPECT_EQ(ExceptionText([&] { TIniFile ini(name); }),
              "EReadError:Файл \"" + name + "\" не прочитан: он больше 16777216 байт");
    ASSERT_TRUE(QFile::resize(name, 24));
    EXPECT_EQ(TIniFile(name).ReadString("Main", "ClientID"), "V1");
}

// A name or value that would add lines or sections, or read back as
// another one, is refused and the lines stay as they were.
TEST(IniFile, WriteStringRefusesWhatWouldNotReadBack) {
    TIniFile ini = FromText("[Main]\nClientID=V1\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* error;
    };
    const Case cases[] = {
        {"Main", "SerialNumber", "S1\r\n[Params]\r\nInjected=1",
         "Значение ключа \"SerialNumber\" нельзя записать в INI-файл: перевод строки"},
        {"Main", "SerialNumber", "S1\n", "Значение ключа \"SerialNumber\" нельзя записать в INI-файл: перевод строки"},
        {"Main", "SerialNumber", " S1", "Значение ключа \"SerialNumber\" нельзя записать в INI-файл: пробел в начале или в конце"},
        {"Main", "SerialNumber", "S1\t", "Значение ключа \"SerialNumber\" нельзя записать в INI-файл: пробел в начале или в конце"},
        {"Params", "a=b", "1", "Ключ \"a=b\" нельзя записать в INI-файл: знак \"=\""},
        {"Params", "a\r\nb", "1", "Ключ \"a%0d%0ab\" нельзя записать в INI-файл: перевод строки"},
        {"Params", ";a", "1", "Ключ \";a\" нельзя записать в INI-файл: \";\" или \"[\" в начале"},
        {"Params", "[a", "1", "Ключ \"[a\" нельзя записать в INI-файл: \";\" или \"[\" в начале"},
        {"Params", " a", "1", "Ключ \" a\" нельзя записать в INI-файл: пробел в начале или в конце"},
        {"Params", "a ", "1", "Ключ \"a \" нельзя записать в INI-файл: пробел в начале или в конце"},
        {"Params", "", "1", "Ключ \"\" нельзя записать в INI-файл: пустое имя"},
        {"a]b", "k", "1", "Раздел \"a]b\" нельзя записать в INI-файл: знак \"]\""},
        {"a\nb", "k", "1", "Раздел \"a%0ab\" нельзя записать в INI-файл: перевод строки"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionText([&] { ini.WriteString(c.section, c.key, c.value); }), QStringLiteral("EIniFileError:") + c.error)
            << c.key << " " << c.value;
        EXPECT_EQ(Joined(ini), "[Main]|ClientID=V1");
    }
    // What reads back is written: blanks, "=", ";" and "[" inside a name or value.
    ini.WriteString("Params", "Пробег, км", "a = b; [c]");
    ini.WriteString("Params", "x;y[z]", "");
    EXPECT_EQ(ini.ReadString("params", "пробег, км"), "a = b; [c]");
    EXPECT_EQ(ini.ReadSectionValues("Params"), (std::vector<RNameValue>{{"Пробег, км", "a = b; [c]"}, {"x;y[z]", ""}}));
}

// Many keys written at once land as written one after another would: in
// place (the first line of a key, letter case aside), after the section's
// last line that is not blank in the order written, in a new section at
// the end; a key twice keeps its last value. One that cannot be written
// changes nothing, not even the keys before it.
TEST(IniFile, WriteStringsWritesAsWriteStringInTurn) {
    struct Case {
        const char* Text;
        const char* Section;
        std::vector<RNameValue> Values;
    };
    const Case cases[] = {
        {"top\n[A]\nk1=1\n; note\nk2=2\n\n[B]\nx=y\n", "a", {{"K2", "two"}, {"k3", "3"}, {"k4", "4"}, {"k1", ""}}},
        {"[A]\nk=1\nk=2\n[B]\n", "A", {{"K", "x"}, {"new", "1"}, {"NEW", "2"}, {"Ключ", "я"}, {"КЛЮЧ", "Я"}}},
        {"[Params]\n\n\n", "Params", {{"a", "1"}, {"b", "2"}}},
        {"[Main]\nClientID=V1\n", "Params", {{"Пробег", "1"}, {"пробег", "2"}, {"Марка", "Лада"}}},
        {"", "Params", {{"a", "1"}}},
        {"[A]\nx=1\n", "A", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TIniFile inTurn = FromText(c.Text);
        for (const RNameValue& value : c.Values) inTurn.WriteString(QString::fromUtf8(c.Section), value.Name, value.Value);
        TIniFile atOnce = FromText(c.Text);
        atOnce.WriteStrings(QString::fromUtf8(c.Section), c.Values);
        EXPECT_EQ(Joined(atOnce), Joined(inTurn));
    }
    TIniFile ini = FromText("[Main]\nClientID=V1\n");
    EXPECT_EQ(ExceptionText([&] { ini.WriteStrings("Main", {{"a", "1"}, {"b", "2\r\n"}}); }),
              "EIniFileError:Значение ключа \"b\" нельзя записать в INI-файл: перевод строки");
    EXPECT_EQ(ExceptionText([&] { ini.WriteStrings("a]b", {{"a", "1"}}); }),
              "EIniFileError:Раздел \"a]b\" нельзя записать в INI-файл: знак \"]\"");
    EXPECT_EQ(Joined(ini), "[Main]|ClientID=V1");
}
