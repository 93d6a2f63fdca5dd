/*
 * Nodes are separate allocations linked from a list record, and both bulk removals go through
 * qavo_ccb_list_remove_node, so unlinking and counting happen in one place. They pass the current
 * head, which its membership search matches at once, so emptying a list takes linear time.
 */
#include "ccb/ccb_list.h"

#include "ccb/ccb_memory.h"

qavo_ccb_list* qavo_ccb_list_create() {
    // The zero fill is the whole initialisation: null head and tail, count 0.
    return static_cast<qavo_ccb_list*>(qavo_ccb_zalloc(sizeof(qavo_ccb_list)));
}

StatusCode qavo_ccb_list_append(qavo_ccb_list* list, void* item) {
    if (list == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    // next is not assigned below; walks end at the new tail only because this memory starts
    // zeroed.
    auto* node = static_cast<qavo_ccb_list_node*>(qavo_ccb_zalloc(sizeof(qavo_ccb_list_node)));
    if (node == nullptr)
        return QAVO_E_NO_MEMORY;
    node->item = item;
    node->prev = list->tail;
    if (list->tail != nullptr)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return QAVO_OK;
}

void qavo_ccb_list_remove_node(qavo_ccb_list* list, qavo_ccb_list_node* node) {
    if (list == nullptr || node == nullptr)
        return;
    // Only a node of this list may be unlinked: anything else would corrupt both lists.
    qavo_ccb_list_node* it = list->head;
    // Compares addresses only, so node is not dereferenced until it is found here.
    while (it != nullptr && it != node)
        it = it->next;
    if (it == nullptr)
        return;

    // Removing A from A, B makes B the head with a null prev; removing the sole node nulls both
    // ends.
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    qavo_ccb_free(node);
    --list->count;
}

void qavo_ccb_list_clear(qavo_ccb_list* list, qavo_ccb_list_free_fn free_fn) {
    if (list == nullptr)
        return;
    while (list->head != nullptr) {
        qavo_ccb_list_node* node = list->head;
        // Saved first, because the removal frees the node.
        void* item = node->item;
        node->item = nullptr;
        qavo_ccb_list_remove_node(list, node);
        if (free_fn != nullptr)
            free_fn(item);
        else
            qavo_ccb_free(item);
    }
}

void qavo_ccb_list_destroy_items(qavo_ccb_list* list, qavo_ccb_list_free_fn free_fn) {
    if (list == nullptr)
        return;
    qavo_ccb_list_clear(list, free_fn);
    qavo_ccb_free(list);
}

void qavo_ccb_list_destroy(qavo_ccb_list* list) {
    if (list == nullptr)
        return;
    while (list->head != nullptr)
        qavo_ccb_list_remove_node(list, list->head);
    qavo_ccb_free(list);
}
