#pragma once

#include "config/SettingKeys.h"

#include <QString>

class TSystemDescription;
class UserPrompt;

// The three roles whose private key a program of the suite may ask to have
// made current in the signature library (host message WParam 0, 1, 2).
struct SignKeyRole {
    int role;
    QString name;          // as shown in the question
    SettingKeys::Key code; // the organisation's code compared with the certificate
    bool organisationCode; // compare with the owner's ЄДРПОУ code (else ДРФО)
};

// The role's description; nullptr for any other number.
const SignKeyRole* signKeyRole(int role);

// The question asked before a role's key is read.
QString signKeyQuestion(const SignKeyRole& role);
// The warning shown when the certificate's code differs from the setting.
QString signKeyMismatchWarning(int role, const QString& setting, const QString& certificateCode);

// Makes the key of `role` current in the signature library: at once when it
// is already current, else after the user agrees and the library has read
// it. `CurCertLoad` follows the outcome (a refusal leaves it as it was).
// True when the role's key is current afterwards. A role other than 0-2, a
// library that is not ready, or a request made while another one waits for
// the user answers false without any dialog.
bool LoadRoleKey(int role, int& CurCertLoad, bool signLibReady, const TSystemDescription* store,
                 UserPrompt& prompt);

// Reads a key through the library's own windows and compares its
// certificate code with the role's setting; a mismatch is only a warning.
// False when the library is not initialised or reports an error.
bool ReadRoleKey(const SignKeyRole& role, const TSystemDescription* store, UserPrompt& prompt);
