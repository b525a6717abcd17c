// The notice shown when a page needs the super administrator: its "登录" link
// closes it with OK (the root object then opens the login dialog), "确定" with
// Cancel.
#pragma once

#include <QDialog>

class TFrmNotice : public QDialog {
    Q_OBJECT
public:
    explicit TFrmNotice(QWidget* owner = nullptr);
};
