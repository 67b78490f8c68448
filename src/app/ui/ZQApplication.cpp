/*
 * Sends any exception that escapes Qt's event delivery to the installed handler as message text,
 * picked by its type; the event then counts as unhandled.
 */
#include "app/ui/ZQApplication.h"

#include "data/fb/FbError.h"
#include "portal/PortalClient.h"

ZQApplication::ZQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ZQApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const FbError& e) {
        if (m_handler) m_handler(e.text());
    } catch (const PortalError& e) {
        if (m_handler) m_handler(e.message());
    } catch (const std::exception& e) {
        if (m_handler) m_handler(QString::fromUtf8(e.what()));
    } catch (...) {
        if (m_handler) m_handler(QStringLiteral("Невідома помилка"));
    }
    // Reached only after a catch; with no handler set, the exception is dropped and delivery goes
    // on.
    return false;
}
