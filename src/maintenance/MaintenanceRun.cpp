/*
 * Runs one maintenance operation (check, backup, backup-restore or restore) on the program's
 * shared database connection. It first asks for confirmation, then closes the document windows and
 * the connection. For every operation except a plain backup it refuses when other users are
 * attached. The work itself is handed to DatabaseMaintenance, and the connection is reopened
 * however the run ends. The caller's critical flag is set for the whole run, which keeps a second
 * run, or any other use of the connection, out meanwhile. Prompts, windows and event processing
 * come in through the prompt and the hooks.
 */
#include "maintenance/MaintenanceRun.h"

#include "base/IZQDoc.h"
#include "base/UserPrompt.h"
#include "data/DatabaseNames.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "maintenance/DatabaseMaintenance.h"
#include "maintenance/MaintenanceNames.h"
#include "maintenance/ServiceRunner.h"

#include <QDir>
#include <QObject>

MaintenanceRun::MaintenanceRun(FbDatabase& connection, bool& critical, UserPrompt& prompt,
                               DatabaseMaintenance& operations, Hooks hooks)
    : m_db(connection), isCritical(critical), m_prompt(prompt), m_ops(operations), m_hooks(std::move(hooks)) {
    // Without a hook, a folder counts as existing when it exists on this computer's file system.
    if (!m_hooks.folderExists) m_hooks.folderExists = [](const QString& f) { return QDir(f).exists(); };
}

// The leading space lets the text follow the prompt's "Бажаєте провести" or "Неможливо провести".
// An unknown item gives empty text.
QString MaintenanceRun::operationText(int item, const QString& name, const QString& restFile) {
    switch (item) {
    case Validate:
        return QStringLiteral(" перевірку бази даних ") + name;
    case BackUp:
        return QStringLiteral(" BackUp бази даних ") + name;
    case BackUpRestore:
        return QStringLiteral(" BackUp-Restore бази даних ") + name;
    case Restore:
        return QStringLiteral(" Restore бази даних ") + name + QStringLiteral(" з файлу BackUp ") + restFile;
    default:
        return {};
    }
}

// The error text is escaped because the message is HTML; the support line is inserted as it is.
QString MaintenanceRun::reopenFailedText(const QString& name, const QString& errorText, const QString& supportLine) {
    return QStringLiteral("<font size=\"2\">При підключенні до бази даних ") + name +
           QStringLiteral(" після обслуговування виникли помилки!<br>Помилка: ") + errorText.toHtmlEscaped() +
           QStringLiteral("<br>") + supportLine + QStringLiteral("<br>Робота з програмою неможлива.");
}

void MaintenanceRun::start(int item, const QString& backPath, const QString& restFile) {
    // A start while a run is in progress does nothing. Clear resets the flag on every way out of
    // run, exceptions included.
    if (isCritical) return;
    isCritical = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{isCritical};
    run(item, backPath, restFile);
}

// Attaching to a server takes a round trip or several (authentication,
// the attachment's set-up), closing one more: they run off the window's
// thread, which keeps painting meanwhile. Nothing else uses the connection
// while the run is critical.
void MaintenanceRun::reopen(const QString& name) {
    // A failed open comes back as an Outcome rather than an exception, and only a failure is
    // shown.
    const ServiceRunner::Outcome o = ServiceRunner::runQuietly([this] { m_db.open(); });
    if (!o.ok) m_prompt.ask(reopenFailedText(name, o.errorText, m_ops.supportLine()), MessageKind::Error, MessageButton::Ok);
}

void MaintenanceRun::run(int item, const QString& backPath, const QString& restFile) {
    const QString name = m_db.databaseName();
    const QString operation = operationText(item, name, restFile);
    if (m_prompt.ask(QStringLiteral("<font size=\"2\">Бажаєте провести") + operation, MessageKind::Confirmation,
                     MessageButton::Yes | MessageButton::No) != mrYes)
        return;

    // Every document window must agree to close before any is closed.
    const QList<QObject*> windows = m_hooks.windows ? m_hooks.windows() : QList<QObject*>();
    // The first pass only asks each window whether it may close, so no window is closed unless all
    // agree. MDI and embedded documents are neither asked nor closed.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        IZQDoc* doc = zqDocOf(*it);
        if (doc && !doc->IsMDIDoc() && !doc->IsEmbDoc() && !doc->IsCloseDoc()) {
            m_prompt.ask(QStringLiteral("<font size=\"2\">Не вдалося закрити всі вікна програми.<br>Неможливо провести") +
                             operation + QStringLiteral("!"),
                         MessageKind::Information, MessageButton::Ok);
            return;
        }
    }
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        IZQDoc* doc = zqDocOf(*it);
        if (doc && !doc->IsMDIDoc() && !doc->IsEmbDoc()) {
            // Close is called directly and synchronously; an object that is not a widget is left
            // open.
            if (auto* w = *it; w->isWidgetType()) QMetaObject::invokeMethod(w, "close", Qt::DirectConnection);
        }
    }

    auto events = [this] {
        if (m_hooks.processEvents) m_hooks.processEvents();
    };
    events();
    if (m_hooks.clearProtocol) m_hooks.clearProtocol();
    m_ops.clearProtocol();
    events();
    // The close runs off the window's thread and is skipped when the connection is already closed.
    if (m_db.connected()) ServiceRunner::runQuietly([this] { m_db.close(); });

    // From here on the connection is reopened whatever happens.
    struct Reopen {
        MaintenanceRun* run;
        const QString& name;
        ~Reopen() { run->reopen(name); }
    } reopenAtEnd{this, name};

    if (item == Validate || item == BackUpRestore || item == Restore) {
        int users = 0;
        const ServiceRunner::Outcome counted = ServiceRunner::runQuietly([this, &users] {
            try {
                // The count includes this attachment itself. On an error the connection is closed
                // and the error rethrown, so the Outcome reports the failure.
                m_db.open();
                users = FbDatabaseInfo::attachedUserCount(m_db);
                m_db.close();
            } catch (const FbError&) {
                m_db.close();
                throw;
            }
        });
        if (!counted.ok) return; // the reopening reports a connection that stays broken
        // One user is this process itself: with 3 attached, 2 other users are reported.
        if (users >= 2) {
            const QString head = item == Validate        ? QStringLiteral("<font size=\"2\">Проведення перевірки бази даних ")
                                 : item == BackUpRestore ? QStringLiteral("<font size=\"2\">Проведення BackUp-Restore бази даних ")
                                                         : QStringLiteral("<font size=\"2\">Проведення Restore бази даних ");
            m_prompt.ask(head + name.toHtmlEscaped() +
                             QStringLiteral(" неможливе!<br>Базу даних використовують ") +
                             QString::number(users - 1) + QStringLiteral(" користувачів."),
                         MessageKind::Error, MessageButton::Ok);
            return;
        }
    }

    switch (item) {
    case Validate:
        m_ops.DBValidate(name);
        break;
    case BackUp: {
        const QString folder = backPath.trimmed();
        // A blank folder is not looked up. backupFolderFor gets the raw text and trims it itself,
        // giving empty for a non-local name or a missing folder.
        const bool exists = !folder.isEmpty() && m_hooks.folderExists(folder);
        m_ops.DBBackUp(name, MaintenanceNames::backupFolderFor(name, backPath, exists));
        break;
    }
    case BackUpRestore:
        m_ops.DBBackUpRestore(name);
        break;
    case Restore:
        m_ops.DBRestore(name, restFile);
        break;
    default:
        break;
    }
}
