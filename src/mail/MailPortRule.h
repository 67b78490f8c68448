#pragma once

#include <array>
#include <cstddef>

// How a mail client connects: the port and the TLS mode. Each client keeps a
// regular and an implicit-TLS port (POP3 110/995, IMAP 143/993, SMTP
// 25/465) and adjusts its port whenever its TLS mode changes: switching to
// implicit TLS turns the regular port into the implicit-TLS one, switching
// to any other mode turns the implicit-TLS port into the regular one. A test
// sets the entered port, then "no TLS", then the mode the SSL box asks for,
// so the outcome depends on the mode the previous test of the same client
// left behind. MailPortState keeps that mode per client.
enum class MailProtocol { Pop3 = 0, Imap = 1, Smtp = 2 };
enum class MailTls { None, Implicit, StartTls };

struct MailEndpoint {
    int port = 0;
    MailTls tls = MailTls::None;
    bool operator==(const MailEndpoint&) const = default;
};

class MailPortState {
public:
    static int regularPort(MailProtocol protocol);
    static int implicitPort(MailProtocol protocol);

    // The connection of a test of `protocol` with the entered port and SSL
    // box: POP3 and IMAP use implicit TLS when SSL is on, SMTP STARTTLS.
    // Records the mode for the next test of the same client.
    MailEndpoint resolve(MailProtocol protocol, int enteredPort, bool ssl);
    // The mode the last test of a client used (None before the first).
    MailTls lastMode(MailProtocol protocol) const { return m_mode[static_cast<std::size_t>(protocol)]; }

private:
    std::array<MailTls, 3> m_mode{MailTls::None, MailTls::None, MailTls::None};
};
