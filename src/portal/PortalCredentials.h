#pragma once

#include <QString>

// What every portal request carries to identify the trader: the access code
// (TIN), the portal user name and the portal password.
struct PortalCredentials {
    QString TIN;
    QString UserID;
    QString Password;
};
