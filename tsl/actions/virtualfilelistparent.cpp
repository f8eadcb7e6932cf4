/*
 * Tells the executor when the adapter is destroyed; by default cells have no image.
 */
#include "tsl/actions/virtualfilelistparent.h"

#include "tsl/actions/execute.h"

CVirtualFileListParent::~CVirtualFileListParent() {
    if (m_executor)
        m_executor->ListParentDestroyed(this);
}

int CVirtualFileListParent::GetImageIndex(int, int) {
    return -1;
}
