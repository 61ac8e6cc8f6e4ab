/*
 * Checks the set of variables through its public calls: filling from lines, writing lines,
 * updating, replacing and refusing. A small counter subscribes to the variables, so the tests
 * compare not only the values but also how often each write was published. The last test writes to
 * the set from inside a change handler while lines are still being applied.
 */
#include "orn/model/sysvars.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Counts the changes each variable publishes.
struct TChangeCounter {
    std::shared_ptr<int> Subscriber = std::make_shared<int>(0);
    std::map<QString, int> Counts;

    // The handler holds a plain pointer to this counter, so the counter must stay where it is for
    // as long as the variable may publish.
    void Follow(const QString& aName, const ISysVarPtr& aVar) {
        aVar->OnChange()->SubscribeProc(Subscriber, [this, aName] { ++Counts[aName]; });
    }
};

} // namespace

TEST(SysVars, LinesSetOnlyVariablesThatExist) {
    auto vars = std::make_shared<TSysVars>();
    TChangeCounter counter;
    // The empty name is made on purpose: a line without "=" splits into an empty name and would
    // otherwise match no entry. Each variable is followed only after it is made, so the counts
    // start at zero.
    for (const QString& name : {kSysVarClientID, kSysVarSN, QStringLiteral("A"), QString()})
        counter.Follow(name, vars->NewOrUpdate(name, QStringLiteral("old")));

    // Six lines reach four variables. "Other" has no entry, nor has "sn", since names differ by
    // case; "ClientID=" writes an empty text over "old".
    vars->FillValuesFromStrings({QStringLiteral("SN=12345"), QStringLiteral("Other=1"), QStringLiteral("ClientID="),
                                 QStringLiteral("A=b=c"), QStringLiteral("sn=1"), QStringLiteral("no equals sign")});
    EXPECT_EQ(vars->Count(), 4);
    EXPECT_EQ(vars->FindByName(QStringLiteral("Other")), nullptr);
    EXPECT_EQ(vars->FindByName(kSysVarSN)->Value(), QStringLiteral("12345"));
    EXPECT_EQ(vars->FindByName(kSysVarClientID)->Value(), QString());
    EXPECT_EQ(vars->FindByName(QStringLiteral("A"))->Value(), QStringLiteral("b=c"));
    // A line without "=" is the empty name with an empty value.
    EXPECT_EQ(vars->FindByName(QString())->Value(), QString());
    EXPECT_EQ(counter.Counts, (std::map<QString, int>{
                                  {QString(), 1}, {QStringLiteral("A"), 1}, {kSysVarClientID, 1}, {kSysVarSN, 1}}));

    // The last of several lines wins.
    vars->FillValuesFromStrings({QStringLiteral("SN=1"), QStringLiteral("SN=2")});
    EXPECT_EQ(vars->FindByName(kSysVarSN)->Value(), QStringLiteral("2"));
    // One change from the first fill and two from this one: repeated names are each written and
    // published, not merged beforehand.
    EXPECT_EQ(counter.Counts[kSysVarSN], 3);
}

TEST(SysVars, LinesRoundTrip) {
    auto vars = std::make_shared<TSysVars>();
    // The old entry shows that ToStrings empties the list even when the set has no variables.
    QStringList lines{QStringLiteral("stale")};
    vars->ToStrings(lines);
    EXPECT_TRUE(lines.isEmpty());
    vars->NewOrUpdate(kSysVarDataIndex, QStringLiteral("-1"));
    vars->ToStrings(lines);
    EXPECT_EQ(lines, QStringList{QStringLiteral("DataIndex=-1")});

    // The value holds an "=" of its own and letters outside ASCII, and the next one is empty;
    // these are the cases a careless split would lose.
    vars->NewOrUpdate(kSysVarClientID, QStringLiteral("Иванов = клиент"));
    vars->NewOrUpdate(kSysVarFirmwareID, QString());
    vars->ToStrings(lines);
    auto restored = std::make_shared<TSysVars>();
    // The variables must exist before the fill, which makes none. "x" differs from every expected
    // value, the empty one included, so a line that was not applied would show.
    for (const QString& name : {kSysVarDataIndex, kSysVarClientID, kSysVarFirmwareID})
        restored->NewOrUpdate(name, QStringLiteral("x"));
    restored->FillValuesFromStrings(lines);
    for (const QString& name : {kSysVarDataIndex, kSysVarClientID, kSysVarFirmwareID})
        EXPECT_EQ(restored->FindByName(name)->Value(), vars->FindByName(name)->Value()) << name.toStdString();
}

TEST(SysVars, NewOrUpdateKeepsTheVariableAndPublishesEachWrite) {
    auto vars = std::make_shared<TSysVars>();
    const ISysVarPtr sn = vars->NewOrUpdate(kSysVarSN, QStringLiteral("1"));
    TChangeCounter counter;
    counter.Follow(kSysVarSN, sn);
    // Writing the same text again returns the same object and still counts as one change.
    EXPECT_EQ(vars->NewOrUpdate(kSysVarSN, QStringLiteral("1")), sn);
    EXPECT_EQ(counter.Counts[kSysVarSN], 1);
    EXPECT_EQ(vars->FindByName(QStringLiteral("missing")), nullptr);

    // NewSysVar replaces an entry of the same name without publishing.
    const ISysVarPtr replaced = vars->NewSysVar(kSysVarSN, QStringLiteral("2"));
    // Replacing puts a new object into the set; the old one lives on with its holders, and its
    // subscribers hear nothing of the new one.
    EXPECT_NE(replaced, sn);
    EXPECT_EQ(vars->FindByName(kSysVarSN), replaced);
    EXPECT_EQ(counter.Counts[kSysVarSN], 1);
}

TEST(SysVars, WhatWouldNotReadBackIsRefused) {
    auto vars = std::make_shared<TSysVars>();
    const ISysVarPtr id = vars->NewOrUpdate(kSysVarClientID, QStringLiteral("К-1"));
    EXPECT_EQ(ExceptionText([&] { id->SetValue(QStringLiteral("a\nb")); }),
              QStringLiteral("Exception:System variable \"ClientID\": a line break in the value is not allowed!"));
    // Here the refusal comes through the update path, with a lone carriage return instead of a
    // line feed.
    EXPECT_EQ(ExceptionText([&] { vars->NewOrUpdate(kSysVarClientID, QStringLiteral("a\rb")); }).left(10),
              QStringLiteral("Exception:"));
    EXPECT_EQ(id->Value(), QStringLiteral("К-1"));
    EXPECT_EQ(ExceptionText([&] { vars->NewOrUpdate(QStringLiteral("New\nName"), QStringLiteral("1")); }).left(10),
              QStringLiteral("Exception:"));
    EXPECT_EQ(ExceptionText([&] { vars->NewOrUpdate(QStringLiteral("a=b"), QStringLiteral("1")); }),
              QStringLiteral("Exception:System variable name \"a=b\" may not hold \"=\" or a line break!"));
    // The refused names left no entry behind: the set checks the name before it stores the
    // variable.
    EXPECT_EQ(vars->Count(), 1);
}

TEST(SysVars, TheAccessLevelIsNeverTakenFromLines) {
    auto vars = std::make_shared<TSysVars>();
    const ISysVarPtr level = vars->NewOrUpdate(kSysVarAccessLevel, QStringLiteral("2"));
    vars->NewOrUpdate(kSysVarSN, QString());
    // The skipped line comes first, so the test also shows that the lines after it are still
    // applied.
    vars->FillValuesFromStrings({QStringLiteral("AccessLevel=9"), QStringLiteral("SN=7")});
    EXPECT_EQ(level->Value(), QStringLiteral("2"));
    EXPECT_EQ(vars->FindByName(kSysVarSN)->Value(), QStringLiteral("7"));
}

TEST(SysVars, SubscribersMayUseTheSetWhileLinesAreApplied) {
    auto vars = std::make_shared<TSysVars>();
    const ISysVarPtr sn = vars->NewOrUpdate(kSysVarSN, QString());
    vars->NewOrUpdate(kSysVarDataIndex, QString());
    auto subscriber = std::make_shared<int>(0);
    // The handler runs while FillValuesFromStrings holds the set's monitor, and its NewOrUpdate
    // enters that monitor again on the same thread. This works only because the monitor is
    // re-entrant.
    sn->OnChange()->SubscribeProc(subscriber, [&] {
        vars->NewOrUpdate(kSysVarDataIndex, sn->Value() + QStringLiteral("!"));
    });
    vars->FillValuesFromStrings({QStringLiteral("SN=5")});
    EXPECT_EQ(vars->FindByName(kSysVarDataIndex)->Value(), QStringLiteral("5!"));
}
