// Ordered singly linked lists whose nodes come from one shared pool.
#pragma once

struct list_node {
    void *element;
    list_node *next;
};

// Negative, 0 or positive for (new element, listed element).
using list_compare_fn = int (*)(const void *new_element, const void *listed_element);
using list_visit_fn = void (*)(void *element, void *user);

// Each returns the new head. Insertion goes before the first node the new element compares
// less than or equal to, so among equal keys the newest comes first; a null compare inserts
// nothing. When no node can be had the list is returned unchanged.
list_node *list_insert_sorted(list_node *list, void *element, list_compare_fn compare);
list_node *list_append(list_node *list, void *element);
// Links a new node after `last`, the final node of a list (null: the node starts a new list),
// in constant time. The new node, or null when no node can be had.
list_node *list_append_after(list_node *last, void *element);
// Unlinks the first node holding the element; the element itself is not freed.
list_node *list_remove(list_node *list, void *element);
void list_foreach(list_node *list, list_visit_fn visit, void *user);
// Returns every node to the pool; elements are not freed.
void list_free(list_node *list);
list_node *list_nth(list_node *list, int n);
int list_index(list_node *list, const void *element);
int list_length(list_node *list);

// Nodes currently waiting in the pool (for tests and diagnostics).
int list_pool_available();
