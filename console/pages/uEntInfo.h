// The enterprise information page: names, web site, foundation date, description,
// the seven-digit enterprise ID, industry, province, city and district, address and
// contact data of the logged-in administrator's enterprise. It loads the record
// once, 200 ms after its first show (and again on WM_REFRESH_ENTINFO), checks the
// fields (uEntInfoCheck) and saves them in one transaction (uCommon). In the
// first-run guide its button reads "下一步" and a save moves the guide to step 2.
#pragma once

#include "uShareTypes.h"

#include <QWidget>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TQLSkinEdit;
class TQLSkinPanel;

class TFrmEntInfo : public QWidget {
    Q_OBJECT
public:
    explicit TFrmEntInfo(QWidget* parent = nullptr);

    Q_INVOKABLE void UpdateSaveCaption();
    void SetSaveEnabled(bool enabled);
    void ShowLoading(bool loading);
    bool LoadingInFront() const;
    // Reads the lookup lists and the record into the fields.
    void LoadFields();
    // Checks, saves and reloads the organisation web page.
    void btnSaveClick();
    // The record the fields hold: texts trimmed, the enterprise ID as typed.
    TEntInfo EntInfoFromForm() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildFields(QWidget* client);
    void ClearFields();
    void FillSubIndustries();
    void FillCities();
    void FillAreas();
    bool Accepted(const struct TEntInfoProblem& problem);
    void SaveEntInfo();

    bool loaded_ = false;
    TQLSkinPanel* pnlLoading = nullptr;
    QWidget* pnlClient = nullptr;
    QPushButton* btnSave = nullptr;
    QLineEdit *edtEntNameExt = nullptr, *edtEntName = nullptr, *edtHomeUrl = nullptr;
    QDateEdit* DateTimePicker1 = nullptr;
    QLineEdit* edtEntServerID = nullptr;
    QPlainTextEdit* mmoEntDesc = nullptr;
    TQLSkinEdit* edtDomain = nullptr;
    QComboBox *cboIndustry = nullptr, *cboSubIndustry = nullptr;
    QComboBox *cboProvince = nullptr, *cboCity = nullptr, *cboArea = nullptr;
    QLineEdit *edtAddr = nullptr, *edtLawName = nullptr, *edtEmail = nullptr;
    QLineEdit *edtTel = nullptr, *edtQQ = nullptr;
    QTimer* tmrLoad = nullptr;
};
