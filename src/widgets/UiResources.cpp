/*
 * Registers the compiled-in resource set once per process, however often it is called.
 */
#include "widgets/UiResources.h"

#include <QtGlobal>

static void initZqResources() {
    Q_INIT_RESOURCE(zqconnect);
}

void ensureUiResources() {
    static const bool done = [] {
        initZqResources();
        return true;
    }();
    (void)done;
}
