#include "platform/agentmodel/CVmConfiguration.h"

QStringList CVmConfiguration::diff(CVmConfiguration* other)
{
    QStringList paths;
    if (!other)
        return paths;
    // The full paths come from the item paths, which building a document by hand leaves unset.
    syncItemIds();
    other->syncItemIds();
    diffFields(other, &paths);
    return paths;
}
