/*
 * Collects the local paths from dropped mime data; null data or data without URLs gives an empty
 * list.
 */
#include "tsl/ui/droplist.h"

#include <QMimeData>
#include <QUrl>

DropList DropListFromMimeData(const QMimeData* data) {
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                QString path = url.toLocalFile();
                // A folder "/a/b/" becomes "/a/b", while the root "/" keeps its slash.
                if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                    path.chop(1);
                paths.push_back(path);
            }
    }
    return DropList(std::move(paths));
}
