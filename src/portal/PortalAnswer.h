#pragma once

#include <QByteArray>

// The answer of AccDocRequest and MessagesRequest as the queue stores it:
// the answer bytes (or the joined attachments) and whether any attachment
// part came with it.
struct PortalAnswer {
    QByteArray result;
    bool hasAttachment = false;
};
