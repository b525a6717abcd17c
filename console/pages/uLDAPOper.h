// The LDAP settings page: the switch that makes the IM clients log in through the
// directory, the directory server's settings, the mapping of the system's user
// fields to directory attributes, the plug-in's daily synchronisation and an
// immediate synchronisation. uLdapConfig reads, checks and saves the settings (and
// restarts the configuration server); the plug-in holder TQL_LDAPDLL runs the
// synchronisation and enables "btnUserTB" again when it reports its end.
#pragma once

#include "uLdapConfig.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TQLSkinPageControl;

class TUI_LDAPOper : public QWidget {
    Q_OBJECT
public:
    explicit TUI_LDAPOper(QWidget* parent = nullptr);

    // The stored settings into the page: switch, server fields, columns, schedule.
    void LoadPage();
    // Edits on the server panel white and enabled, or grey and disabled, with its
    // check boxes but the switch, and the columns' save button.
    void SetFieldsEnabled(bool enabled);
    // With the switch on, the first wrong field gets the red notice and false.
    bool ValidateFields();
    // The settings the fields hold, texts trimmed.
    TLDAPInfo InfoFromForm() const;

    void btnSaveClick();
    void btnCancelClick();
    void btnColSaveClick();
    void btnUserTBClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildServerTab(QWidget* sheet);
    QWidget* BuildColumnsTab(QWidget* sheet);
    void LoadColumns();
    void SaveSchedule();
    void SetSaving(bool saving);
    void SaveLDAPConfig();
    // The notice beside the field's row; TLdapField::None: its resting place.
    void ShowNotice(const QString& text, TLdapField field);
    void PlaceNotice();

    QStringList pickList_;
    TLdapField noticeField_ = TLdapField::None;
    TQLSkinPageControl* pgcLDAP = nullptr;
    QWidget* pnlLDAP = nullptr;
    QCheckBox *chkIsLDAP = nullptr, *chkSafeLink = nullptr, *chkAutoSync = nullptr;
    QLineEdit *edtServer = nullptr, *edtPort = nullptr, *edtBaseDN = nullptr;
    QLineEdit *edtFilter = nullptr, *edtUser = nullptr, *edtPwd = nullptr;
    QList<QLabel*> fieldCaptions_;  // in the order of TLdapField
    QLabel *lblNotice = nullptr, *lblSaveInfo = nullptr, *lblReadme = nullptr;
    QComboBox* edtHour = nullptr;
    QPushButton *btnUserTB = nullptr, *btnSave = nullptr, *btnCancel = nullptr;
    QTableWidget* ValueListEditor1 = nullptr;
    QPushButton* btnColSave = nullptr;
};
