#pragma once

#include <QFrame>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class FbDatabase;
class UserPrompt;
struct ConnectorSite;

// A connection-string field with a drop-down panel that edits it by parts
// (server, port, path), shared by the connection dialog (ServerI) and the
// settings page (ServerA). Opening the panel, or asking for the field's
// context menu, splits the field's text into the panel; "Записати" joins
// the panel back into the field and closes it; "Тест " asks the owner to
// test the joined connection string (testRequested).
class ConnectionEditor : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionEditor(const QString& fieldName, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* field() const { return m_field; }
    // The drop-down panel's width in pixels.
    void setPanelWidth(int width);
    // Captions of the language number (0 Ukrainian, 1 Russian).
    void setLanguage(int langNum);

    // The panel and its controls, named as the windows name them.
    QFrame* Panel = nullptr;
    QLineEdit* tServer = nullptr;
    QLineEdit* tPort = nullptr;
    QLineEdit* tPath = nullptr;
    QPushButton* TestButton = nullptr;
    QPushButton* SaveButton = nullptr;

    bool isPanelOpen() const;
    // Split the field into the panel and open it (drop-down or context menu).
    void PropertiesInitPopup();
    void closePanel();
    // Join the panel into the field and close it; only while it is open.
    void SaveButtonClick();
    // Both panel buttons follow the path: enabled when it is not blank.
    void tPathPropertiesChange();
    // The panel's parts joined into a connection string.
    QString joinedPanel() const;

    // Runs the connection test on `testDb` and shows its message through
    // `prompt` (information or error, OK).
    static void showConnectionTest(FbDatabase& testDb, const QString& connectionString,
                                   const ConnectorSite& site, bool withUsers, UserPrompt* prompt);

signals:
    void testRequested(const QString& connectionString);

private:
    void showPanel();

    QLineEdit* m_field = nullptr;
    QToolButton* m_dropButton = nullptr;
    QLabel* m_serverLabel = nullptr;
    QLabel* m_portLabel = nullptr;
    QLabel* m_pathLabel = nullptr;
};
