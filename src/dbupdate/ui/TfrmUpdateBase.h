#pragma once

#include "base/IZQDoc.h"

#include <QDialog>
#include <memory>

class DatabaseUpdate;
class FbDatabase;
class ScriptSource;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Registry;
class UserPrompt;

// "Поновлення бази даних": lists the steps of the built-in update package,
// runs the chosen ones and keeps the protocol. Shown modally by the version
// gate at start-up.
class TfrmUpdateBase : public QDialog, public IZQDoc {
    Q_OBJECT
public:
    TfrmUpdateBase(UserPrompt& prompt, Registry* placement = nullptr, QWidget* parent = nullptr);
    ~TfrmUpdateBase() override;

    QString UDataBase = QStringLiteral("C");
    QListWidget* LoadListBox = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* LoadButton = nullptr;
    QPushButton* CloseButton = nullptr;

    void LoadListBoxClickCheck();
    void LoadButtonClick();
    void ReadDbVersion();
    DatabaseUpdate* update() const { return m_update.get(); }
    // Where the protocol file goes (the user's ZQConnect/Log by default).
    void setProtocolFolder(const QString& folder) { m_protocolFolder = folder; }
    // Steps from `package` instead of the built-in update package; call
    // before InitDoc.
    void setPackage(std::unique_ptr<ScriptSource> package);

    // IZQDoc: the operations this window implements.
    void SetLangNum(int LNum) override;
    void SetDataBase(FbDatabase* DataBase) override;
    bool InitDoc() override;
    bool LoadDoc() override;
    int GetNumDoc() override { return 0; }
    QString GetNumScreenDoc() override { return {}; }
    bool IsCloseDoc() override { return true; }
    bool IsEmbDoc() override { return false; }
    bool IsMDIDoc() override { return false; }
    // Never called on this window.
    bool CopyDoc() override { return false; }
    bool DeleteDoc(const QString&) override { return false; }
    QObject* EventDoc(int, QObject*) override { return nullptr; }
    bool IsPrintDoc() override { return false; }
    bool ReInitDoc() override { return false; }
    QString GetNameDoc() override { return windowTitle(); }
    bool NewDoc() override { return false; }
    bool PrintDoc(QObject*) override { return false; }
    bool SaveDoc() override { return false; }
    void SetEdit(bool) override {}
    void SetNumScreenDoc(const QString&) override {}
    void SetTemplate(const QString&) override {}
    void SetMenu() override {}
    void SetRibbonCnt(QWidget*) override {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    UserPrompt& m_prompt;
    Registry* m_placement;
    FbDatabase* FDataBase = nullptr;
    std::unique_ptr<ScriptSource> Stream;
    bool m_packageGiven = false;
    std::unique_ptr<DatabaseUpdate> m_update;
    QString m_protocolFolder;
    int nLang = 0;
    bool isEndInit = false;
    bool isGo = false;
    bool m_closePending = false;
};
