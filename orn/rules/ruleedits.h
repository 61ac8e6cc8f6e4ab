#pragma once
// The structural changes the rules editor makes to a live rule set, apart
// from any window: copying rules and groups, moving rules within and
// between lists, deleting the rules nothing uses, giving a condition
// another kind, and listing who follows a rule. The editor decides what to
// change and shows the result; the rules of each change live here.
//
//   const IRuleItemPtr copy = CloneRule(rule, rule->Group());
//   for (const IRuleItemPtr& gone : DeleteUnusedRules(*rules, editorWatchers)) ...
//
// Threads: the main thread, like every structural operation of a rule set.

#include "orn/rules/ruleinterfaces.h"

#include "generics/events/events.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

struct TRuleConditionClass;

// A new group among aParent's sub-groups, or among the top-level groups of
// aRules without aParent.
IGroupPtr NewGroupIn(IRules& aRules, const IGroupPtr& aParent);

// A copy of aSource with a new identifier from its list's provider, in the
// group aGroup, that joins aSource's own list as a new rule does (the list
// follows its results); nested rules keep their identifiers. None when
// aSource belongs to no list.
IRuleItemPtr CloneRule(const IRuleItemPtr& aSource, const IGroupPtr& aGroup);

// One entry of what a group holds: a sub-group or a rule.
struct TGroupEntry {
    IGroupPtr Group;
    IRuleItemPtr Rule;
};
using TGroupContents = std::function<std::vector<TGroupEntry>(const IGroupPtr& aGroup)>;

// Everything aGroup holds: its sub-groups, then the top-level rules of
// aRules in that group, in list order.
std::vector<TGroupEntry> GroupContents(IRules& aRules, const IGroupPtr& aGroup);

// A copy of aSource beside it (among aParent's sub-groups, or among the
// top-level groups without aParent) with its caption; then, in the order
// aContents gives them for aSource, its rules are cloned into the copy and
// its sub-groups copied the same way. Returns the copy.
IGroupPtr CloneGroup(IRules& aRules, const IGroupPtr& aSource, const IGroupPtr& aParent, const TGroupContents& aContents);

// Moves aRule within its list to the place of aPlace, a rule of the same
// list; false (nothing changed) when they do not share a list.
bool MoveRuleTo(const IRuleItemPtr& aRule, const IRuleItemPtr& aPlace);

// Whether aRule may move into aList: not the list it is in, and no list
// inside the rule itself (the rule would own itself).
bool CanMoveRuleInto(const IRuleItemPtr& aRule, const IRuleItemsPtr& aList);
// Moves aRule to the end of aList, keeping its group.
void MoveRuleInto(const IRuleItemPtr& aRule, const IRuleItemsPtr& aList);
// Makes aRule a top-level rule of aRules (when it is not one yet) in the
// group aGroup (none: no group).
void MoveRuleToGroup(IRules& aRules, const IRuleItemPtr& aRule, const IGroupPtr& aGroup);

// aCondition and, for a group condition, its members, depth first.
void CollectConditions(const IRuleConditionPtr& aCondition, std::vector<IRuleConditionPtr>& aResult);
// Every condition of the rules of aList, those of nested rules included.
void CollectConditions(const IRuleItemsPtr& aList, std::vector<IRuleConditionPtr>& aResult);

// Whether aRule is in use: it has processes, or something follows its
// events besides its own list, its own conditions and the subscribers
// aIgnored names (a window's own watchers): another rule's condition, an
// indicator.
bool RuleInUse(const IRuleItemPtr& aRule, const std::vector<TSubscriberRef>& aIgnored);

// Deletes every top-level rule of aRules, from the last to the first, that
// may be deleted and is not in use (RuleInUse with aIgnored); returns the
// deleted rules in that order.
std::vector<IRuleItemPtr> DeleteUnusedRules(IRules& aRules, const std::vector<TSubscriberRef>& aIgnored);

// Gives aOld, the condition of aRule or a member of one of its group
// conditions, the kind aClass. Under the rule (also when aOld is none: the
// rule gets its first condition) a new condition takes over what it can of
// the old one and becomes the rule's; inside a group a new one takes the old
// one's place there. Returns the new condition; none (nothing changed) when
// aOld is neither.
IRuleConditionPtr ChangeConditionType(const IRuleItemPtr& aRule, const IRuleConditionPtr& aOld, const TRuleConditionClass& aClass);

// One action a follower of a rule offers ("Показать").
struct TRuleDependent {
    QString Caption; // the follower's caption, " - " and the action's
    std::shared_ptr<ISubscriberAction> Action;
};
// The actions of the followers of aRule that are conditions of aRules and
// tell about themselves, then those of the followers of its nested rules,
// process by process and rule by rule, depth first.
std::vector<TRuleDependent> RuleDependents(IRules& aRules, const IRuleItemPtr& aRule);

} // namespace dunel
