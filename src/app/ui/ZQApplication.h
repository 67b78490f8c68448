#pragma once

#include <QApplication>
#include <functional>

// The application object: an exception that escapes an event handler
// reaches the installed handler (the main window's ExceptMain) instead of
// ending the process.
class ZQApplication : public QApplication {
    Q_OBJECT
public:
    ZQApplication(int& argc, char** argv);
    void setExceptionHandler(std::function<void(const QString&)> handler) { m_handler = std::move(handler); }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::function<void(const QString&)> m_handler;
};
