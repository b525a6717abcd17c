// The welcome shown after the first-run wizard: the built-in super administrator's
// account. While it is up the main window takes no input. Closing it saves the
// account and its explanation as a text file on the desktop, continues the guide
// when the guide runs, and frees the dialog.
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// Lines of the text saved on the desktop.
QStringList AccountNoteLines();
// "Quillon超级管理员账户及说明.txt"; branded: the brand's short name instead of "Quillon".
QString AccountNoteFileName();
// Writes the lines (UTF-8) into that file of the desktop folder when the folder
// exists; false otherwise or when the file cannot be written.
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
