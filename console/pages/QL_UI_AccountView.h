// The welcome shown after the first-run wizard: the built-in super administrator's
// account. Made, it saves the account and its explanation as a text file in the
// user's desktop folder (the XDG desktop folder, else ~/Desktop; made when
// missing) and says so, or names the file it could not write. While it is up the
// main window takes no input. Closing it continues the guide when the guide runs,
// and frees the dialog.
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// Lines of the text saved on the desktop.
QStringList AccountNoteLines();
// "Quillon超级管理员账户及说明.txt"; branded: the brand's short name instead of "Quillon".
QString AccountNoteFileName();
// Writes the lines (UTF-8) into that file of the desktop folder, made when
// missing; false when the folder or the file cannot be written.
bool SaveAccountNote(const QString& desktopFolder);

class TUI_AccountView : public QWidget {
    Q_OBJECT
public:
    explicit TUI_AccountView(QWidget* mainWindow = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* Image1 = nullptr;
};
