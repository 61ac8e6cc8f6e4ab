/*
 * Edits a live rule set by calling the interfaces of its rules, groups, processes and conditions;
 * nothing is stored here between calls. Rules and groups are copied through XML data, moved by
 * index or by changing their owner list, and deleted after a check of who subscribes to their
 * events. That check and the listing of followers share the same two steps: flatten the conditions
 * into a plain vector, then match live subscribers against them by object identity. Structures are
 * walked over arrays taken beforehand, and recursion follows rule, process, nested list.
 */
#include "orn/rules/ruleedits.h"

#include "orn/rules/defaultconditions.h"

#include "foundation/xml/xmlnodes.h"

#include <functional>

namespace dunel {

namespace {

std::shared_ptr<TGroupRuleCondition> AsGroup(const IRuleConditionPtr& aCondition) {
    return std::dynamic_pointer_cast<TGroupRuleCondition>(aCondition);
}

// The subscribers of aRule's events that are still there.
std::vector<TSubscriberRef> LiveSubscribers(const IRuleItemPtr& aRule) {
    // The subscriptions are copied out inside the inner block, so the locked list is released
    // before any subscriber is asked for.
    std::vector<ISubscriptionPtr<IRuleItem>> subscriptions;
    {
        auto locked = LockedList(aRule->Events()->Subscriptions());
        subscriptions = locked->ToArray();
    }
    std::vector<TSubscriberRef> result;
    for (const ISubscriptionPtr<IRuleItem>& s : subscriptions)
        if (s->IsSubscriberValid())
            if (TSubscriberRef subscriber = s->Subscriber()) result.push_back(std::move(subscriber));
    return result;
}

bool Holds(const std::vector<TSubscriberRef>& aList, const TSubscriberRef& aSubscriber) {
    // Compares object identity through SameObject, because the entries can be of unrelated types:
    // a rule list, a condition or a window's watcher.
    for (const TSubscriberRef& item : aList)
        if (SameObject(std::weak_ptr<void>(item), aSubscriber)) return true;
    return false;
}

} // namespace

IGroupPtr NewGroupIn(IRules& aRules, const IGroupPtr& aParent) {
    return aParent ? aParent->SubGroups()->NewGroup() : aRules.Groups()->NewGroup();
}

IRuleItemPtr CloneRule(const IRuleItemPtr& aSource, const IGroupPtr& aGroup) {
    const IRuleItemsPtr list = aSource->OwnerRuleItems();
    if (!list) return nullptr;
    // Made by the list as a new rule is, so the list follows its results.
    auto element = std::make_shared<TLyxXmlNode>(QStringLiteral("r"));
    // The order matters: the source is saved first, the clone is bound to that data, and the new
    // identifier is set after InitData and before LoadData. The group comes last, so that aGroup
    // stands whatever the loaded data held.
    aSource->SaveData(element);
    const IRuleItemPtr clone = list->CreateRuleItem();
    clone->InitData(element);
    clone->SetID(list->IdentityProvider()->GetID());
    clone->LoadData();
    clone->SetGroup(aGroup);
    return clone;
}

std::vector<TGroupEntry> GroupContents(IRules& aRules, const IGroupPtr& aGroup) {
    std::vector<TGroupEntry> entries;
    // Exactly one field of an entry is set, and CloneGroup tells the two kinds apart by that.
    for (const IGroupPtr& group : aGroup->SubGroups()->ToArray()) entries.push_back({.Group = group, .Rule = nullptr});
    for (const IRuleItemPtr& rule : aRules.RuleItems()->ToArray())
        if (rule->Group() == aGroup) entries.push_back({.Group = nullptr, .Rule = rule});
    return entries;
}

IGroupPtr CloneGroup(IRules& aRules, const IGroupPtr& aSource, const IGroupPtr& aParent, const TGroupContents& aContents) {
    const IGroupPtr copy = NewGroupIn(aRules, aParent);
    copy->SetCaption(aSource->Caption());
    for (const TGroupEntry& entry : aContents(aSource)) {
        // A cloned rule joins its source's list, not a list of the group, so the copies appear
        // there in the order of this walk. With sub-groups first, a sub-group's rules come before
        // the group's own.
        if (entry.Rule) CloneRule(entry.Rule, copy);
        else if (entry.Group) CloneGroup(aRules, entry.Group, copy, aContents);
    }
    return copy;
}

bool MoveRuleTo(const IRuleItemPtr& aRule, const IRuleItemPtr& aPlace) {
    const IRuleItemsPtr list = aRule->OwnerRuleItems();
    if (!list || list != aPlace->OwnerRuleItems()) return false;
    // The target is the index aPlace has before the move. In A, B, C, moving C to A gives C, A, B,
    // while moving A to C gives B, C, A: upwards the rule lands before aPlace, downwards after it.
    list->Move(aRule->Index(), aPlace->Index());
    return true;
}

bool CanMoveRuleInto(const IRuleItemPtr& aRule, const IRuleItemsPtr& aList) {
    if (!aList || aList->IndexOf(aRule) >= 0) return false;
    // Up from the list through the rules that own it.
    for (IRuleItemsPtr list = aList; list;) {
        const IRuleItemProcessPtr process = list->OwnerProcess();
        const IRuleItemProcessesPtr processes = process ? process->OwnerProcesses() : nullptr;
        const IRuleItemPtr owner = processes ? processes->OwnerRuleItem() : nullptr;
        // A list without an owning rule is the top level, so the climb ends there. For rule A
        // holding B, whose process has list L, the climb from L meets B, then A, and refuses A.
        if (!owner) break;
        if (owner == aRule) return false;
        list = owner->OwnerRuleItems();
    }
    return true;
}

// Makes no check of its own; call CanMoveRuleInto first.
void MoveRuleInto(const IRuleItemPtr& aRule, const IRuleItemsPtr& aList) { aRule->SetOwnerRuleItems(aList); }

void MoveRuleToGroup(IRules& aRules, const IRuleItemPtr& aRule, const IGroupPtr& aGroup) {
    const IRuleItemsPtr top = aRules.RuleItems();
    // A rule already at the top level keeps its place in the list and changes only its group.
    if (aRule->OwnerRuleItems() != top) aRule->SetOwnerRuleItems(top);
    aRule->SetGroup(aGroup);
}

void CollectConditions(const IRuleConditionPtr& aCondition, std::vector<IRuleConditionPtr>& aResult) {
    // A rule may have no condition, so none is accepted and adds nothing.
    if (!aCondition) return;
    aResult.push_back(aCondition);
    if (const auto group = AsGroup(aCondition))
        for (const IRuleConditionPtr& member : group->Members()->ToArray()) CollectConditions(member, aResult);
}

void CollectConditions(const IRuleItemsPtr& aList, std::vector<IRuleConditionPtr>& aResult) {
    for (const IRuleItemPtr& rule : aList->ToArray()) {
        CollectConditions(rule->Condition(), aResult);
        for (const IRuleItemProcessPtr& process : rule->Processes()->ToArray()) CollectConditions(process->RuleItems(), aResult);
    }
}

bool RuleInUse(const IRuleItemPtr& aRule, const std::vector<TSubscriberRef>& aIgnored) {
    if (aRule->Processes()->Count() > 0) return true;
    std::vector<TSubscriberRef> own = aIgnored;
    // The list that made the rule follows its results, so without this entry every listed rule
    // would count as in use.
    if (const IRuleItemsPtr list = aRule->OwnerRuleItems()) own.push_back(list);
    std::vector<IRuleConditionPtr> conditions;
    CollectConditions(aRule->Condition(), conditions);
    own.insert(own.end(), conditions.begin(), conditions.end());
    for (const TSubscriberRef& subscriber : LiveSubscribers(aRule))
        if (!Holds(own, subscriber)) return true;
    return false;
}

std::vector<IRuleItemPtr> DeleteUnusedRules(IRules& aRules, const std::vector<TSubscriberRef>& aIgnored) {
    std::vector<IRuleItemPtr> deleted;
    const std::vector<IRuleItemPtr> rules = aRules.RuleItems()->ToArray();
    // Walks an array taken before the first deletion, so removals do not disturb it. A rule
    // followed by the condition of one deleted in this pass still counts as used while that
    // condition lives, and the returned vector keeps the deleted rules alive; a later call can
    // delete it once they are released.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        const IRuleItemPtr& rule = *it;
        if (!rule->CanDelete({}) || RuleInUse(rule, aIgnored)) continue;
        rule->Delete();
        deleted.push_back(rule);
    }
    return deleted;
}

IRuleConditionPtr ChangeConditionType(const IRuleItemPtr& aRule, const IRuleConditionPtr& aOld, const TRuleConditionClass& aClass) {
    if (!aOld || aOld == aRule->Condition()) {
        const IRuleConditionPtr condition = aClass.Create(aRule);
        // The old settings are copied before the rule receives the condition, so it never holds a
        // half-filled one.
        if (aOld) condition->CopyFrom(aOld);
        aRule->SetCondition(condition);
        return condition;
    }
    std::vector<IRuleConditionPtr> conditions;
    CollectConditions(aRule->Condition(), conditions);
    // The flattened list includes groups inside groups, so checking direct members finds aOld at
    // any depth.
    for (const IRuleConditionPtr& condition : conditions)
        if (const auto group = AsGroup(condition); group && group->Members()->IndexOf(aOld) >= 0)
            return group->Members()->ReplaceCondition(aOld, aClass);
    return nullptr;
}

std::vector<TRuleDependent> RuleDependents(IRules& aRules, const IRuleItemPtr& aRule) {
    // A follower tells about itself when it is one of the set's conditions
    // (the events layer keeps followers as plain objects).
    std::vector<IRuleConditionPtr> conditions;
    CollectConditions(aRules.RuleItems(), conditions);
    std::vector<TRuleDependent> result;
    // A std::function, because the lambda has to call itself for nested rules; the conditions are
    // collected once and shared by all levels.
    const std::function<void(const IRuleItemPtr&)> add = [&](const IRuleItemPtr& aItem) {
        for (const TSubscriberRef& subscriber : LiveSubscribers(aItem)) {
            for (const IRuleConditionPtr& condition : conditions) {
                if (!SameObject(std::weak_ptr<void>(std::shared_ptr<void>(condition)), subscriber)) continue;
                const auto info = std::dynamic_pointer_cast<ISubscriberInfo>(condition);
                if (!info || !info->SubscriberActions()) break;
                for (const std::shared_ptr<ISubscriberAction>& action : info->SubscriberActions()->ToArray())
                    result.push_back({.Caption = info->SubscriberCaption() + QStringLiteral(" - ") + action->Caption(), .Action = action});
                // A subscriber matches one condition at most, so the search stops here, as it does
                // above for a condition that offers no actions.
                break;
            }
        }
        for (const IRuleItemProcessPtr& process : aItem->Processes()->ToArray())
            for (const IRuleItemPtr& nested : process->RuleItems()->ToArray()) add(nested);
    };
    add(aRule);
    return result;
}

} // namespace dunel
