// The hidden start-up form: the application's main form, never shown. Creating it
// decides whether this start is the first after an installation (IsFirstRun in
// uConfig) and, if so, applies a pending reinstall and shows the first-run wizard
// modally; its answer is the root object's StartMainForm flag, which the program's
// entry reads afterwards.
#pragma once

#include <QWidget>

class TFrmHideMainFrame : public QWidget {
    Q_OBJECT
public:
    // Registers itself as FrmHideMainFrame and runs FormCreate.
    explicit TFrmHideMainFrame(QWidget* parent = nullptr);

    // First run: the reinstall, then the wizard decides (its OK sets StartMainForm,
    // anything else leaves it clear); a reinstall that fails is shown and ends the
    // start. Later runs: StartMainForm is set.
    void FormCreate();
};
