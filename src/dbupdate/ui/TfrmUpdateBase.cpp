/*
 * Builds the database-update dialog and drives one DatabaseUpdate over a script source.
 * SetDataBase and setPackage drop any existing update. InitDoc creates a new one from the given
 * package or the built-in one and routes its log lines into the protocol pane, and LoadDoc fills
 * the checkable step list from readSteps. LoadButtonClick turns the list back into steps, runs
 * them under a progress bar, reports the outcome, then rereads the version and reloads the list.
 * While a run is going on, isGo is set, and a close asked for then is held in m_closePending until
 * the run ends.
 */
#include "dbupdate/ui/TfrmUpdateBase.h"

#include "base/UserPrompt.h"
#include "config/Registry.h"
#include "config/SettingKeys.h"
#include "data/fb/FbDatabase.h"
#include "data/fb/FbDatabaseInfo.h"
#include "data/fb/FbError.h"
#include "dbupdate/DatabaseUpdate.h"
#include "dbupdate/PackageScriptSource.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using SettingKeys::Key;

namespace {
// Key under which the window geometry is kept in the placement registry; the constructor restores
// it and done saves it.
const QString kPlacement = QStringLiteral("UpdateBase");
// Each list item keeps its step's level and set file under these roles, so LoadButtonClick can
// rebuild the steps from the list alone.
constexpr int LevelRole = Qt::UserRole;
constexpr int FileRole = Qt::UserRole + 1;
} // namespace

// The prompt is held by reference and must outlive the dialog; placement may be null, and then
// geometry is neither restored nor saved.
TfrmUpdateBase::TfrmUpdateBase(UserPrompt& prompt, Registry* placement, QWidget* parent)
    : QDialog(parent), m_prompt(prompt), m_placement(placement),
      m_protocolFolder(DatabaseUpdate::defaultProtocolFolder()) {
    setObjectName(QStringLiteral("TfrmUpdateBase"));
    setWindowTitle(QStringLiteral("Поновлення бази даних"));
    LoadListBox = new QListWidget;
    LogMemo = new QPlainTextEdit;
    LogMemo->setReadOnly(true);
    LogMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The protocol pane and the progress bar stay hidden until a run starts.
    LogMemo->hide();
    ProgressBar = new QProgressBar;
    ProgressBar->hide();
    LoadButton = new QPushButton(QStringLiteral("Поновити"));
    CloseButton = new QPushButton(QStringLiteral("Закрити"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(LoadButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LoadListBox);
    // Stretch factor 1 gives the protocol pane the spare height.
    layout->addWidget(LogMemo, 1);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
    resize(560, 420);
    if (m_placement) restoreGeometry(m_placement->restoreGeometry(kPlacement));

    // itemChanged also fires when a check box is ticked, so each tick decides again whether the
    // update button may be enabled.
    connect(LoadListBox, &QListWidget::itemChanged, this,
            [this](QListWidgetItem*) { LoadListBoxClickCheck(); });
    connect(LoadButton, &QPushButton::clicked, this, &TfrmUpdateBase::LoadButtonClick);
    // Close goes through reject and so reaches the overridden done, which defers it during a run.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmUpdateBase::~TfrmUpdateBase() = default;

void TfrmUpdateBase::SetLangNum(int LNum) {
    nLang = LNum;
    // Family comes from the name setting; a size that is not a positive integer falls back to 9
    // points, so "0" or "" gives 9 and "12" gives 12.
    auto font = [](Key name, Key size) {
        QFont f(SettingKeys::getString(name));
        bool ok = false;
        const int points = SettingKeys::getString(size).toInt(&ok);
        f.setPointSize(ok && points > 0 ? points : 9);
        return f;
    };
    LoadListBox->setFont(font(Key::ZQE_FontList, Key::ZQE_FontSizeList));
    // The protocol lines up in columns: it keeps a fixed-pitch face and takes
    // only the size of the tree font.
    QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    logFont.setPointSize(font(Key::ZQE_FontTree, Key::ZQE_FontSizeTree).pointSize());
    LogMemo->setFont(logFont);
}

// The existing update was built for the previous database, so InitDoc must run again before
// LoadDoc can list steps.
void TfrmUpdateBase::SetDataBase(FbDatabase* DataBase) {
    FDataBase = DataBase;
    m_update.reset();
}

void TfrmUpdateBase::ReadDbVersion() {
    // Before InitDoc, or when no database was set, there is no update and nothing is read.
    if (m_update) m_update->ReadDbVersion();
}

void TfrmUpdateBase::setPackage(std::unique_ptr<ScriptSource> package) {
    m_update.reset(); // it refers to the previous package
    Stream = std::move(package);
    // Passing null makes the next InitDoc fall back to the built-in package.
    m_packageGiven = Stream != nullptr;
}

bool TfrmUpdateBase::InitDoc() {
    // The old update refers to the current Stream, so it must go before Stream can be replaced.
    m_update.reset();
    if (!m_packageGiven) Stream = std::make_unique<PackageScriptSource>(UpdatePackage::builtIn());
    // Without a database no update is made, yet InitDoc still answers true; LoadDoc then reports
    // the missing database.
    if (FDataBase) {
        m_update = std::make_unique<DatabaseUpdate>(*FDataBase, *Stream);
        connect(m_update.get(), &DatabaseUpdate::logLine, LogMemo, &QPlainTextEdit::appendPlainText);
    }
    ReadDbVersion();
    return true;
}

bool TfrmUpdateBase::LoadDoc() {
    isEndInit = false;
    // Without the blocker, clearing and adding checked items would fire itemChanged for each one.
    const QSignalBlocker block(LoadListBox);
    LoadListBox->clear();
    LoadButton->setEnabled(false);
    if (!m_update) {
        m_prompt.ask(
            QStringLiteral("<font size=\"2\">Помилка при обробці переліка поновлень.<br>Детальний опис "
                           "помилки: ") +
                QStringLiteral("не задано базу даних"),
            MessageKind::Error, MessageButton::Ok);
        return false;
    }
    // processEvents keeps the window responsive while the package is read.
    const auto steps = m_update->readSteps([] { QCoreApplication::processEvents(); });
    for (const DatabaseUpdate::Step& step : steps) {
        auto* item = new QListWidgetItem(step.title, LoadListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(step.checked ? Qt::Checked : Qt::Unchecked);
        item->setData(LevelRole, step.level);
        item->setData(FileRole, step.setFile);
    }
    isEndInit = true;
    // One check after the list is built enables the button if any step starts out ticked.
    LoadListBoxClickCheck();
    return true;
}

void TfrmUpdateBase::LoadListBoxClickCheck() {
    // The button is off until a ticked item is found; while the list is loading, it stays off.
    LoadButton->setEnabled(false);
    if (!isEndInit) return;
    for (int i = 0; i < LoadListBox->count(); ++i) {
        if (LoadListBox->item(i)->checkState() == Qt::Checked) {
            LoadButton->setEnabled(true);
            return;
        }
    }
}

void TfrmUpdateBase::LoadButtonClick() {
    // processEvents during a run can deliver another click; isGo keeps the run from being entered
    // twice.
    if (isGo || !m_update) return;
    if (FDataBase && FDataBase->connected()) {
        int users = 0;
        // If the information cannot be read, users stays 0 and the run goes ahead without asking;
        // a count of 1 also passes without a question.
        try {
            users = FbDatabaseInfo::read(*FDataBase).attachedUsers();
        } catch (const FbError&) {
        }
        if (users >= 2 &&
            m_prompt.ask(QStringLiteral(
                             "<font size=\"2\"><br>Для проведення поновлення необхідно відключення від бази "
                             "даних всіх користувачів!<br>Перервати процес поновлення?"),
                         MessageKind::Confirmation, MessageButton::Yes | MessageButton::No) == mrYes)
            return;
    }
    isGo = true;
    LogMemo->clear();
    LogMemo->show();
    QList<DatabaseUpdate::Step> steps;
    // Every item becomes a step, ticked or not; the checked flag tells run which ones to execute,
    // and the progress range counts all of them, e.g. 0..5 for five items.
    for (int i = 0; i < LoadListBox->count(); ++i) {
        const QListWidgetItem* item = LoadListBox->item(i);
        steps << DatabaseUpdate::Step{item->data(LevelRole).toInt(), item->data(FileRole).toString(),
                                      item->text(), item->checkState() == Qt::Checked};
    }
    ProgressBar->setRange(0, int(steps.size()));
    ProgressBar->setValue(0);
    ProgressBar->show();
    // processEvents repaints the bar and lets close requests arrive, which done and closeEvent
    // then defer.
    const DatabaseUpdate::RunResult result = m_update->run(steps, m_protocolFolder, [this](int done) {
        ProgressBar->setValue(done);
        QCoreApplication::processEvents();
    });
    ProgressBar->hide();
    ProgressBar->setValue(0);
    if (result.errors == 0)
        m_prompt.ask(QStringLiteral("<font size=\"2\">Поновлення бази даних проведено"),
                     MessageKind::Information, MessageButton::Ok);
    else
        m_prompt.ask(QStringLiteral("<font size=\"2\">При поновлені бази даних виникли помилки!<br>Протокол "
                                    "поновлення знаходиться в файлі<br>") +
                         result.protocolFile,
                     MessageKind::Error, MessageButton::Ok);
    // The list is rebuilt from readSteps after the run, so it shows the database's new state.
    ReadDbVersion();
    LoadDoc();
    // isGo is cleared before reject, so done does not defer this close again.
    isGo = false;
    if (m_closePending) {
        m_closePending = false;
        reject();
    }
}

void TfrmUpdateBase::done(int result) {
    // A close asked for during a run takes effect when the run has finished.
    if (isGo) {
        m_closePending = true;
        return;
    }
    if (m_placement) {
        m_placement->saveGeometry(kPlacement, saveGeometry());
        m_placement->sync();
    }
    QDialog::done(result);
}

void TfrmUpdateBase::closeEvent(QCloseEvent* event) {
    // Closing from the title bar is deferred the same way as the Close button.
    if (isGo) {
        m_closePending = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
