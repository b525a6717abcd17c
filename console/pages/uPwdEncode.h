// The password storage page: whether the users' passwords are kept as MD5
// digests, with the switch on and off and the reset of every password to its
// default. The work, each step checked, is ChangePasswordMode (uPasswordMode); a
// change that succeeded logs the administrator out.
#pragma once

#include "uPasswordMode.h"

#include <QWidget>

class QGroupBox;
class QPushButton;

class TFrmPwdEncode : public QWidget {
    Q_OBJECT
public:
    explicit TFrmPwdEncode(QWidget* parent = nullptr);

    // Caption and colour of the group, and which switch is offered.
    void ShowState(bool md5);
    void SetGroupEnabled(bool enabled);
    void btnInitPwdClick();
    void btnMD5EncodeClick();
    void btnMD5DecodeClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RunAction(TPasswordAction action);

    QGroupBox* GpMD5 = nullptr;
    QPushButton *btnInitPwd = nullptr, *btnMD5Encode = nullptr, *btnMD5Decode = nullptr;
};
