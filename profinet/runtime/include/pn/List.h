// Intrusive doubly linked lists: a node sits at the start of the record it links; a head is a
// node pointing at itself when empty, plus a count. The list never allocates and takes no lock:
// the list's owner serialises every call on it (IO data object lists: PI_PoolGuard).
#pragma once

#include <cstdint>

struct ListHead;

struct ListNode {
    ListNode* next;
    ListNode* prev;
    ListHead* owner;    // none while in no list
};

struct ListHead {
    ListNode node;
    uint16_t count;
};

void LIST_InitNode(ListNode* node);
void LIST_Init(ListHead* head);
void LIST_Append(ListHead* head, ListNode* node);
// Links node in front of position, a node of head (head's own node: at the tail).
void LIST_InsertBefore(ListHead* head, ListNode* position, ListNode* node);
// Result: the owner it left, none when node is none or in no list.
ListHead* LIST_Remove(ListNode* node);
ListNode* LIST_RemoveFirst(ListHead* head);
bool LIST_IsEmpty(const ListHead* head);
// head's own node when empty; LIST_Next gives the head's node after the last.
ListNode* LIST_First(ListHead* head);
ListNode* LIST_Next(ListNode* node);
bool LIST_IsLast(const ListNode* node);
void LIST_MoveAll(ListHead* from, ListHead* to);
