/*
 * Routes numbered messages to one handler held in a file-scope pointer. sendHostMessage calls that
 * handler at once. postHostMessage puts the same call on the event loop, so the handler is looked
 * up only when the call runs. The other helpers carry out single messages for the handler:
 * headerTagSettingsKey maps a header tag to a settings key, logHostMessage unpacks the two kinds
 * of Log payload into an ActivityLog, and criticalSectionMessage keeps the enter/leave flag.
 */
#include "host/HostMessages.h"

#include "log/ActivityLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {
// There is only one slot: a later setHostMessageHandler replaces the earlier handler, and nullptr
// leaves messages unanswered.
HostMessageHandler* g_handler = nullptr;
}

const QList<HostMessageId>& HostMsg::all() {
    // Built once, on the first call, and then handed to every caller by reference.
    static const QList<HostMessageId> list = {
        GetEDatabase,   GetIDatabase,  CloseBackstage,    OpenOrganisations, GetDDatabase,   GetCDatabase,
        GetSetupObject, GetSetupStore, OpenDoc,           CopyDoc,           RefreshDoc,     NewDoc,
        OpenDocModal,   NewDocModal,   ActivateMergedTab, MergeRibbon,       UnmergeRibbons, Reserved0BF8,
        HeaderTag,      GetLanguage,   ApplyFonts,        Critical,          SaveInterface,  Link,
        RateImport,     Log,           SignLibLoaded,     LoadKey,           SignLibCheck,   Reserved0C39,
        ShowNews,       RunUpdate,     UpdateBegin,       UpdateEnd,         UpdateNote,
    };
    return list;
}

void setHostMessageHandler(HostMessageHandler* handler) {
    g_handler = handler;
}

HostMessageHandler* hostMessageHandler() {
    return g_handler;
}

HostResult sendHostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) {
    // Read once into a local, so the null test and the call use the same pointer.
    HostMessageHandler* handler = g_handler;
    return handler ? handler->hostMessage(msg, wParam, lParam) : 0;
}

void postHostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop, so the message is dropped.
    if (!app) return;
    // The values are captured by copy, and g_handler is read only when the timer fires, so the
    // send's result is discarded.
    QTimer::singleShot(0, app, [msg, wParam, lParam] { sendHostMessage(msg, wParam, lParam); });
}

QString headerTagSettingsKey(const QString& tag) {
    struct Entry {
        const char* tag;
        const char* name;
    };
    static const Entry table[] = {
        {"HTIN", "MS_CODE"},    {"HLOC", "MS_ADR"}, {"HZIP", "MS_ZIP"},       {"HNAME", "MS_NAME"},
        {"HNPDV", "MS_INN"},    {"HFAX", "MS_FAX"}, {"HTEL", "MS_TEL"},       {"HMTEL", "MS_MTEL"},
        {"HEMAIL", "MS_EMAIL"}, {"HBOS", "MS_BOS"}, {"HKBOS", "MS_BOS_CODE"},
    };
    // Matching ignores surrounding blanks and case, so " hzip " matches "HZIP"; an unknown tag
    // falls through to an empty QString.
    const QString wanted = tag.trimmed().toUpper();
    for (const Entry& entry : table)
        if (wanted == QLatin1String(entry.tag))
            return QStringLiteral("Налагодження.ZQR.") + QLatin1String(entry.name);
    return {};
}

HostResult logHostMessage(ActivityLog& log, qintptr wParam, qintptr lParam) {
    if (lParam == 0) return 0;
    if (wParam != 0) {
        // The strings are moved out before the delete, so the sender's new'd list is freed here
        // and must not be touched by the sender afterwards.
        QStringList* list = reinterpret_cast<QStringList*>(lParam);
        log.addLines(std::move(*list));
        delete list;
    } else {
        log.queueText(*hostTextFromParam(lParam));
    }
    return 0;
}

HostResult criticalSectionMessage(bool& isCritical, qintptr wParam) {
    if (wParam == 0) {
        isCritical = false;
        return 0;
    }
    // A first enter returns 0, a nested second enter returns 1, and one leave clears the flag
    // whatever the depth.
    const HostResult wasSet = isCritical ? 1 : 0;
    isCritical = true;
    return wasSet;
}
