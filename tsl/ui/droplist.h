#pragma once

#include "tsl/main/droplist.h"

class QMimeData;

// The drop list of a QDropEvent's mime data: the local files among its URLs, in the order
// given; other URLs are left out.
[[nodiscard]] DropList DropListFromMimeData(const QMimeData* data);
