/* Shared by the list sources. */
#ifndef QOR_LIST_INTERNAL_H
#define QOR_LIST_INTERNAL_H

#include "foundation/cutil/qor_list.h"

#ifdef __cplusplus
extern "C" {
#endif

int qor_list_contains(const QOR_LIST* list, const QOR_LIST_ITEM* wanted);
/* Unlinks and frees an item known to be in the list; returns the new count. */
int64_t qor_list_remove(QOR_LIST* list, QOR_LIST_ITEM* item);
/* Exchanges two items known to be in the list. */
void qor_list_swap(QOR_LIST* list, QOR_LIST_ITEM* item1, QOR_LIST_ITEM* item2);

#ifdef __cplusplus
}
#endif

#endif
