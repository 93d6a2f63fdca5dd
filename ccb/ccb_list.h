// Doubly linked list of untyped item pointers. The list owns its nodes; it owns its items only where
// an operation says so. No lock inside: every caller serialises access (and any walk) itself.
#pragma once

#include <cstdint>

#include "host/status_codes.h"

struct qavo_ccb_list_node {
    void* item;               // the caller's item; may be null
    qavo_ccb_list_node* next; // toward the tail, null at the tail
    qavo_ccb_list_node* prev; // toward the head, null at the head
};

struct qavo_ccb_list {
    qavo_ccb_list_node* head; // null when empty
    qavo_ccb_list_node* tail; // null when empty
    uint32_t count;           // nodes reachable from head
};

// Takes an item that has left its list.
typedef void (*qavo_ccb_list_free_fn)(void* item);

// An empty list, or null when memory is exhausted.
qavo_ccb_list* qavo_ccb_list_create();
// Adds a node holding `item` after the tail. QAVO_E_PARAMETER_IS_NULL for a null list,
// QAVO_E_NO_MEMORY (list unchanged) when the node cannot be allocated.
StatusCode qavo_ccb_list_append(qavo_ccb_list* list, void* item);
// Unlinks and frees `node` if it is in `list`; the item is untouched. Null or foreign nodes: no-op.
void qavo_ccb_list_remove_node(qavo_ccb_list* list, qavo_ccb_list_node* node);
// Removes every node, head first, handing each item (after its node has left the list) to `free_fn`,
// or to qavo_ccb_free when `free_fn` is null.
void qavo_ccb_list_clear(qavo_ccb_list* list, qavo_ccb_list_free_fn free_fn);
// qavo_ccb_list_clear, then frees the list record. Null list: no-op.
void qavo_ccb_list_destroy_items(qavo_ccb_list* list, qavo_ccb_list_free_fn free_fn);
// Frees every node and the list record, keeping the items. Null list: no-op.
void qavo_ccb_list_destroy(qavo_ccb_list* list);
