// The dialog that moves the storage folder of the file-cabinet and offline-file
// servers (uFileArkPath): browse for a folder, save it, and both servers restart
// on it. The administrator copies the stored files himself; the link opens the
// previous folder for that.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

class TUI_SetFilePath : public QDialog {
    Q_OBJECT
public:
    explicit TUI_SetFilePath(QWidget* owner = nullptr);

    void Button1Click();
    void Button2Click();
    void Label3Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* Image1 = nullptr;
    QLineEdit* Edt_FilePath = nullptr;
    QLabel* lblTip = nullptr;
    QString previousFolder_;
};
