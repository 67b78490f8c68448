/*
 * Turns a link text into a LinkAction and carries it out. decideLink classifies by substring
 * checks on an upper-case copy, in a fixed order: exact "MDI_CH", document kinds, ignored kinds,
 * then address schemes. followLink maps the result onto host messages or the URL opener, a
 * process-wide static set by setExternalUrlOpener.
 */
#include "host/HostLinks.h"

#include "host/HostMessages.h"

#include <QStringList>

namespace {

ExternalUrlOpener& opener() {
    // Empty until setExternalUrlOpener installs one.
    static ExternalUrlOpener instance;
    return instance;
}

bool containsAny(const QString& upper, const QStringList& parts) {
    for (const QString& part : parts)
        if (upper.contains(part)) return true;
    return false;
}

} // namespace

LinkAction decideLink(const QString& link) {
    LinkAction action;
    // An exact, case-sensitive match tested before the prefix is dropped, so "WNEW_MDI_CH" does
    // not activate the tab.
    if (link == QLatin1String("MDI_CH")) {
        action.kind = LinkAction::ActivateMergedTab;
        return action;
    }
    QString text = link;
    const bool hadPrefix = text.startsWith(QLatin1String("WNEW_"));
    // Removes the five characters of "WNEW_"; the rest keeps its case for the action text.
    if (hadPrefix) text.remove(0, 5);
    const QString upper = text.toUpper();

    static const QStringList documentKinds = {QStringLiteral(".ZQD"), QStringLiteral(".ZQF"),
                                              QStringLiteral(".DOC")};
    static const QStringList ignoredKinds = {
        QStringLiteral(".DRF"),  QStringLiteral(".FIND"), QStringLiteral(".TNUN"), QStringLiteral(".TNUO"),
        QStringLiteral(".TN11"), QStringLiteral(".TNU"),  QStringLiteral(".TNV"),  QStringLiteral(".TN14"),
        QStringLiteral(".APU"),  QStringLiteral(".TRG"),  QStringLiteral(".TRF"),  QStringLiteral(".TPC"),
        QStringLiteral(".TPM"),  QStringLiteral(".TPA"),  QStringLiteral(".CINF"), QStringLiteral(".RLS")};
    static const QStringList schemes = {QStringLiteral("HTTP:"), QStringLiteral("MAILTO:"),
                                        QStringLiteral("HTTPS:"), QStringLiteral("FTP:")};

    // Any position counts, not only the end. The order matters: "X.DOC.DRF" without the prefix is
    // ignored, but with "WNEW_" it opens the document, because document kinds are tested before
    // ignored kinds.
    if (containsAny(upper, documentKinds)) {
        if (!hadPrefix && upper.contains(QLatin1String(".DRF"))) return action;
        action.kind = LinkAction::OpenDocument;
        action.text = text;
        return action;
    }
    if (containsAny(upper, ignoredKinds)) return action;
    if (containsAny(upper, schemes)) {
        // Only a text that is itself such an address goes to the system's
        // handler; "file:…?http:" or "javascript:…http:" must not run.
        const QString trimmedUpper = upper.trimmed();
        bool startsWithScheme = false;
        for (const QString& scheme : schemes)
            startsWithScheme = startsWithScheme || trimmedUpper.startsWith(scheme);
        // The URL is parsed from the trimmed text in strict mode, while action.text keeps the
        // untrimmed text.
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        if (startsWithScheme && url.isValid()) {
            action.kind = LinkAction::OpenExternal;
            action.text = text;
            action.url = url;
        }
    }
    return action;
}

void setExternalUrlOpener(ExternalUrlOpener newOpener) {
    opener() = std::move(newOpener);
}

void followLink(const QString& link) {
    const LinkAction action = decideLink(link);
    switch (action.kind) {
    case LinkAction::Ignore:
        break;
    case LinkAction::ActivateMergedTab:
        sendHostMessage(HostMsg::ActivateMergedTab);
        break;
    case LinkAction::OpenDocument:
        // The screen number is the link with any "WNEW_" prefix removed.
        sendHostMessage(HostMsg::OpenDoc, LinkDocumentNumber, hostTextParam(action.text));
        break;
    case LinkAction::OpenExternal:
        // Without an installed opener, nothing happens.
        if (opener()) opener()(action.url);
        break;
    }
}
