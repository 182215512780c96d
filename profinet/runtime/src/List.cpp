// Intrusive doubly linked list operations.
#include "pn/List.h"

// Links nodes into a ring whose head is itself a node, so inserting and removing need no special
// case for an empty list. A linked node names its head in owner, and the head's count follows each
// insertion and removal. A node can be in one list at a time and has to be removed before it is
// added elsewhere.
void LIST_InitNode(ListNode* node)
{
    node->next = node;
    node->prev = node;
    node->owner = nullptr;
}

void LIST_Init(ListHead* head)
{
    LIST_InitNode(&head->node);
    head->count = 0;
}

void LIST_Append(ListHead* head, ListNode* node)
{
    ListNode* tail = head->node.prev;
    node->next = &head->node;
    node->prev = tail;
    tail->next = node;
    head->node.prev = node;
    node->owner = head;
    ++head->count;
}

void LIST_InsertBefore(ListHead* head, ListNode* position, ListNode* node)
{
    ListNode* before = position->prev;
    node->next = position;
    node->prev = before;
    before->next = node;
    position->prev = node;
    node->owner = head;
    ++head->count;
}

ListHead* LIST_Remove(ListNode* node)
{
    // A node without an owner is in no list, so a second removal changes nothing and returns null.
    if (!node || !node->owner)
        return nullptr;
    ListHead* owner = node->owner;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    LIST_InitNode(node);
    --owner->count;
    return owner;
}

ListNode* LIST_RemoveFirst(ListHead* head)
{
    if (LIST_IsEmpty(head))
        return nullptr;
    ListNode* first = head->node.next;
    LIST_Remove(first);
    return first;
}

bool LIST_IsEmpty(const ListHead* head) { return head->node.next == &head->node && head->node.prev == &head->node; }

// For an empty list this is the head's own node, not null, so check LIST_IsEmpty first.
ListNode* LIST_First(ListHead* head) { return head->node.next; }

ListNode* LIST_Next(ListNode* node) { return node->next; }

bool LIST_IsLast(const ListNode* node) { return node->owner && node->next == &node->owner->node; }

void LIST_MoveAll(ListHead* from, ListHead* to)
{
    // The two lists must differ, or a list with nodes would never run empty.
    while (ListNode* n = LIST_RemoveFirst(from))
        LIST_Append(to, n);
}
