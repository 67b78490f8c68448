#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// What the link message (HostMsg::Link) does with a link text.
struct LinkAction {
    enum Kind {
        Ignore,            // nothing happens
        ActivateMergedTab, // "MDI_CH": as HostMsg::ActivateMergedTab
        OpenDocument,      // HostMsg::OpenDoc with documentNumber and text as screen number
        OpenExternal,      // the system's default handler opens url
    };
    Kind kind = Ignore;
    QString text;
    QUrl url;
};

inline constexpr int LinkDocumentNumber = 19002;

// Decides a link: "MDI_CH" activates the merged tab; a "WNEW_" prefix is
// dropped; then, compared in upper case, a document file (.ZQD, .ZQF, .DOC)
// opens document 19002 unless the link had no prefix and also names .DRF;
// the other suite file kinds are ignored; a web, mail or FTP address (the
// text itself starting with http:, https:, mailto: or ftp:) goes to the
// system's handler; anything else is ignored.
LinkAction decideLink(const QString& link);

// The seam to the system's default URL handler (the window library installs
// the desktop one). Without one, external links are ignored.
using ExternalUrlOpener = std::function<bool(const QUrl&)>;
void setExternalUrlOpener(ExternalUrlOpener opener);

// Carries out decideLink(link): sends the host messages or calls the opener.
void followLink(const QString& link);
