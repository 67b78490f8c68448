/*
 * Describes the three key roles and drives loading a role's private key into the signature
 * library. LoadRoleKey checks the role, the library's readiness and whether another request is
 * already waiting. It then asks the user and hands over to ReadRoleKey, which reads the key
 * through the library's windows and compares the certificate's code with the stored setting. A
 * file-level flag, set by RunningGuard for the whole request, keeps a nested request from opening
 * a second dialog.
 */
#include "signing/SignKeyRequest.h"

#include "base/UserPrompt.h"
#include "config/SetUpUtils.h"
#include "signing/SignLib.h"

using SettingKeys::Key;

const SignKeyRole* signKeyRole(int role) {
    // The table is function-static, so the returned pointers stay valid for the life of the
    // program. Only role 2 compares the ЄДРПОУ code; roles 0 and 1 compare the ДРФО code.
    static const SignKeyRole roles[] = {
        {0, QStringLiteral("Бухгалтер підприємства"), Key::ZQR_MS_BUH_CODE, false},
        {1, QStringLiteral("Керівник підприємства"), Key::ZQR_MS_BOS_CODE, false},
        {2, QStringLiteral("Печатка підприємства"), Key::ZQR_MS_CODE, true},
    };
    for (const SignKeyRole& r : roles)
        if (r.role == role) return &r;
    return nullptr;
}

QString signKeyQuestion(const SignKeyRole& role) {
    return QStringLiteral("<font size=\"2\">Для роботи програми потрібно завантажити приватний ключ <b>\"") +
           role.name + QStringLiteral("\"</b>.<br>Ви готові завантажити приватний ключ <b>\"") + role.name +
           QStringLiteral("\"</b> та продовжити дію програми?");
}

QString signKeyMismatchWarning(int role, const QString& setting, const QString& certificateCode) {
    // Any role other than 0 or 1 gets the organisation-seal text, including 2.
    switch (role) {
    case 0:
        return QStringLiteral("<font size=\"2\">Код ДРФО бухгалтера підприємства <b>") + setting +
               QStringLiteral("</b> не відповідає коду ДРФО в завантаженому сертифікаті <b>") +
               certificateCode + QStringLiteral("</b>!");
    case 1:
        return QStringLiteral("<font size=\"2\">Код ДРФО керівника підприємства <b>") + setting +
               QStringLiteral("</b> не відповідає коду ДРФО в завантаженому сертифікаті <b>") +
               certificateCode + QStringLiteral("</b>!");
    default:
        return QStringLiteral("<font size=\"2\">Код ЄДРПОУ підприємства <b>") + setting +
               QStringLiteral(
                   "</b> не відповідає коду ЄДРПОУ в завантаженому сертифікаті печатки підприємства <b>") +
               certificateCode + QStringLiteral("</b>!");
    }
}

namespace {
// A request waits for the user in modal windows, where further messages
// still arrive; a second request then must not open a second key dialog.
bool g_requestRunning = false;

struct RunningGuard {
    RunningGuard() { g_requestRunning = true; }
    ~RunningGuard() { g_requestRunning = false; }
};
} // namespace

bool ReadRoleKey(const SignKeyRole& role, const TSystemDescription* store, UserPrompt& prompt) {
    const SignLibInterface* lib = GetSignLibInterface();
    if (!lib || !IsSignLibInitialised()) return false;
    // The current key is reset and the library's UI mode is switched on before reading, so
    // EUReadPrivateKey shows the library's own windows. A non-zero result counts as failure.
    lib->EUResetPrivateKey();
    lib->EUSetUIMode(eusign::True);
    eusign::CertOwnerInfo info{};
    if (lib->EUReadPrivateKey(nullptr, &info) != 0) return false;
    const QString certificateCode =
        fromSignLibText(role.organisationCode ? info.subjectEDRPOUCode : info.subjectDRFOCode);
    // The record is released before any window opens: the library may be
    // restarted while a window waits for the user.
    lib->EUFreeCertOwnerInfo(&info);
    const QString setting = SettingKeys::getString(store, role.code);
    // A blank setting also differs from any non-empty certificate code and produces the warning.
    // Either way the key stays read and the result is true.
    if (setting != certificateCode)
        prompt.ask(signKeyMismatchWarning(role.role, setting, certificateCode), MessageKind::Warning,
                   MessageButton::Ok);
    return true;
}

bool LoadRoleKey(int role, int& CurCertLoad, bool signLibReady, const TSystemDescription* store,
                 UserPrompt& prompt) {
    const SignKeyRole* r = signKeyRole(role);
    // The checks come before RunningGuard, so an early refusal never touches the running flag.
    if (!r || !signLibReady || g_requestRunning) return false;
    if (CurCertLoad != -1 && CurCertLoad == role) return true;
    // The guard clears the flag on every return below, including after the question is refused.
    const RunningGuard running;
    if (prompt.ask(signKeyQuestion(*r), MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) !=
        mrYes)
        return false;
    if (ReadRoleKey(*r, store, prompt)) {
        CurCertLoad = role;
        return true;
    }
    // A failed read resets CurCertLoad to -1, while a refused question (above) leaves it
    // unchanged.
    CurCertLoad = -1;
    return false;
}
