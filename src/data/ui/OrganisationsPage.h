#pragma once

#include "config/MainWindowFlags.h"
#include "data/OrganisationRegister.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class FbTransaction;
class UserPrompt;

// The tab "Підприємство" of the settings page: the organisations register
// (grid, edit fields, "Додати", "Видалити", "Записати") and the fields of the
// organisation that live only in the settings store (branch number, signing
// official). Every statement runs on the main window's read-write
// transaction; questions and messages go through the prompt. While the main
// window's isCritical is set the field change events stay quiet.
class OrganisationsPage : public QWidget {
    Q_OBJECT
public:
    OrganisationsPage(FbTransaction& transaction, UserPrompt* prompt, MainWindowFlags flags,
                      QWidget* parent = nullptr);

    QTableWidget* EntGrid = nullptr;
    QLineEdit* ZQ_HTIN = nullptr;
    QLineEdit* ZQ_HNAME = nullptr;
    QLineEdit* ZQ_HLOC = nullptr;
    QLineEdit* ZQ_USER = nullptr;
    QLineEdit* ZQ_USER_PASS = nullptr;
    QLineEdit* ZQ_FIL_NUM = nullptr;
    QCheckBox* ZQ_BOS_S = nullptr;
    QLineEdit* ZQ_BOS = nullptr;
    QLineEdit* ZQ_BOS_CODE = nullptr;
    QPushButton* AddEntButton = nullptr;
    QPushButton* DelEntButton = nullptr;
    QPushButton* SaveEntButton = nullptr;

    // Refills the grid from the register and selects its first row.
    void LoadOrganisationGrid();
    // The selected grid row changed to `row` (-1: none) and fills the fields.
    void EntGridRowChanging(int row);
    // A change of the TIN (or of the service address, which shares it).
    void ZQ_HTINPropertiesChange();
    // A change of the name, address, user or password.
    void ZQ_HNAMEPropertiesChange();
    void AddEntButtonClick();
    void DelEntButtonClick();
    void SaveEntButtonClick();
    // Marks a blank TIN at the field; returns whether the TIN is valid.
    bool ZQ_HTINPropertiesValidate();
    QString tinError() const;
    // Rows of the organisations grid that stay in sight, whatever the font.
    static constexpr int GridRowsKept = 4;

signals:
    // "Додати" put the first organisation into an empty register.
    void firstOrganisationAdded(const Organisation& organisation);

protected:
    void changeEvent(QEvent* event) override;

private:
    void keepGridRows();
    bool critical() const;
    void setCritical(bool on);
    void showResult(const OrganisationRegister::Result& result);
    void showReadError(const QString& text);
    Organisation fieldValues() const;

    OrganisationRegister m_register;
    UserPrompt* m_prompt;
    MainWindowFlags m_flags;
    bool m_localCritical = false;
    QLabel* m_tinError = nullptr;
};
