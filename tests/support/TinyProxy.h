#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real tinyproxy on 127.0.0.1 with Basic authentication, for the proxy
// paths of the portal and the online service. Stopped when destroyed.
class TinyProxy {
public:
    TinyProxy() = default;
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    static bool installed();
    // Starts it on a free loopback port and waits until it listens (at most
    // about 15 s). `extraConfig`: more configuration lines. On failure
    // returns false with what the proxy said in `error`.
    bool start(const QString& user, const QString& password, const QString& extraConfig, QString* error);
    quint16 port() const { return m_port; }
    void stop();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
