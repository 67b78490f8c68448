/*
 * Remembers, per protocol, the TLS mode of the last resolve. When that mode changes, a port equal
 * to the protocol's regular or implicit-TLS number is moved to the other; any other port stays as
 * entered.
 */
#include "mail/MailPortRule.h"

int MailPortState::regularPort(MailProtocol protocol) {
    switch (protocol) {
    case MailProtocol::Pop3: return 110;
    case MailProtocol::Imap: return 143;
    case MailProtocol::Smtp: return 25;
    }
    return 0;
}

int MailPortState::implicitPort(MailProtocol protocol) {
    switch (protocol) {
    case MailProtocol::Pop3: return 995;
    case MailProtocol::Imap: return 993;
    case MailProtocol::Smtp: return 465;
    }
    return 0;
}

MailEndpoint MailPortState::resolve(MailProtocol protocol, int enteredPort, bool ssl) {
    MailTls& mode = m_mode[static_cast<std::size_t>(protocol)];
    int port = enteredPort;
    const auto switchTo = [&](MailTls next) {
        if (next == mode) return;
        if (next == MailTls::Implicit) {
            if (port == regularPort(protocol)) port = implicitPort(protocol);
        } else if (port == implicitPort(protocol)) {
            port = regularPort(protocol);
        }
        mode = next;
    };
    switchTo(MailTls::None);
    // With ssl on, passing through None first makes the result depend only on the entered port.
    // For IMAP, 143 and 993 both give 993 with Implicit, and 2993 stays 2993. For SMTP, 465 gives
    // 25 with StartTls.
    if (ssl) switchTo(protocol == MailProtocol::Smtp ? MailTls::StartTls : MailTls::Implicit);
    return {port, mode};
}
