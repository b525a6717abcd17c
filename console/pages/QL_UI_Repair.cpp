/*
 * Runs one repair on a worker thread while the dialog stays responsive. Showing the dialog starts
 * two timers: the short one hands RepairRow to the worker, the long one changes the result text if
 * the repair takes too long. The outcome travels back as a queued call on the application object
 * and ends in ShowOutcome on the GUI thread. A worker still busy when the dialog closes moves to a
 * program-wide store, so closing need not wait for it.
 */
#include "QL_UI_Repair.h"

#include "uConfig.h"
#include "uExcuteProcThread.h"
#include "uIMRoot.h"
#include "uPageParts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>
#include <vector>

namespace {

constexpr const char* kCancelText = "取消";
constexpr int kStartDelayMs = 500;
constexpr int kTimeoutMs = 30000;
constexpr int kDialogWidth = 420;

// Workers of closed dialogs whose repair still runs: kept until the repair has
// ended (each is joined when the next one is released, or at the program's end).
class TReleasedWorkers {
public:
    // Takes ownership of the worker. Those that have ended in the meantime are destroyed first, so
    // the list does not grow with each closed dialog.
    void Keep(std::unique_ptr<TExcuteProcThread> worker)
    {
        std::lock_guard guard(lock_);
        std::erase_if(workers_, [](const auto& w) { return !w->Busy(); });
        workers_.push_back(std::move(worker));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<TExcuteProcThread>> workers_;
};

TReleasedWorkers& ReleasedWorkers()
{
    // Built on first use and destroyed at program exit, together with the workers it still holds.
    static TReleasedWorkers workers;
    return workers;
}

QString FailureText()
{
    return RepairFailureText(IMRoot ? IMRoot->OEMMgr.get() : nullptr);
}

}  // namespace

TUI_Repair::TUI_Repair(QWidget* parent) : QDialog(parent)
{
    setObjectName("UI_Repair");
    setWindowTitle(U("立即修复"));
    setModal(true);
    setFixedWidth(kDialogWidth);

    Image4 = new QLabel(this);
    Image4->setObjectName("Image4");
    Image4->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(48, 48));
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    // Filled in advance, because the ShowCurrent outcome shows whatever text the label holds at
    // that time.
    Label2 = new QLabel(FailureText(), this);
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);
    Label2->hide();
    Button1 = MakeButton(this, "Button1", kCancelText);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 14);
    column->setSpacing(14);
    auto* message = new QHBoxLayout;
    message->setSpacing(14);
    message->addWidget(Image4, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    texts->addStretch(1);
    message->addLayout(texts, 1);
    column->addLayout(message, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    column->addLayout(buttons);

    Timer1 = MakeTimer(this, "Timer1", kStartDelayMs);
    Tmr_Timeout = MakeTimer(this, "Tmr_Timeout", kTimeoutMs);
    connect(Timer1, &QTimer::timeout, this, &TUI_Repair::Timer1Timer);
    connect(Tmr_Timeout, &QTimer::timeout, this, &TUI_Repair::Tmr_TimeoutTimer);
    connect(Button1, &QPushButton::clicked, this, &TUI_Repair::Button1Click);
}

TUI_Repair::~TUI_Repair()
{
    // Covers a dialog destroyed without passing through done(); after done() the pointer is
    // already empty and this does nothing.
    ReleaseWorker();
}

QString TUI_Repair::ButtonName() const
{
    return property("ButtonName").toString();
}

void TUI_Repair::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Label2->hide();
    Label1->show();
    Label1->setText(property("RepairText").toString());
    Timer1->start();
    Tmr_Timeout->start();
}

void TUI_Repair::Timer1Timer()
{
    // Stopped first, so that the timer cannot hand over a second repair while this one runs.
    Timer1->stop();
    if (!worker_)
        worker_ = std::make_unique<TExcuteProcThread>();
    // Names and folders are read here on the GUI thread and copied into the procedure, so the
    // worker reads neither the dialog's properties nor IMRoot for them.
    const QString button = ButtonName();
    const QString consoleFolder = IMRoot ? IMRoot->ProgramPath : ConsoleFolder;
    const QString imServerFolder = IMRoot ? IMRoot->IMServerPath : ConsoleFolder;
    const QPointer<TUI_Repair> dialog(this);
    worker_->SetProc(
        [=](QObject*) {
            const TRepairOutcome outcome = RepairRow(button, consoleFolder, imServerFolder);
            if (QCoreApplication* app = QCoreApplication::instance()) {
                // Queued to the application object, which outlives the dialog. The QPointer is
                // tested on the GUI thread, where the dialog is also destroyed, so it cannot
                // vanish between the test and the call.
                QMetaObject::invokeMethod(
                    app, [dialog, outcome] {
                        if (dialog)
                            dialog->ShowOutcome(outcome);
                    },
                    Qt::QueuedConnection);
            }
        },
        this);
    repairing_ = true;
    worker_->Signal();
}

// Neither stops the repair nor shows the label: the text becomes visible if the outcome is
// ShowCurrent, while Failure and NotLocal replace it.
void TUI_Repair::Tmr_TimeoutTimer()
{
    Tmr_Timeout->stop();
    Label2->setText(RepairTimeoutText(ButtonName()));
}

void TUI_Repair::Button1Click()
{
    Timer1->stop();
    Label2->hide();
    reject();
}

void TUI_Repair::ShowOutcome(TRepairOutcome outcome)
{
    repairing_ = false;
    Label1->hide();
    switch (outcome) {
    case TRepairOutcome::Success:
        Label2->setText(U(RepairSuccessText));
        Label2->show();
        accept();
        return;
    case TRepairOutcome::Failure:
        Label2->setText(FailureText());
        break;
    case TRepairOutcome::NotLocal:
        Label2->setText(U(RepairNotLocalText));
        break;
    // Keeps the present text: the failure text from the constructor, or the timeout text if that
    // timer has fired.
    case TRepairOutcome::ShowCurrent:
        break;
    }
    Label2->show();
}

// Accepting and rejecting both end here. Closing within the first 500 ms stops Timer1 before it
// fires, so no repair is started.
void TUI_Repair::done(int result)
{
    Timer1->stop();
    Tmr_Timeout->stop();
    ReleaseWorker();
    QDialog::done(result);
}

void TUI_Repair::ReleaseWorker()
{
    if (!worker_)
        return;
    // A busy worker is moved to the store, which leaves worker_ null and the reset below without
    // effect; an idle one is destroyed by that reset.
    if (worker_->Busy())
        ReleasedWorkers().Keep(std::move(worker_));
    worker_.reset();
}
