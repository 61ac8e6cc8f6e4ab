#include "foundation/inifile.h"

#include "foundation/streams.h"
#include "testing/exceptiontext.h"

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
