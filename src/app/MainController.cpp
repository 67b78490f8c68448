/*
 * Holds the main window's state and its decisions that need no widget. The constructor wires the
 * update commands to the controller's own flags and registers itself as host-message handler and
 * setup-store provider. The destructor withdraws only its own registration. hostMessage is the
 * single switch: pointer messages hand out addresses of database and settings objects, and
 * document messages go to documentMessage, which keeps a QPointer list of the windows it opened.
 * The other messages toggle flags or call UiHooks. Closing runs closeAllowed, then acceptClose;
 * closeRefusedReason words the busy states for the status bar.
 */
#include "app/MainController.h"

#include "base/DataFolder.h"
#include "base/IZQDoc.h"
#include "base/StartupValues.h"
#include "base/UserPrompt.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/TZQDataBaseModule.h"
#include "data/fb/FbError.h"
#include "host/DocumentRegistry.h"
#include "host/HostLinks.h"
#include "log/ActivityLog.h"
#include "portal/ExchangeService.h"
#include "signing/SignKeyRequest.h"
#include "signing/SignLib.h"

#include <QCoreApplication>

using SettingKeys::Key;

// With limit 30, a 40-character text is cut to 26 characters, then back to its last blank. A blank
// at index 20 gives 20 characters plus " ..." (24 in all). With no blank, 26 plus 4 gives exactly
// 30. A blank at index 0 leaves only " ...". The final left keeps the result within limit.
QString shortenCaptionText(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    QString cut = text.left(limit - 4);
    const qsizetype blank = cut.lastIndexOf(QLatin1Char(' '));
    if (blank >= 0) cut.truncate(blank);
    return (cut + QStringLiteral(" ...")).left(limit);
}

// UpdateFlags holds addresses of this object's flags and of the startup values, so the update
// commands read and set the same isGetUpdate, isCritical and CurCertLoad as the window. These
// addresses stay valid only while this controller lives.
MainController::MainController(TZQDataBaseModule& dm, ActivityLog& log, Registry& registry, QObject* parent)
    : QObject(parent), m_dm(dm), m_log(log), m_registry(registry),
      m_update(UpdateFlags{&isGetUpdate, &isCritical, &isTestUpdate, &CurCertLoad, &startupValues().SignLibReady,
                           &startupValues().isUpdateCancelled}) {
    m_update.setProgramFolder(QCoreApplication::applicationDirPath());
    m_update.setDataFolder(programDataFolder());
    m_update.setLog([this](LogSeverity severity, const QString& line) { m_log.AddLog(severity, line); });
    // The provider hands out the address of this controller's store, so it must not outlive the
    // controller; the destructor clears it.
    setSetupStoreProvider([this] { return &CurUserObj.FSystem; });
    setHostMessageHandler(this);
}

MainController::~MainController() {
    // The window's end releases the signature library whatever its state.
    StopSignLib();
    startupValues().SignLibReady = false;
    // The handler is cleared only if it is still this object, so a handler installed later is left
    // in place.
    if (hostMessageHandler() == this) setHostMessageHandler(nullptr);
    setSetupStoreProvider({});
}

void MainController::storeWorkstationValues(const QString& computerName, const QString& userName, int langNum) {
    // Joined as "computer/user", e.g. "HOST/user", and stored under ZQC_User next to the two
    // parts.
    sCurUser = computerName + QLatin1Char('/') + userName;
    TSystemDescription& s = store();
    SettingKeys::add(s, Key::ZQC_User, sCurUser);
    SettingKeys::add(s, Key::ZQC_ComputerName, computerName);
    SettingKeys::add(s, Key::ZQC_UserName, userName);
    SettingKeys::add(s, Key::Language, langNum);
    SettingKeys::add(s, Key::InstallMainEvent, program::version());
    SettingKeys::add(s, Key::InstallEvent, program::title());
}

void MainController::readFirstShowValues(bool organisationExists) {
    const RegistrySettings::FirstShowValues v = RegistrySettings::readFirstShow(m_registry, store(), organisationExists);
    // Of the values read, only the main user is kept on the controller here; the rest go into the
    // store.
    MS_USER = v.mainUser;
}

QString MainController::organisationCaption() const {
    const TSystemDescription* s = &CurUserObj.FSystem;
    return program::title() + QStringLiteral(". Адміністратор Версія ") + program::version() + QStringLiteral(" (") +
           program::date().toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral("). Підприємство: ") +
           SettingKeys::getString(s, Key::ZQR_MS_CODE) + QLatin1Char(' ') +
           shortenCaptionText(SettingKeys::getString(s, Key::ZQR_MS_NAME));
}

// The order matters. Busy states refuse without asking, then the question is asked unless
// isAutoClose, and only after a Yes are document windows consulted. Any document window that is
// neither MDI nor embedded, and whose IsCloseDoc refuses, blocks the close.
bool MainController::closeAllowed(UserPrompt& prompt) {
    // A running pass is on the call stack (it lets events run between rows):
    // closing under it would pull the window away from it.
    const bool exchangeBusy = m_exchange && (m_exchange->ServV || m_exchange->isMailAuto);
    if (isGetUpdate || isCritical || exchangeBusy) return false;
    if (!isAutoClose &&
        prompt.ask(QStringLiteral("<font size=\"2\">Бажаєте вийти з програми ZQ Office™. ZQ Connect?"),
                   MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) != mrYes)
        return false;
    // Without the windows hook, only the document windows this host opened are checked.
    const QList<QObject*> all = m_ui.windows ? m_ui.windows() : documentWindows();
    // Walks backwards, so the most recently created window is asked first.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (IZQDoc* doc = zqDocOf(*it)) {
            if (!doc->IsMDIDoc() && !doc->IsEmbDoc() && !doc->IsCloseDoc()) return false;
        }
    }
    return true;
}

QString MainController::closeRefusedReason() const {
    // Checks the same busy states as closeAllowed, in the order exchange, update, critical.
    // Document windows and the question are not covered, so an empty result does not promise that
    // closing will succeed.
    if (m_exchange && (m_exchange->ServV || m_exchange->isMailAuto))
        return QStringLiteral(
            "Програму не закрито: працює сервіс обміну. Спочатку зупиніть його (\"Стоп сервісу "
            "обміну\")");
    if (isGetUpdate)
        return QStringLiteral("Програму не закрито: триває поновлення. Дочекайтеся його завершення");
    if (isCritical)
        return QStringLiteral(
            "Програму не закрито: триває операція з базою даних. Дочекайтеся її завершення");
    return {};
}

void MainController::acceptClose() {
    // The update status is written only for isTarvoConnect; otherwise nullopt is passed. sync runs
    // before isAllClose is set, and isAllClose then stops ActivateMergedTab from doing anything.
    RegistrySettings::writeAtClose(m_registry, store(),
                                   isTarvoConnect ? std::optional<int>(isUpdateStatus) : std::nullopt);
    RegistrySettings::writeMainFormExtras(m_registry, extras);
    m_registry.sync();
    isAllClose = true;
}

bool MainController::exitRequested() {
    // Exit is refused during an update or a critical operation. Otherwise isAutoClose makes
    // closeAllowed skip the question, though a running exchange still refuses there.
    if (isGetUpdate || isCritical) return false;
    isAutoClose = true;
    return true;
}

void MainController::AppIdle() {
    if (m_exchange) m_exchange->AppIdle(isCritical, isGetUpdate);
}

QString MainController::headerTagValue(const QString& tag) {
    // Tags with a settings key come from the store. Any other tag is looked up in the database,
    // and only the first matching row is used.
    const QString key = headerTagSettingsKey(tag);
    if (!key.isEmpty()) return GetSetupString(&store(), key);
    // Other tags live in the suite's attribute table of the database the
    // host hands out as EDatabase; this program never opens it.
    FbDatabase& db = m_dm.EDatabase;
    // Without a connection no query is tried and the value is empty.
    if (!db.connected()) return {};
    try {
        FbTransaction tr(db, FbTransaction::ReadOnly);
        FbQuery q(tr);
        q.prepare(QStringLiteral("Select * From ZQR_SET_MAIN_ATT Where AT_OUT = ? and MS_CODE = ?"));
        // Both parameters are trimmed, so stray blanks in the tag or the stored company code still
        // match.
        q.bind(0, tag.trimmed());
        q.bind(1, SettingKeys::getString(&store(), Key::ZQR_MS_CODE).trimmed());
        q.open();
        const QString value = q.next() ? q.asString(QStringLiteral("AT_VAL")) : QString();
        q.close();
        tr.commit();
        return value;
    } catch (...) {
        return {};
    }
}

HostResult MainController::LoadSignKey(qintptr role) {
    // Only roles 0, 1 and 2 are accepted; any other role, or having no prompt at all, answers 0
    // without touching the key.
    if (role < 0 || role > 2) return 0;
    UserPrompt* prompt = m_prompt ? m_prompt : defaultPrompt();
    if (!prompt) return 0;
    return LoadRoleKey(int(role), CurCertLoad, startupValues().SignLibReady, &store(), *prompt) ? 1 : 0;
}

QList<QObject*> MainController::documentWindows() const {
    QList<QObject*> out;
    for (const QPointer<QObject>& w : m_documents)
        if (w) out << w.data();
    return out;
}

HostResult MainController::documentMessage(HostMessageId msg, qintptr wParam, qintptr lParam) {
    const int number = int(wParam);
    // Document number 0 is ignored for every document message.
    if (number == 0) return 0;
    const QString* textPtr = hostTextFromParam(lParam);
    const QString text = textPtr ? *textPtr : QString();
    // Pointers to destroyed windows are pruned here, so m_documents does not grow with closed
    // windows.
    m_documents.removeAll(QPointer<QObject>());
    const QList<QObject*> open = documentWindows();
    const int lang = startupValues().LangNum;
    auto show = [this](QObject* window, bool modal) {
        // The window is recorded before showDocument, which runs its own loop for a modal window,
        // so it is listed while that loop runs.
        m_documents << QPointer<QObject>(window);
        if (m_ui.showDocument) m_ui.showDocument(window, modal);
    };

    switch (msg) {
    case HostMsg::OpenDoc:
    case HostMsg::OpenDocModal: {
        const bool modal = msg == HostMsg::OpenDocModal;
        // An open window for the same number and text is reused. A non-modal request brings it to
        // front, and a modal request does nothing.
        if (QObject* existing = findDocWindow(open, number, text)) {
            if (!modal && m_ui.bringToFront) m_ui.bringToFront(existing);
            return 0;
        }
        if (QObject* w = prepareDocWindow(DocOpenKind::Open, number, text, &m_dm.CDatabase, lang, this))
            show(w, modal);
        return 0;
    }
    case HostMsg::CopyDoc:
        if (QObject* w = prepareDocWindow(DocOpenKind::Copy, number, text, &m_dm.CDatabase, lang, this))
            show(w, false);
        return 0;
    case HostMsg::RefreshDoc:
        // textPtr is passed as is, so a null text parameter stays null instead of becoming an
        // empty string.
        refreshDocWindows(open, number, textPtr);
        return 0;
    case HostMsg::NewDoc:
    case HostMsg::NewDocModal:
        if (QObject* w = prepareDocWindow(DocOpenKind::New, number, text, &m_dm.CDatabase, lang, this))
            show(w, msg == HostMsg::NewDocModal);
        return 0;
    default:
        return 0;
    }
}

HostResult MainController::hostMessage(HostMessageId msg, qintptr wParam, qintptr lParam) {
    auto call = [](const std::function<void()>& f) {
        if (f) f();
        return HostResult(0);
    };
    switch (msg) {
    case HostMsg::GetEDatabase:
        // These cases return raw addresses of objects owned by this controller or the database
        // module, valid only inside this process.
        return reinterpret_cast<HostResult>(&m_dm.EDatabase);
    case HostMsg::GetIDatabase:
        return reinterpret_cast<HostResult>(&m_dm.IDatabase);
    case HostMsg::GetDDatabase:
        return reinterpret_cast<HostResult>(&m_dm.DDatabase);
    case HostMsg::GetCDatabase:
        return reinterpret_cast<HostResult>(&m_dm.CDatabase);
    case HostMsg::GetSetupObject:
        return reinterpret_cast<HostResult>(&CurUserObj);
    case HostMsg::GetSetupStore:
        return reinterpret_cast<HostResult>(&CurUserObj.FSystem);
    case HostMsg::CloseBackstage:
        return call(m_ui.closeBackstage);
    case HostMsg::OpenOrganisations:
        return call(m_ui.openOrganisationPage);
    case HostMsg::OpenDoc:
    case HostMsg::CopyDoc:
    case HostMsg::RefreshDoc:
    case HostMsg::NewDoc:
    case HostMsg::OpenDocModal:
    case HostMsg::NewDocModal:
        return documentMessage(msg, wParam, lParam);
    case HostMsg::ActivateMergedTab:
        // Pending events run first, and the tab is activated only while the window has not
        // accepted its close.
        if (!isAllClose) {
            QCoreApplication::processEvents();
            call(m_ui.activateMergedTab);
        }
        return 0;
    case HostMsg::MergeRibbon:
        // A zero ribbon handle is ignored.
        if (m_ui.mergeRibbon && lParam) m_ui.mergeRibbon(lParam);
        return 0;
    case HostMsg::UnmergeRibbons:
        return call(m_ui.unmergeRibbons);
    case HostMsg::HeaderTag:
        // lParam is read as a request the caller owns; its value is filled in place and the
        // message answers 0.
        if (auto* request = reinterpret_cast<HeaderTagRequest*>(lParam)) request->value = headerTagValue(request->tag);
        return 0;
    case HostMsg::GetLanguage:
        return startupValues().LangNum;
    case HostMsg::ApplyFonts:
        return call(m_ui.applyFonts);
    case HostMsg::Critical:
        return criticalSectionMessage(isCritical, wParam);
    case HostMsg::SaveInterface:
        return call(m_ui.saveInterfaceSettings);
    case HostMsg::Link:
        if (const QString* link = hostTextFromParam(lParam)) followLink(*link);
        return 0;
    case HostMsg::Log:
        return logHostMessage(m_log, wParam, lParam);
    case HostMsg::SignLibLoaded:
        return startupValues().SignLibReady ? 1 : 0;
    case HostMsg::LoadKey:
        return LoadSignKey(wParam);
    case HostMsg::ShowNews:
        return call(m_ui.showNews);
    case HostMsg::RunUpdate:
        // Ignored while an update runs. isTestUpdate is set before the command starts, so the
        // update sees it.
        if (!isGetUpdate) {
            isTestUpdate = true;
            if (m_ui.runUpdateCommand)
                m_ui.runUpdateCommand();
            else
                UpButtonClick();
        }
        return 0;
    case HostMsg::UpdateBegin:
        isGetUpdate = true;
        return 0;
    case HostMsg::UpdateEnd:
        isGetUpdate = false;
        return 0;
    default: // 0x0BF8, 0x0C2D, 0x0C38, 0x0C39, 0x0C4B and unknown numbers
        return 0;
    }
}
